// Skinned windows: caption hit test, rounded region, minimum size, window states, modal runs,
// "windowinit", timers and numbered messages from other threads.
#include <gtest/gtest.h>

#include <ostream>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <future>
#include <thread>

#include "common/qt_test_support.h"
#include "platform/window_locator.h"
#include "toolkit/skinned_window.h"

namespace zelq::toolkit {
namespace {

// Builds real SkinnedWindow objects from skin XML and checks them through geometry, hit areas,
// masks and callbacks. LoadWindow is the usual start; a test then shows, resizes or messages the
// window, and where the result arrives through the event loop it runs that loop with WaitUntil,
// processEvents or qWait before checking. Worker threads reach a window through message targets it
// creates: a posted message waits for the loop, while a sent one holds its worker until the
// window's thread handles it or the target closes. So a test must keep the loop running, or close
// the target, before it joins a sending worker.
const QString kSkinDir = QStringLiteral(ZELQ_SKIN_DIR);

using testing::WaitUntil;

// The resource path is set before the load, so that short names such as "MainUI.xml" can be found.
// A failed load is recorded with the loader's error text and the window is still returned, since
// gtest's fatal ASSERT macros cannot be used in a function that returns a value. The caller owns
// the window.
std::unique_ptr<SkinnedWindow> LoadWindow(const QString& file, QWidget* owner = nullptr) {
  SetResourcePath(kSkinDir);
  auto window = std::make_unique<SkinnedWindow>(owner);
  QString error;
  EXPECT_TRUE(window->LoadSkin(file, &error)) << error.toStdString();
  return window;
}

// The label is also used as the gtest name of the case, so it must be unique and hold only letters
// and digits.
struct HitCase {
  const char* label;
  QPoint point;    // negative coordinates count from the right or bottom edge
  HitArea expected;
};
// gtest prints a failing parameter through this operator; without it the message would show the
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const HitCase& c) { return out << c.label; }

class MainHitTest : public ::testing::TestWithParam<HitCase> {};

TEST_P(MainHitTest, CaptionDragsExceptOverButtons) {
  auto window = LoadWindow(QStringLiteral("MainUI.xml"));
  window->SetCaptionExcludedClasses({QStringLiteral("ButtonUI"), QStringLiteral("OptionUI"), QStringLiteral("TextUI")});
  // The positive points assume this exact size, which is also the skin's minimum.
  window->resize(936, 529);
  window->show();
  QPoint p = GetParam().point;
  // Counts from the far edge, with -1 as the last pixel. At 936 by 529, {-17, 12} becomes (919,
  // 12) and {-1, -1} becomes (935, 528).
  if (p.x() < 0) p.rx() += window->width();
  if (p.y() < 0) p.ry() += window->height();
  EXPECT_EQ(window->HitTest(p), GetParam().expected);
}

// The resize border wins over the caption: (300, 1) is on the caption strip but must answer kTop,
// while (400, 12), further down the same strip, answers kCaption. Corner points lie within two
// pixels of both edges, so that a corner is told apart from a plain side.
INSTANTIATE_TEST_SUITE_P(
    Points, MainHitTest,
    ::testing::Values(HitCase{"title", {80, 12}, HitArea::kCaption},
                      HitCase{"emptycaption", {400, 12}, HitArea::kCaption},
                      HitCase{"closebutton", {-17, 12}, HitArea::kClient},
                      HitCase{"minbutton", {-84, 12}, HitArea::kClient},
                      HitCase{"belowcaption", {300, 200}, HitArea::kClient},
                      HitCase{"topedge", {300, 1}, HitArea::kTop},
                      HitCase{"topleft", {1, 1}, HitArea::kTopLeft},
                      HitCase{"topright", {-1, 2}, HitArea::kTopRight},
                      HitCase{"left", {0, 200}, HitArea::kLeft},
                      HitCase{"right", {-2, 200}, HitArea::kRight},
                      HitCase{"bottom", {300, -1}, HitArea::kBottom},
                      HitCase{"bottomleft", {2, -2}, HitArea::kBottomLeft},
                      HitCase{"bottomright", {-1, -1}, HitArea::kBottomRight}),
    [](const auto& info) { return std::string(info.param.label); });

// The same two points answer kTop and kLeft in a normal window. Once maximised the border is gone,
// so the top one falls through to the caption and the left one to the client area.
TEST(WindowHitTest, NoResizeEdgesWhileMaximised) {
  auto window = LoadWindow(QStringLiteral("MainUI.xml"));
  window->show();
  window->Maximize();
  EXPECT_EQ(window->HitTest(QPoint(300, 1)), HitArea::kCaption);
  EXPECT_EQ(window->HitTest(QPoint(0, 200)), HitArea::kClient);
}

TEST(WindowHitTest, OptionInTheCaptionDragsUnlessExcluded) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("C.xml"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The row puts the option at x 0 to 49, the text at 50 to 99, the button at 100 to 149 and
  // leaves 150 to 199 bare. The x values 25, 75, 125 and 175 below are the middles of these four
  // stretches.
  file.write("<Window size=\"200,100\" caption=\"0,0,0,30\"><VerticalLayout><HorizontalLayout height=\"30\">"
             "<Option name=\"o\" width=\"50\"/><Text name=\"t\" width=\"50\"/><Button name=\"b\" width=\"50\"/>"
             "</HorizontalLayout></VerticalLayout></Window>");
  // Closing flushes the buffered text to disk; the loader opens the file by its path and could
  // otherwise read it empty.
  file.close();
  SkinnedWindow window;
  QString error;
  ASSERT_TRUE(window.LoadSkin(path, &error)) << error.toStdString();
  window.show();
  EXPECT_EQ(window.HitTest(QPoint(25, 15)), HitArea::kCaption);   // secondary windows exclude buttons only
  EXPECT_EQ(window.HitTest(QPoint(75, 15)), HitArea::kCaption);
  EXPECT_EQ(window.HitTest(QPoint(125, 15)), HitArea::kClient);
  // The new list takes effect on a window already loaded and shown: the option and the text stop
  // dragging, and the bare stretch still does.
  window.SetCaptionExcludedClasses({QStringLiteral("ButtonUI"), QStringLiteral("OptionUI"), QStringLiteral("TextUI")});
  EXPECT_EQ(window.HitTest(QPoint(25, 15)), HitArea::kClient);
  EXPECT_EQ(window.HitTest(QPoint(75, 15)), HitArea::kClient);
  EXPECT_EQ(window.HitTest(QPoint(175, 15)), HitArea::kCaption);
}

TEST(WindowHitTest, CaptionPressMovesTheWindow) {
  auto window = LoadWindow(QStringLiteral("AboutDlgSkin.xml"));
  window->move(100, 100);
  window->show();
  QCoreApplication::processEvents();
  const QPoint before = window->pos();
  // A widget has no QWindow until its native window is created, which show() does, so the handle
  // is taken only after it.
  QWindow* native = window->windowHandle();
  ASSERT_NE(native, nullptr);
  // The events go to the native window, not to a child widget, so they enter where real mouse
  // input does. The pointer moves by +30 and +20, so both coordinates of the window must grow.
  QTest::mousePress(native, Qt::LeftButton, {}, QPoint(60, 18));
  QTest::mouseMove(native, QPoint(90, 38));
  QTest::mouseRelease(native, Qt::LeftButton, {}, QPoint(90, 38));
  // Synthetic events map to the screen through the moving window, so only the direction is
  // certain here.
  EXPECT_GT(window->pos().x(), before.x());
  EXPECT_GT(window->pos().y(), before.y());
}

struct RegionCase {
  const char* file;
  bool rounded;
};
std::ostream& operator<<(std::ostream& out, const RegionCase& c) { return out << c.file; }

class RoundRegionTest : public ::testing::TestWithParam<RegionCase> {};

TEST_P(RoundRegionTest, RegionOnlyWithARoundCorner) {
  QTemporaryDir dir;
  QString path = QString::fromLatin1(GetParam().file);
  if (!GetParam().rounded) {
    // The file object lives only in this block; its destructor closes and flushes it before
    // LoadWindow reads the path.
    path = dir.filePath(QStringLiteral("Square.xml"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<Window size=\"120,80\"><Label bkcolor=\"#111418\"/></Window>");
  }
  auto window = LoadWindow(path);
  window->show();
  // MainUI.xml does not shrink to this size, being held at its 936 by 529 minimum, so the points
  // checked below are chosen to lie inside the window at either size.
  window->resize(300, 200);
  if (GetParam().rounded) {
    const QRegion mask = window->mask();
    ASSERT_FALSE(mask.isEmpty());
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_TRUE(mask.contains(QPoint(150, 100)));
    EXPECT_TRUE(mask.contains(QPoint(299, 100)));
    // Reapplied on every resize.
    window->resize(window->width() + 100, window->height() + 50);
    // Taken from the real width, because the minimum may have overruled the requested one. A mask
    // left over from the smaller size would not contain this last column, and the corner check
    // shows that the rounding moved along with the edge.
    const int right = window->width() - 1;
    EXPECT_TRUE(window->mask().contains(QPoint(right, window->height() / 2)));
    EXPECT_FALSE(window->mask().contains(QPoint(right, 0)));
  } else {
    // In Qt an empty mask means that none is set and the whole rectangle shows, not that nothing
    // does.
    EXPECT_TRUE(window->mask().isEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(Skins, RoundRegionTest,
                         ::testing::Values(RegionCase{"MainUI.xml", true}, RegionCase{"TrayMenuSkin.xml", true},
                                           RegionCase{"ControlWnd/ControlSkin.xml", false},
                                           RegionCase{"square", false}));

TEST(WindowSize, CannotBeResizedBelowTheMinimum) {
  auto window = LoadWindow(QStringLiteral("MainUI.xml"));
  EXPECT_EQ(window->size(), QSize(936, 529));
  window->resize(300, 200);
  EXPECT_EQ(window->size(), QSize(936, 529));
  // Each axis is limited by itself: 1200 is kept and 200 is raised to 529.
  window->resize(1200, 200);
  EXPECT_EQ(window->size(), QSize(1200, 529));
  // The program lowers the minimum while the list panel is hidden.
  window->setMinimumSize(936 - 341, 529);
  // The lowered minimum is 936 - 341 = 595, so 600 is now accepted; under the old one the width
  // would have stayed at 936.
  window->resize(600, 529);
  EXPECT_EQ(window->width(), 600);
}

TEST(WindowStates, MaximiseToTheWorkAreaAndBack) {
  auto window = LoadWindow(QStringLiteral("MainUI.xml"));
  window->setMinimumSize(0, 0);  // the test screen is smaller than the skin's minimum
  window->resize(700, 500);
  window->move(40, 30);
  window->show();
  const QRect normal = window->geometry();
  window->Maximize();
  EXPECT_TRUE(window->IsMaximized());
  // The available geometry leaves out panels and task bars, unlike the full geometry that full
  // screen is checked against.
  EXPECT_EQ(window->geometry(), window->screen()->availableGeometry());
  window->Restore();
  EXPECT_FALSE(window->IsMaximized());
  EXPECT_EQ(window->geometry(), normal);
}

TEST(WindowStates, TopmostKeepsGeometry) {
  auto window = LoadWindow(QStringLiteral("MainUI.xml"));
  window->setGeometry(50, 60, 1000, 600);
  window->show();
  window->SetTopmost(true);
  EXPECT_TRUE(window->IsTopmost());
  // Changing the window flags of a Qt widget hides it, so a topmost switch has to leave the window
  // shown as well as in place.
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->geometry(), QRect(50, 60, 1000, 600));
  window->SetTopmost(false);
  EXPECT_FALSE(window->IsTopmost());
  EXPECT_EQ(window->geometry(), QRect(50, 60, 1000, 600));
}

TEST(WindowStates, FullScreenCoversTheScreenAndComesBack) {
  auto window = LoadWindow(QStringLiteral("MainUI.xml"));
  window->setMinimumSize(0, 0);
  window->setGeometry(50, 60, 1000, 600);
  window->show();
  window->SetFullScreen(true);
  EXPECT_EQ(window->geometry(), window->screen()->geometry());
  // The skin's rounded mask must be dropped here, or the corners of the screen would stay
  // uncovered.
  EXPECT_TRUE(window->mask().isEmpty());
  window->SetFullScreen(false);
  EXPECT_EQ(window->geometry(), QRect(50, 60, 1000, 600));
}

TEST(OwnedWindows, CentredOnTheOwnerAndModal) {
  auto owner = LoadWindow(QStringLiteral("MainUI.xml"));
  owner->setGeometry(100, 80, 1000, 600);
  owner->show();
  auto about = LoadWindow(QStringLiteral("AboutDlgSkin.xml"), owner.get());
  about->CenterOnOwner();
  // Centres are whole pixels, so halving odd and even sizes can differ by one on each axis; the
  // limit of 2 is the sum over both.
  EXPECT_LE((about->geometry().center() - owner->frameGeometry().center()).manhattanLength(), 2);
  // Queued before RunModal because that call does not return until the run ends; the callback
  // fires inside its loop. Naming the window as context drops the callback if the window goes
  // first.
  QTimer::singleShot(0, about.get(), [&] {
    EXPECT_TRUE(about->isVisible());
    EXPECT_TRUE(about->isModal());
    about->EndModal(7);
  });
  EXPECT_EQ(about->RunModal(), 7);
  EXPECT_FALSE(about->isVisible());
  // Closed any other way the run answers 0.
  QTimer::singleShot(0, about.get(), [&] { about->close(); });
  // A second run on the same window also shows that the earlier answer of 7 is not kept.
  EXPECT_EQ(about->RunModal(), 0);
}

TEST(WindowInit, ArrivesOnceAfterTheFirstShow) {
  auto window = LoadWindow(QStringLiteral("TrayMenuSkin.xml"));
  int inits = 0;
  bool visible_then = false;
  window->SetNotifyHandler([&](const Notification& n) {
    if (n.type == QLatin1String(kNotifyWindowInit)) {
      ++inits;
      visible_then = window->isVisible();
    }
  });
  // Gives a notification queued by the load a chance to arrive, so the zero below means that
  // loading alone sends none.
  QCoreApplication::processEvents();
  EXPECT_EQ(inits, 0);
  window->show();
  ASSERT_TRUE(WaitUntil([&] { return inits > 0; }));
  EXPECT_TRUE(visible_then);
  window->hide();
  window->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(inits, 1);
}

TEST(WindowTimers, FireByIdUntilKilled) {
  auto window = LoadWindow(QStringLiteral("TrayMenuSkin.xml"));
  std::vector<int> fired;
  window->SetTimerHandler([&](int id) { fired.push_back(id); });
  window->SetTimer(2, 5);
  // Waiting for two calls shows that the timer repeats and is not a single shot.
  ASSERT_TRUE(WaitUntil([&] { return fired.size() >= 2; }));
  EXPECT_EQ(fired[0], 2);
  EXPECT_TRUE(window->HasTimer(2));
  window->KillTimer(2);
  EXPECT_FALSE(window->HasTimer(2));
  const size_t count = fired.size();
  // qWait keeps the event loop running, so a tick that survived the kill would be delivered and
  // counted.
  QTest::qWait(50);
  EXPECT_EQ(fired.size(), count);
}

TEST(WindowMessages, PostedFromAWorkerIsHandledOnTheGuiThread) {
  auto window = LoadWindow(QStringLiteral("TrayMenuSkin.xml"));
  QThread* gui = QThread::currentThread();
  std::vector<WindowMessage> handled;
  bool on_gui = true;
  window->SetMessageHandler([&](const WindowMessage& m, std::intptr_t*) {
    // Once false this stays false, so a single call on the wrong thread is not hidden by later
    // good ones.
    on_gui = on_gui && QThread::currentThread() == gui;
    handled.push_back(m);
    return true;
  });
  std::shared_ptr<MessageTarget> target = window->CreateMessageTarget();
  std::thread worker([&] {
    WindowMessage m;
    m.id = 1725;
    m.lparam = 3;
    m.text = u"文本";
    EXPECT_TRUE(target->Post(m));
  });
  // Joining before the loop runs works only because Post does not wait for the handler; with Send
  // it would deadlock.
  worker.join();
  EXPECT_TRUE(handled.empty());  // posted: not handled before the loop runs
  ASSERT_TRUE(WaitUntil([&] { return !handled.empty(); }));
  EXPECT_TRUE(on_gui);
  EXPECT_EQ(handled[0].id, 1725u);
  EXPECT_EQ(handled[0].lparam, 3);
  EXPECT_EQ(handled[0].text, u"文本");
}

TEST(WindowMessages, SentFromAWorkerReturnsAfterHandling) {
  auto window = LoadWindow(QStringLiteral("TrayMenuSkin.xml"));
  std::atomic<bool> handled{false};
  std::atomic<bool> handled_before_return{false};
  std::atomic<bool> returned{false};
  window->SetMessageHandler([&](const WindowMessage& m, std::intptr_t*) {
    EXPECT_EQ(m.id, 1325u);
    handled = true;
    return true;
  });
  std::shared_ptr<MessageTarget> target = window->CreateMessageTarget();
  std::thread worker([&] {
    const bool ok = target->Send(WindowMessage{1325, 0, 1, {}});
    // Read straight after Send returns, on the worker itself, so it records whether the handler
    // had already run by then. The flags are atomic because both threads use them.
    handled_before_return = handled.load();
    EXPECT_TRUE(ok);
    returned = true;
  });
  // The loop must run until the worker is through; joining first would stop this thread from
  // handling the message that the worker waits for.
  ASSERT_TRUE(WaitUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_TRUE(handled_before_return);
}

TEST(WindowMessages, SentOnTheGuiThreadIsHandledDirectly) {
  auto window = LoadWindow(QStringLiteral("TrayMenuSkin.xml"));
  int handled = 0;
  window->SetMessageHandler([&](const WindowMessage&, std::intptr_t*) {
    ++handled;
    return true;
  });
  // No event loop runs here, so the count of 1 shows that the handler was called inside Send.
  // Queuing the message and waiting for it would block the only thread able to handle it.
  EXPECT_TRUE(window->CreateMessageTarget()->Send(WindowMessage{1434, 1, 0, {}}));
  EXPECT_EQ(handled, 1);
}

// Without running the event loop (which would handle the message), waits until a worker is
// blocked in Send on `target`; false if it never gets there.
bool WaitForBlockedSend(const WindowMessageTarget& target) {
  QElapsedTimer timer;
  timer.start();
  // Yielding hands over the processor without dispatching Qt events, so the sent message stays
  // pending for the caller's test.
  while (target.WaitingSends() == 0) {
    if (timer.elapsed() > 10000) return false;
    std::this_thread::yield();
  }
  return true;
}

// The ways a window's messages stop: it is destroyed, it closes its whole gate, or the owner of
// one worker closes that worker's target.
enum class GateCloser { kDestroyWindow, kCloseGate, kCloseTarget };

struct GateCloseCase {
  const char* name;
  GateCloser closer;
};
std::ostream& operator<<(std::ostream& out, const GateCloseCase& c) { return out << c.name; }

class WindowGateClose : public ::testing::TestWithParam<GateCloseCase> {};

// Sets up one queued and one waiting message, closes in the way the case names, then checks three
// things: the waiting sender gets false, nothing old is handled, and later calls on the closed
// target are refused.
TEST_P(WindowGateClose, DropsQueuedMessagesAndAnswersAWaitingSendAtOnce) {
  auto window = LoadWindow(QStringLiteral("TrayMenuSkin.xml"));
  std::shared_ptr<WindowMessageTarget> target = window->CreateMessageTarget();
  std::shared_ptr<WindowMessageTarget> other = window->CreateMessageTarget();
  std::vector<unsigned> handled;
  window->SetMessageHandler([&](const WindowMessage& m, std::intptr_t*) {
    handled.push_back(m.id);
    return true;
  });
  EXPECT_TRUE(target->Post(WindowMessage{1127, 0, 0, {}}));
  // The future allows a wait with a time limit, which std::thread::join does not offer.
  std::promise<bool> sent;
  std::future<bool> answer = sent.get_future();
  std::thread worker([&] { sent.set_value(target->Send(WindowMessage{1128, 0, 0, {}})); });
  ASSERT_TRUE(WaitForBlockedSend(*target));

  // On the window's own thread, as an owner stopping its worker would.
  switch (GetParam().closer) {
    // The targets are held by shared pointers and outlive the window, so they must still answer
    // after it is gone.
    case GateCloser::kDestroyWindow: window.reset(); break;
    case GateCloser::kCloseGate: window->CloseMessageGate(); break;
    case GateCloser::kCloseTarget: target->Close(); break;
  }
  // The sender is answered without the event loop running (a hang bound, not a speed goal).
  const bool answered = answer.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  if (!answered) target->Close();  // let the worker go so the test can end
  worker.join();
  EXPECT_TRUE(answered);
  EXPECT_FALSE(answer.get());
  // Message 1127 was queued before the closing; this gives it the chance to be wrongly delivered.
  QCoreApplication::processEvents();
  EXPECT_TRUE(handled.empty()) << "a queued message of a closed target was handled";

  EXPECT_FALSE(target->Post(WindowMessage{1129, 0, 0, {}}));
  // A send begun after the closing must return false by itself: nobody runs the loop for it, so
  // one that waited would hang the join.
  std::thread late([&] { EXPECT_FALSE(target->Send(WindowMessage{1130, 0, 0, {}})); });
  late.join();
  EXPECT_FALSE(target->Send(WindowMessage{1131, 0, 0, {}}));  // on the window's thread too

  // Closing one target leaves the window's other targets open.
  const bool other_open = GetParam().closer == GateCloser::kCloseTarget;
  EXPECT_EQ(other->Post(WindowMessage{1200, 0, 0, {}}), other_open);
  if (window) QCoreApplication::processEvents();
  // With only the target closed the list is {1200}, from the other target; in the two other cases
  // it is empty. Messages 1127 and 1128 must not appear in any case.
  EXPECT_EQ(handled, other_open ? std::vector<unsigned>{1200} : std::vector<unsigned>{});
}

INSTANTIATE_TEST_SUITE_P(Closers, WindowGateClose,
                         ::testing::Values(GateCloseCase{"WindowDestroyed", GateCloser::kDestroyWindow},
                                           GateCloseCase{"GateClosed", GateCloser::kCloseGate},
                                           GateCloseCase{"TargetClosed", GateCloser::kCloseTarget}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelq::toolkit

namespace zelq::toolkit {
namespace {

TEST(FindableWindows, AnotherCallerBringsAMinimisedWindowBack) {
  auto window = LoadWindow(QStringLiteral("TrayMenuSkin.xml"));
  // The process id keeps the title unique, so a window of another test run on the same desktop is
  // not found instead.
  const QString title = QStringLiteral("TrayMenuWnd test %1").arg(QCoreApplication::applicationPid());
  window->setWindowTitle(title);
  window->SetFindable(true);
  window->show();
  window->showMinimized();
  ASSERT_TRUE(WaitUntil([&] { return window->isMinimized(); }));
  std::atomic<bool> answered{false};
  // The call runs on a second thread while this one keeps the event loop going, so the window can
  // react to the request as it would to one from outside.
  std::thread caller([&] { answered = BringWindowForward(title.toStdU16String()); });
  ASSERT_TRUE(WaitUntil([&] { return !window->isMinimized(); }));
  caller.join();
  EXPECT_TRUE(answered);
  // A window that is no longer findable does not answer.
  window->SetFindable(false);
  EXPECT_FALSE(BringWindowForward(title.toStdU16String(), 500));
}

}  // namespace
}  // namespace zelq::toolkit

#include <QMessageBox>

#include "toolkit/message_box.h"

namespace zelq::toolkit {
namespace {

TEST(MessageBox, ErrorIconAndOneOkButton) {
  auto owner = LoadWindow(QStringLiteral("TrayMenuSkin.xml"));
  owner->setWindowTitle(QStringLiteral("ZELQ"));
  owner->show();
  // The starting values differ from the expected ones, so the checks fail if the callback never
  // sees a box.
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  qsizetype buttons = 0;
  QString text;
  // Queued first because ShowErrorMessage returns only when the box is closed. The callback runs
  // in the box's own loop, copies what is checked later while the box is still open, and then
  // accepts it to let the call return.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    icon = box->icon();
    buttons = box->buttons().size();
    text = box->text();
    box->accept();
  });
  ShowErrorMessage(owner.get(), QStringLiteral("皮肤文件加载失败"));
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(buttons, 1);
  EXPECT_EQ(text, QStringLiteral("皮肤文件加载失败"));
}

}  // namespace
}  // namespace zelq::toolkit

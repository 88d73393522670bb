/*
 * Drives the diagnostic dialog with thirteen fake checks of fixed results and looks at the texts,
 * icons, colours, buttons and step counter it then shows. The DialogTest fixture builds the probes
 * from one table; each notes its step number and then answers. A test usually plays the timer
 * itself, calling the tick and waiting until the step counter moves. SlowCheck can take the place
 * of one probe and blocks until the test releases it or the dialog stops it, which shows whether
 * the GUI thread stays free and whether closing cuts a check short. The last tests cover the help
 * window, finding the dialog by its caption, and probes that are empty.
 */
#include "diagnostic/corvane_dlg.h"
#include "diagnostic/corvane_strings.h"
#include "platform/program_paths.h"
#include "platform/window_locator.h"

#include "common/qt_test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace zelq {
namespace {

// What one fake probe returns and the text it writes. The text points at a literal, so copies held
// by probes stay valid for the whole run.
struct FakeStep {
  ProbeResult result;
  const char16_t* text;
};

// Results of steps 1 to 13 for the fakes; step 3 writes a text and still fails.
constexpr FakeStep kFakeSteps[kCheckCount] = {
    {ProbeResult::kNormal, u"Debian GNU/Linux 12 (bookworm), 6.1.0"},
    {ProbeResult::kNormal, u"64位"},
    {ProbeResult::kCannotCheck, u"half-written text"},
    {ProbeResult::kNormal, u"Virtio 1.0 GPU"},
    {ProbeResult::kCannotCheck, u""},
    {ProbeResult::kNormal, u"Firefox ESR 115.6.0esr"},
    {ProbeResult::kCannotCheck, u""},
    {ProbeResult::kNeedsAttention, u"未开启 (建议开启)"},
    {ProbeResult::kNormal, u"mpv 0.35.1"},
    {ProbeResult::kNeedsAttention, u"未安装Flash ActiveX"},
    {ProbeResult::kNormal, u"可用"},
    {ProbeResult::kNeedsAttention, u"无法连接"},
    {ProbeResult::kNormal, u"192.0.2.1"},
};

// The limit of every wait here; it only guards against a hang (a whole run of the checks fits
// in it many times over).
constexpr int kHangLimitMs = 30000;

using testing::WaitUntil;

// A network check that waits until released or stopped, as step 12 does on a name that does not
// resolve. A minute at most, so that a dialog that waits for it on the GUI thread fails the test
// rather than hanging it. Shared by the probe's copies.
class SlowCheck {
 public:
  // The probe captures the shared state and not `this`, so it stays usable even if it outlives the
  // SlowCheck. It writes its text only after the wait, as a real slow check would.
  Probe AsProbe(const FakeStep& fake) const {
    return [state = m_state, fake](QString& text, std::stop_token stop) {
      std::unique_lock lock(state->mutex);
      state->entered = true;
      // The wait gives up the mutex, so Entered and Release can take it meanwhile. It ends on
      // release, on a stop request or after the minute. A release made before the check began
      // counts too, since the predicate is looked at first.
      state->changed.wait_for(lock, stop, std::chrono::minutes(1), [&] { return state->released; });
      // Tells the two ways of ending apart: false after Release, true when the dialog asked for
      // the stop.
      state->stopped = stop.stop_requested();
      text = QString::fromUtf16(fake.text);
      return fake.result;
    };
  }
  bool Entered() const { return Read(&State::entered); }
  bool Stopped() const { return Read(&State::stopped); }
  // `released` is not set back, so a later check on the same state returns without waiting.
  void Release() const {
    std::lock_guard lock(m_state->mutex);
    m_state->released = true;
    m_state->changed.notify_all();
  }

 private:
  // The flags are written on the thread that runs the check and read by the test, so each access
  // holds the mutex. The condition variable is the `_any` kind because only that one can wait on a
  // stop token.
  struct State {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool entered = false, released = false, stopped = false;
  };
  // The member pointer picks the flag, so both readers share one locked access.
  bool Read(bool State::*flag) const {
    std::lock_guard lock(m_state->mutex);
    return (*m_state).*flag;
  }
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Owns the dialog, the slow check and the list of calls. The dialog is declared last and so
// destroyed first, while the things its probes use still exist.
class DialogTest : public ::testing::Test {
 protected:
  // Gives a test a dialog whose checks answer at once. A test that needs a waiting step calls
  // MakeDialog again, which replaces this one.
  void SetUp() override { MakeDialog(); }

  // The fakes of kFakeSteps; `slow_step`, when given, waits like SlowCheck.
  void MakeDialog(int slow_step = 0) {
    // The old dialog goes before the list is cleared, and the new one is made last, so two dialogs
    // never exist side by side here.
    m_dialog.reset();
    m_calls->clear();
    ProbeSet probes;
    for (int i = 0; i < kCheckCount; ++i) {
      // Copied, because the probes are called long after this loop has ended.
      const FakeStep fake = kFakeSteps[i];
      Probe result = [fake](QString& text, std::stop_token) {
        text = QString::fromUtf16(fake.text);
        return fake.result;
      };
      // Steps count from 1 and `i` from 0: slow step 12 is met at i = 11. The default 0 matches no
      // step.
      if (i + 1 == slow_step) result = m_slow.AsProbe(fake);
      // Network steps call this on the worker; the result's hand-over orders it before the
      // GUI thread reads the calls.
      probes[static_cast<std::size_t>(i)] = [calls = m_calls, i, result](QString& text, std::stop_token stop) {
        // Noted before the check runs, so a check that is stopped midway is still in the list.
        calls->push_back(i + 1);
        return result(text, stop);
      };
    }
    m_dialog = std::make_unique<CCorvaneDlg>(probes, /*findable=*/false);
  }

  // Runs n steps as n ticks would; a network step's result comes back through the event loop.
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) {
      // The counter also moves at the end of a run, from 13 back to 1, so the wait works for the
      // last step as well. A failed ASSERT_TRUE leaves only this helper; the calling test goes on.
      const int before = m_dialog->StepCounter();
      m_dialog->OnTimerTick();
      ASSERT_TRUE(WaitUntil([&] { return m_dialog->StepCounter() != before; }, kHangLimitMs));
    }
  }

  CItemStatic* Line(int id) { return m_dialog->Line(id); }
  // Goes through the table of steps because line ids do not follow the order on the screen.
  static int LineOf(int step) { return kCheckSteps[static_cast<std::size_t>(step - 1)].line_id; }
  QString Progress() { return Line(kLineProgress)->Text(0); }

  // Shared with the probes, so a copy of a probe on the worker keeps the list alive.
  std::shared_ptr<std::vector<int>> m_calls = std::make_shared<std::vector<int>>();
  SlowCheck m_slow;
  std::unique_ptr<CCorvaneDlg> m_dialog;
};

TEST_F(DialogTest, LayoutCaptionAndButtons) {
  EXPECT_EQ(m_dialog->windowTitle(), QStringLiteral(u"ZELQ故障检测"));
  EXPECT_EQ(m_dialog->size(), QSize(500, 450));
  struct Expected {
    int id, y, height;
  };
  for (const Expected e : {Expected{1000, 0, 22}, Expected{1001, 22, 20}, Expected{1002, 42, 20},
                           Expected{1007, 142, 20}, Expected{1008, 162, 20}, Expected{1010, 182, 20},
                           Expected{1013, 222, 20}, Expected{1015, 262, 20}, Expected{1009, 282, 20},
                           Expected{1017, 322, 20}, Expected{1018, 350, 5}, Expected{1019, 360, 20}}) {
    // Stops here on a missing line, since the next check dereferences it.
    ASSERT_NE(Line(e.id), nullptr) << e.id;
    EXPECT_EQ(Line(e.id)->geometry(), QRect(0, e.y, 500, e.height)) << e.id;
  }
  EXPECT_EQ(Line(1012), nullptr);
  EXPECT_EQ(Line(1000)->Text(0), QStringLiteral(u"检测项目"));
  EXPECT_EQ(Line(1000)->Text(1), QStringLiteral(u"检测状态"));
  EXPECT_EQ(Line(1015)->Text(0), QStringLiteral(u"网络检测"));
  EXPECT_EQ(Line(1015)->TextColor(0), QColor(97, 131, 157));
  EXPECT_EQ(Line(LineOf(11))->Text(0), QStringLiteral(u"TCP/IP协议"));
  EXPECT_EQ(Line(LineOf(8))->Text(0), QStringLiteral(u"3D加速"));

  QPushButton* help = m_dialog->Button(3);
  // The button size is not fixed by the test, only the places that follow from it. With w = 75 and
  // h = 25 the buttons' top is 415 - 25 = 390, and button 2 starts at 375, which leaves 10 after
  // button 1 (290 + 75 = 365).
  const int w = help->width(), h = help->height();
  EXPECT_EQ(help->pos(), QPoint(20, 415 - h));
  EXPECT_EQ(m_dialog->Button(1)->geometry(), QRect(290, 415 - h, w, h));
  EXPECT_EQ(m_dialog->Button(2)->geometry(), QRect(w + 300, 415 - h, w, h));
  EXPECT_EQ(m_dialog->Button(1)->text(), QStringLiteral(u"检测"));
  EXPECT_EQ(m_dialog->Button(2)->text(), QStringLiteral(u"取消"));
  EXPECT_EQ(help->text(), QStringLiteral(u"帮助"));
  EXPECT_TRUE(m_dialog->Button(1)->isDefault());
}

// Making the dialog already starts a run, but no probe is called before the first tick. On this
// first run the lines below the arrow have no icon at all, unlike on a repeated run.
TEST_F(DialogTest, StartsRunningWithTheArrowOnTheFirstLine) {
  EXPECT_EQ(Progress(), QStringLiteral(u"正在进行第1项检查(共13项)"));
  EXPECT_FALSE(m_dialog->Button(1)->isEnabled());
  EXPECT_TRUE(m_dialog->IsRunning());
  EXPECT_EQ(Line(1002)->FirstBitmapId(), kIconRunning);
  for (int step = 2; step <= kCheckCount; ++step) EXPECT_EQ(Line(LineOf(step))->BitmapCount(), 0) << step;
  EXPECT_TRUE(m_calls->empty());
}

TEST_F(DialogTest, EachTickRunsOneStepAndMovesTheArrow) {
  Ticks(1);
  EXPECT_EQ(*m_calls, std::vector<int>{1});
  EXPECT_EQ(Line(1002)->FirstBitmapId(), kIconNormal);
  EXPECT_EQ(Line(1002)->Text(1), QString::fromUtf16(kFakeSteps[0].text));
  EXPECT_EQ(Line(1003)->FirstBitmapId(), kIconRunning);
  EXPECT_EQ(Line(1004)->BitmapCount(), 0);
  EXPECT_EQ(Progress(), QStringLiteral(u"正在进行第2项检查(共13项)"));
  // The counter names the step that is due next, not the one just done.
  EXPECT_EQ(m_dialog->StepCounter(), 2);
}

TEST_F(DialogTest, ThirteenTicksShowEveryResultThenTheCompletionText) {
  // Stops one step short, to show that the run does not count as finished before step 13 has its
  // result.
  Ticks(12);
  EXPECT_TRUE(m_dialog->IsRunning());
  EXPECT_FALSE(m_dialog->Button(1)->isEnabled());
  Ticks(1);
  std::vector<int> expected_calls;
  for (int step = 1; step <= kCheckCount; ++step) expected_calls.push_back(step);
  EXPECT_EQ(*m_calls, expected_calls);

  for (int step = 1; step <= kCheckCount; ++step) {
    const FakeStep& fake = kFakeSteps[step - 1];
    CItemStatic* line = Line(LineOf(step));
    SCOPED_TRACE(step);
    switch (fake.result) {
      case ProbeResult::kNormal:
        EXPECT_EQ(line->Text(1), QString::fromUtf16(fake.text));
        EXPECT_EQ(line->TextColor(1), QColor(102, 102, 102));
        EXPECT_EQ(line->FirstBitmapId(), kIconNormal);
        break;
      case ProbeResult::kNeedsAttention:
        EXPECT_EQ(line->Text(1), QString::fromUtf16(fake.text));
        EXPECT_EQ(line->TextColor(1), QColor(255, 150, 0));
        EXPECT_EQ(line->FirstBitmapId(), kIconAttention);
        break;
      case ProbeResult::kCannotCheck:
        // The dialog's own failure text must win over whatever the probe wrote: step 3 leaves
        // "half-written text", and steps 5 and 7 leave nothing.
        EXPECT_EQ(line->Text(1), QStringLiteral(u"检测失败"));
        EXPECT_EQ(line->TextColor(1), QColor(255, 0, 0));
        EXPECT_EQ(line->FirstBitmapId(), kIconFailed);
        break;
    }
    // The result's icon has replaced the arrow; it was not added beside it.
    EXPECT_EQ(line->BitmapCount(), 1);
  }
  EXPECT_EQ(Progress(), QStringLiteral(u"检测完成,重新检测请点击<检测>按钮!"));
  EXPECT_EQ(Line(kLineProgress)->TextColor(0), QColor(Qt::black));
  EXPECT_TRUE(m_dialog->Button(1)->isEnabled());
  EXPECT_FALSE(m_dialog->IsRunning());
  // Back at 1, ready for the next run.
  EXPECT_EQ(m_dialog->StepCounter(), 1);
}

TEST_F(DialogTest, RunChecksClearsEverythingAndShowsTheBlankIconBelow) {
  Ticks(kCheckCount);
  // Emptied so that the later check shows that the click itself ran no probe.
  m_calls->clear();
  m_dialog->Button(1)->click();
  EXPECT_TRUE(m_dialog->IsRunning());
  EXPECT_FALSE(m_dialog->Button(1)->isEnabled());
  EXPECT_EQ(Progress(), QStringLiteral(u"正在进行第1项检查(共13项)"));
  EXPECT_EQ(Line(1002)->FirstBitmapId(), kIconRunning);
  for (int step = 1; step <= kCheckCount; ++step) {
    EXPECT_TRUE(Line(LineOf(step))->Text(1).isEmpty()) << step;
    // The orange and red of the first run are gone too, not just the texts.
    EXPECT_EQ(Line(LineOf(step))->TextColor(1), QColor(102, 102, 102)) << step;
    if (step > 1) {
      EXPECT_EQ(Line(LineOf(step))->FirstBitmapId(), kIconWaiting) << step;
    }
  }
  EXPECT_TRUE(m_calls->empty());

  Ticks(1);
  EXPECT_EQ(Line(1003)->FirstBitmapId(), kIconRunning);
  EXPECT_EQ(Line(1004)->FirstBitmapId(), kIconWaiting);
  EXPECT_EQ(Line(1004)->BitmapCount(), 1);
}

// After two ticks the counter is 3. A restart would put it back to 1 and turn the first line's
// result icon into the arrow again.
TEST_F(DialogTest, RunChecksWhileRunningChangesNothing) {
  Ticks(2);
  m_dialog->RunChecks();
  EXPECT_EQ(m_dialog->StepCounter(), 3);
  EXPECT_EQ(Line(1002)->FirstBitmapId(), kIconNormal);
}

TEST_F(DialogTest, ClosingMidRunStopsTheTimerAndRunsNoFurtherProbe) {
  m_dialog->show();
  Ticks(3);
  // Escape, as a user would press it.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(m_dialog.get(), &escape);
  EXPECT_FALSE(m_dialog->isVisible());
  EXPECT_FALSE(m_dialog->IsRunning());
  // Gives a tick or result still queued its chance to run, so that the count of 3 means something.
  QApplication::processEvents();
  EXPECT_EQ(m_calls->size(), 3u);

  // The close box and button 2 end a run the same way.
  MakeDialog();
  m_dialog->show();
  m_dialog->close();
  EXPECT_FALSE(m_dialog->IsRunning());
  MakeDialog();
  m_dialog->show();
  m_dialog->Button(2)->click();
  EXPECT_FALSE(m_dialog->IsRunning());
}

// Records the progress text each time the progress line is painted.
class PaintWatch : public QObject {
 public:
  // The filter sees an event before the line does, so the text noted is the one about to be
  // painted. The line is not owned and must outlive the watch.
  explicit PaintWatch(CItemStatic* line) : m_line(line) { line->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_line && event->type() == QEvent::Paint) painted.push_back(m_line->Text(0));
    // False lets the event go on to the line; true would keep it from being painted.
    return false;
  }
  std::vector<QString> painted;

 private:
  CItemStatic* m_line;
};

// The checks that wait: the audio and browser checks (they ask programs) and a network check.
class WaitingCheck : public DialogTest, public ::testing::WithParamInterface<int> {};

// The check ends only when the GUI thread has fired the timer three times and painted the progress
// line. If the tick itself waited for the check, the timer could not fire, the check would end
// after its minute, and the count would stay at 0.
TEST_P(WaitingCheck, TheDialogKeepsRunningItsEventsMeanwhile) {
  const int s = GetParam();
  const FakeStep& fake = kFakeSteps[s - 1];
  const QString in_progress = FormatCorvaneString(kStrProgress, s);
  MakeDialog(/*slow_step=*/s);
  m_dialog->show();
  Ticks(s - 1);
  // Made after the earlier steps ran, so their progress texts are not recorded by it.
  PaintWatch watch(Line(kLineProgress));

  // A timer of the GUI thread: it must fire while step s still waits, asks for a repaint (as
  // an uncovered window would), and lets the check end once that repaint was made.
  int fired_during_check = 0;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    // Counts only firings while step s is due and its result is not shown yet; later ones say
    // nothing about the wait.
    if (m_dialog->StepCounter() != s || !Line(LineOf(s))->Text(1).isEmpty()) return;
    if (++fired_during_check == 1) m_dialog->update();
    if (fired_during_check >= 3 && !watch.painted.empty()) m_slow.Release();
  });
  timer.start();
  m_dialog->OnTimerTick();
  ASSERT_TRUE(WaitUntil([&] { return m_dialog->StepCounter() == s + 1; }, kHangLimitMs));
  timer.stop();

  EXPECT_GE(fired_during_check, 3);
  // The user saw step s in progress.
  EXPECT_NE(std::find(watch.painted.begin(), watch.painted.end(), in_progress), watch.painted.end());
  // Then the result, with its text and look as a check in the tick would give.
  const bool failed = fake.result == ProbeResult::kCannotCheck;
  EXPECT_EQ(Line(LineOf(s))->Text(1), failed ? QStringLiteral(u"检测失败") : QString::fromUtf16(fake.text));
  EXPECT_EQ(Line(LineOf(s))->FirstBitmapId(), failed                                  ? kIconFailed
                                              : fake.result == ProbeResult::kNormal ? kIconNormal
                                                                                    : kIconAttention);
  // There is a next line for every value tested, as the largest is 12 of 13 steps.
  EXPECT_EQ(Line(LineOf(s + 1))->FirstBitmapId(), kIconRunning);
  EXPECT_EQ(Progress(), FormatCorvaneString(kStrProgress, s + 1));
  // The check ended because it was released; the dialog must not have asked it to stop.
  EXPECT_FALSE(m_slow.Stopped());

  Ticks(kCheckCount - s);
  EXPECT_EQ(Progress(), QStringLiteral(u"检测完成,重新检测请点击<检测>按钮!"));
  std::vector<int> expected_calls;
  for (int step = 1; step <= kCheckCount; ++step) expected_calls.push_back(step);
  EXPECT_EQ(*m_calls, expected_calls);
}

// The three steps also cover the three results: 5 cannot check, 6 is normal and 12 needs
// attention.
INSTANTIATE_TEST_SUITE_P(Steps, WaitingCheck, ::testing::Values(5, 6, 12),
                         [](const auto& info) { return "Step" + std::to_string(info.param); });

// One way to end the dialog. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores.
struct CloseWay {
  const char* name;
  std::function<void(CCorvaneDlg&)> close;
};

// Found by GoogleTest through the type's namespace; without it a failure would print the parameter
// as raw bytes.
void PrintTo(const CloseWay& c, std::ostream* out) { *out << c.name; }

class ClosingDuringACheck : public DialogTest, public ::testing::WithParamInterface<CloseWay> {};

// Eleven ticks bring the dialog to step 12, whose check then waits. Closing has to wake that check
// through its stop token, and no result may start step 13 afterwards.
TEST_P(ClosingDuringACheck, StopsTheCheckAndEndsPromptly) {
  MakeDialog(/*slow_step=*/12);
  m_dialog->show();
  Ticks(11);
  QElapsedTimer elapsed;
  elapsed.start();
  m_dialog->OnTimerTick();
  // Closing earlier could come before the check has begun, and then there would be no waiting
  // check to stop.
  ASSERT_TRUE(WaitUntil([&] { return m_slow.Entered(); }, kHangLimitMs));
  GetParam().close(*m_dialog);
  // For the "Destroyed" case this is the closing; the other cases have closed the dialog already.
  m_dialog.reset();
  // Generous: the check would wait a minute; only a wait for it is noticed.
  EXPECT_LT(elapsed.elapsed(), 2000);
  // The check sets this flag as it wakes, so it must have woken by the time the dialog is gone.
  // The state can still be read because the fixture shares it.
  EXPECT_TRUE(m_slow.Stopped());
  QApplication::processEvents();
  EXPECT_EQ(m_calls->size(), 12u);  // step 13 never ran
}

// "Destroyed" does nothing itself, since the test destroys the dialog right after in every case.
INSTANTIATE_TEST_SUITE_P(
    Dialog, ClosingDuringACheck,
    ::testing::Values(CloseWay{"Escape",
                               [](CCorvaneDlg& dialog) {
                                 QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                                 QApplication::sendEvent(&dialog, &escape);
                               }},
                      CloseWay{"CloseBox", [](CCorvaneDlg& dialog) { dialog.close(); }},
                      CloseWay{"CancelButton", [](CCorvaneDlg& dialog) { dialog.Button(2)->click(); }},
                      CloseWay{"Destroyed", [](CCorvaneDlg&) {}}),
    [](const auto& info) { return std::string(info.param.name); });

// No tick is called by hand here. The wait only runs the event loop, so the dialog's own timer has
// to bring the run to the end, where button 1 is enabled again.
TEST_F(DialogTest, TheTimerDrivesAWholeRun) {
  // Not a timing check: the run only has to end.
  EXPECT_TRUE(WaitUntil([&] { return m_dialog->Button(1)->isEnabled(); }, kHangLimitMs));
  EXPECT_EQ(m_calls->size(), static_cast<std::size_t>(kCheckCount));
}

TEST_F(DialogTest, RenderedLinesShowTheirColours) {
  Ticks(kCheckCount);
  const QImage image = m_dialog->grab().toImage();
  // Looks for one matching pixel in the status part of a line, from kStatusX to its right edge.
  // Dialog coordinates serve as image coordinates, which fits a device pixel ratio of 1.
  auto has_pixel = [&](int line_id, auto predicate) {
    const QRect area = Line(line_id)->geometry().adjusted(kStatusX, 0, 0, 0);
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        if (predicate(image.pixelColor(x, y))) return true;
    return false;
  };
  // Ranges rather than exact values, because smoothed text edges blend with the background. The
  // green part keeps the two apart: the failure colour has 0 and the attention colour 150.
  auto red = [](QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; };
  auto orange = [](QColor c) { return c.red() > 200 && c.green() > 100 && c.green() < 190 && c.blue() < 60; };
  EXPECT_TRUE(has_pixel(LineOf(3), red));
  EXPECT_FALSE(has_pixel(LineOf(1), red));
  EXPECT_TRUE(has_pixel(LineOf(12), orange));
  // The background is white where nothing is drawn.
  EXPECT_EQ(image.pixelColor(499, 440), QColor(Qt::white));
}

class HelpTest : public ::testing::Test {
 protected:
  // The program folder and the working directory belong to the whole process, so both are put back
  // for the tests that follow, even after a failed assertion.
  void TearDown() override {
    SetProgramFolderOverride(std::nullopt);
    std::filesystem::current_path(m_saved_cwd);
  }
  std::filesystem::path m_saved_cwd = std::filesystem::current_path();
};

TEST_F(HelpTest, TopicIsFoundBesideTheProgramFromAnyWorkingDirectory) {
  SetProgramFolderOverride(std::filesystem::path(ZELQ_TEST_PROGRAM_DIR));
  // A topic looked up relative to the working directory would not be found from here.
  std::filesystem::current_path("/");
  CCorvaneDlg dialog(ProbeSet{}, false);
  dialog.ShowHelp();
  ASSERT_NE(dialog.HelpWindow(), nullptr);
  EXPECT_TRUE(dialog.HelpWindow()->isVisible());
  EXPECT_EQ(dialog.HelpWindow()->windowTitle(), QStringLiteral(u"ZELQ故障检测 - 帮助"));
  EXPECT_EQ(dialog.HelpWindow()->parentWidget(), nullptr);
}

TEST_F(HelpTest, MissingTopicSaysSoInAMessageBox) {
  // The process id keeps test programs that run at the same time out of each other's folder.
  const auto empty = std::filesystem::temp_directory_path() / ("corvane-nohelp-" + std::to_string(::getpid()));
  std::filesystem::create_directories(empty);
  SetProgramFolderOverride(empty);
  CCorvaneDlg dialog(ProbeSet{}, false);
  QString title, text;
  // Queued before ShowHelp, because the message box holds that call until it is closed; the timer
  // fires in the box's own event loop. If no box comes up, both texts stay empty and the checks
  // below fail.
  QTimer::singleShot(0, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      title = box->windowTitle();
      text = box->text();
      box->accept();
    }
  });
  dialog.ShowHelp();
  std::filesystem::remove_all(empty);
  EXPECT_EQ(title, QStringLiteral(u"ZELQ故障检测"));
  EXPECT_EQ(text, QStringLiteral(u"无法打开ZELQ帮助文件！"));
  EXPECT_EQ(dialog.HelpWindow(), nullptr);
}

TEST(DialogBeacon, DialogCanBeFoundByItsCaption) {
  CCorvaneDlg dialog(ProbeSet{}, /*findable=*/true);
  dialog.showMinimized();
  EXPECT_TRUE(BringWindowForward(u"ZELQ故障检测"));
  QApplication::processEvents();
  EXPECT_TRUE(dialog.isVisible());
}

// A probe without a function must count as a failed check and not be called. The result is read
// with no wait, so step 1 has to be finished when the tick returns.
TEST(DialogProbes, AnEmptyProbeCannotCheck) {
  CCorvaneDlg dialog(ProbeSet{}, false);
  dialog.OnTimerTick();
  EXPECT_EQ(dialog.Line(1002)->Text(1), QStringLiteral(u"检测失败"));
  EXPECT_EQ(dialog.Line(1002)->FirstBitmapId(), kIconFailed);
}

}  // namespace
}  // namespace zelq

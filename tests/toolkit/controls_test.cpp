// Controls report the right notification type and sender; lists, combos, options, tabs and
// sliders behave as the program relies on.
#include <gtest/gtest.h>

#include <QContextMenuEvent>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

#include <QFile>
#include <QEnterEvent>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "common/qt_test_support.h"
#include "toolkit/button.h"
#include "toolkit/combo.h"
#include "toolkit/container.h"
#include "toolkit/label.h"
#include "toolkit/list.h"
#include "toolkit/skinned_window.h"
#include "toolkit/slider.h"

namespace zelq::toolkit {
namespace {

// ZELQ_SKIN_DIR has to reach the compiler as a string literal, since QStringLiteral takes nothing
// else. The tests pass this folder to SetResourcePath before they load a skin by its relative
// name.
const QString kSkinDir = QStringLiteral(ZELQ_SKIN_DIR);

// One notification, with the sender kept by name rather than by pointer, so the tests can compare
// it with the names in the skin.
struct Seen {
  QString type;
  QString sender;
  // What the two numbers mean depends on the type: "itemmenu" carries the global x here and y in
  // lparam, "valuechanged" carries the new value in lparam.
  std::uintptr_t wparam;
  std::intptr_t lparam;
};

// A window with the main skin, shown offscreen, recording every notification but windowinit.
class MainSkinTest : public ::testing::Test {
 protected:
  // Loading must succeed before anything else runs: a fatal failure here makes GoogleTest skip the
  // test body, so the bodies can look up controls of MainUI.xml straight away.
  void SetUp() override {
    SetResourcePath(kSkinDir);
    QString error;
    ASSERT_TRUE(m_window.LoadSkin(QStringLiteral("MainUI.xml"), &error)) << error.toStdString();
    m_window.SetNotifyHandler([this](const Notification& n) {
      if (n.type == QLatin1String(kNotifyWindowInit)) return;
      // A notification may come without a sender; it is then recorded with an empty name.
      m_seen.push_back({n.type, n.sender ? n.sender->Name() : QString(), n.wparam, n.lparam});
      m_last_sender = n.sender;
    });
    m_window.show();
    // Lets the events queued by showing the window run now, so that layout and painting are
    // settled before a test clicks or grabs.
    QCoreApplication::processEvents();
    // Whatever loading and showing reported is dropped, because the tests compare exact counts and
    // indexes in m_seen.
    m_seen.clear();
  }

  // Fills the named list of the skin; the list must exist there. Entry i is named 100 + i, so row
  // 3 sends as "103" and a name cannot be mistaken for an index. The height of 29 pixels is the
  // row height that the paging and scrolling tests calculate with.
  List* FilledList(const char* name, int count) {
    auto* list = m_window.Find<List>(QString::fromLatin1(name));
    for (int i = 0; i < count; ++i) list->AddItem(QString::number(100 + i), QStringLiteral("频道 %1").arg(i), {220, 29});
    return list;
  }

  SkinnedWindow m_window;
  std::vector<Seen> m_seen;
  // Kept beside m_seen to check the identity of the sender, not just its name. Clearing m_seen
  // does not reset it.
  Control* m_last_sender = nullptr;
};

// MainSkinTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class ButtonClickTest : public MainSkinTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ButtonClickTest, ClickNotifiesWithTheButtonAsSender) {
  auto* button = m_window.Find<Button>(QString::fromLatin1(GetParam()));
  ASSERT_NE(button, nullptr);
  // A button that starts hidden is shown first, so that the click goes to a visible control.
  if (!button->IsVisible()) button->SetVisible(true);
  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  // Exactly one: a button that reported the press as well as the release would fail here.
  ASSERT_EQ(m_seen.size(), 1u);
  EXPECT_EQ(m_seen[0].type, QStringLiteral("click"));
  EXPECT_EQ(m_seen[0].sender, QString::fromLatin1(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Buttons, ButtonClickTest,
                         ::testing::Values("closebtn", "maxbtn", "minbtn", "topbtn", "appbtn", "homebtn", "feedbtn",
                                           "upgradebtn", "detectbtn", "cutbtn", "hidebtn", "pgupbtn", "pgdnbtn"));

// The colours expected at the probe pixel while the pointer is over the button and while it is
// held down.
struct StateCase {
  const char* name;
  QColor hot;
  QColor pushed;
};
// GoogleTest finds this by argument-dependent lookup and prints the case by its name; without it a
// failure would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const StateCase& c) { return out << c.name; }

class ButtonStateTest : public MainSkinTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(ButtonStateTest, HoverAndPressedAreDrawn) {
  auto* button = m_window.Find<Button>(QString::fromLatin1(GetParam().name));
  ASSERT_NE(button, nullptr);
  // Buttons of the retry areas sit in panels that start hidden.
  for (QWidget* w = button; w && w != &m_window; w = w->parentWidget()) {
    // Walks from the button up to the window, because a child stays invisible while one of its
    // parents is hidden. Plain widgets on the way fail the cast and are left alone.
    if (auto* control = dynamic_cast<Control*>(w)) control->SetVisible(true);
  }
  QCoreApplication::processEvents();
  // The normal, hover, pressed and restored states are all read at this one pixel, so a difference
  // comes from the state and not from the place.
  const QPoint probe(4, button->height() / 2);
  const QColor normal = button->grab().toImage().pixelColor(probe);
  // The hover is sent by hand, with local, window and global positions, so the test does not
  // depend on where the real pointer is. grab() then renders the button at once, without waiting
  // for a paint event.
  QEnterEvent enter{QPointF(probe), QPointF(probe), QPointF(button->mapToGlobal(probe))};
  QCoreApplication::sendEvent(button, &enter);
  EXPECT_EQ(button->grab().toImage().pixelColor(probe), GetParam().hot);
  QTest::mousePress(button, Qt::LeftButton, {}, probe);
  EXPECT_EQ(button->grab().toImage().pixelColor(probe), GetParam().pushed);
  // Releasing outside ends the press, and the leave event that follows ends the hover. Both are
  // needed before the normal colour can come back.
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-30, -30));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(button, &leave);
  EXPECT_EQ(button->grab().toImage().pixelColor(probe), normal);
  // Without this, a button that looks the same in both states could pass with a hover that is
  // never drawn.
  EXPECT_NE(normal, GetParam().hot);
}

// These are the colours the skin draws 4 pixels from the left edge at half height. A change to how
// it draws these buttons there needs new values here.
INSTANTIATE_TEST_SUITE_P(Buttons, ButtonStateTest,
                         ::testing::Values(StateCase{"closebtn", QColor(0xe5, 0x48, 0x4d), QColor(0xc3, 0x3a, 0x3f)},
                                           StateCase{"minbtn", QColor(0x2a, 0x32, 0x40), QColor(0x20, 0x26, 0x2f)},
                                           StateCase{"listloadbtn", QColor(0x3d, 0x7c, 0xf5), QColor(0x2a, 0x62, 0xd4)}));

// Negative coordinates lie outside a button of whatever size. As nothing at all may be recorded,
// this also shows that the press alone reports nothing.
TEST_F(MainSkinTest, ReleaseOutsideTheButtonIsNoClick) {
  auto* button = m_window.Find<Button>(QStringLiteral("closebtn"));
  QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-20, -20));
  EXPECT_TRUE(m_seen.empty());
}

TEST_F(MainSkinTest, DisabledButtonSendsNothing) {
  auto* button = m_window.Find<Button>(QStringLiteral("homebtn"));
  button->SetEnabled(false);
  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  EXPECT_TRUE(m_seen.empty());
}

// The skin starts with "guideplaying" selected. Choosing another option of its group must deselect
// it without a notification of its own, which is why just two are expected, both caused by the
// clicked option.
TEST_F(MainSkinTest, OptionGroupSelectsOneAndNotifiesTheNewOne) {
  auto* playing = m_window.Find<Option>(QStringLiteral("guideplaying"));
  auto* upcoming = m_window.Find<Option>(QStringLiteral("guideplay"));
  ASSERT_TRUE(playing->IsSelected());
  QTest::mouseClick(upcoming, Qt::LeftButton, {}, upcoming->rect().center());
  EXPECT_TRUE(upcoming->IsSelected());
  EXPECT_FALSE(playing->IsSelected());
  ASSERT_EQ(m_seen.size(), 2u);
  // The order counts: the selection has already changed by the time the click is reported.
  EXPECT_EQ(m_seen[0].type, QStringLiteral("selectchanged"));
  EXPECT_EQ(m_seen[0].sender, QStringLiteral("guideplay"));
  EXPECT_EQ(m_seen[1].type, QStringLiteral("click"));
  // Clicking the selected option again changes nothing.
  m_seen.clear();
  QTest::mouseClick(upcoming, Qt::LeftButton, {}, upcoming->rect().center());
  // The click itself is still reported; only "selectchanged" is left out.
  ASSERT_EQ(m_seen.size(), 1u);
  EXPECT_EQ(m_seen[0].type, QStringLiteral("click"));
  // The day options are another group: selecting one leaves the page options alone.
  auto* second = m_window.Find<Option>(QStringLiteral("guidesecondday"));
  second->Selected(true);
  EXPECT_TRUE(upcoming->IsSelected());
  EXPECT_FALSE(m_window.Find<Option>(QStringLiteral("guidefirstday"))->IsSelected());
  // Unselecting from the program is silent when asked to be.
  m_seen.clear();
  upcoming->Selected(false, false);
  EXPECT_TRUE(m_seen.empty());
}

// Page 0 holds "firstdaylist", page 1 "playinglist" and page 2 "playlist"; the skin starts on page
// 1. The checks use Qt's isVisible(), which is true only when the parents are shown too, so they
// rely on the fixture having shown the window.
TEST_F(MainSkinTest, TabLayoutShowsOnePage) {
  auto* tab = m_window.Find<TabLayout>(QStringLiteral("guidetab"));
  ASSERT_EQ(tab->CurSel(), 1);
  EXPECT_TRUE(m_window.FindControl(QStringLiteral("playinglist"))->isVisible());
  EXPECT_FALSE(m_window.FindControl(QStringLiteral("playlist"))->isVisible());
  ASSERT_TRUE(tab->SelectItem(2));
  EXPECT_FALSE(m_window.FindControl(QStringLiteral("playinglist"))->isVisible());
  EXPECT_TRUE(m_window.FindControl(QStringLiteral("playlist"))->isVisible());
  ASSERT_TRUE(tab->SelectItem(0));
  EXPECT_TRUE(m_window.FindControl(QStringLiteral("firstdaylist"))->isVisible());
  // One past the last page is refused, and the page shown before stays current.
  EXPECT_FALSE(tab->SelectItem(3));
  EXPECT_EQ(tab->CurSel(), 0);
}

TEST_F(MainSkinTest, ListClickSelectsAndNotifiesEntryAndList) {
  List* list = FilledList("channellist", 5);
  ListLabelElement* entry = list->ItemAt(3);
  // The entries sit in a widget between them and the list. Their geometry is therefore relative to
  // that widget, and tests that need a place within the list use mapTo().
  EXPECT_EQ(entry->parentWidget()->parentWidget(), list);
  EXPECT_EQ(entry->OwnerList(), list);
  // The guide panel is stacked over the channel column but lets its clicks through.
  EXPECT_EQ(m_window.ControlAt(entry->Pos().center()), entry);
  QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
  EXPECT_EQ(list->CurSel(), 3);
  // One click makes two notifications with different senders: first the list reports the new
  // selection, then the entry reports the click under its own name.
  ASSERT_EQ(m_seen.size(), 2u);
  EXPECT_EQ(m_seen[0].type, QStringLiteral("itemselect"));
  EXPECT_EQ(m_seen[0].sender, QStringLiteral("channellist"));
  EXPECT_EQ(m_seen[1].type, QStringLiteral("itemclick"));
  EXPECT_EQ(m_seen[1].sender, QStringLiteral("103"));
  EXPECT_EQ(m_last_sender, entry);
  // FilledList sets no tooltip, so the entry offers its own text as one.
  EXPECT_EQ(entry->ToolTip(), entry->Text());
}

// A click and a new mark repaint the entries they change, not every entry in view: each repaint
// shapes the entry's text again, and a channel change does both while the stream opens.
TEST_F(MainSkinTest, ClickAndMarkRepaintOnlyTheEntriesTheyChange) {
  List* list = FilledList("channellist", 8);
  QTest::mouseClick(list->ItemAt(1), Qt::LeftButton, {}, list->ItemAt(1)->rect().center());
  // Selecting row 1 causes repaints of its own. They are flushed here, before the counter is
  // installed, so that they are not counted as part of the next click.
  QCoreApplication::processEvents();

  // Counts the paint events of each entry it is installed on. It returns false so that the entry
  // still gets the event and paints as usual.
  struct PaintCounter : QObject {
    std::map<const QObject*, int> painted;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++painted[watched];
      return false;
    }
  } counter;
  for (int i = 0; i < list->Count(); ++i) list->ItemAt(i)->installEventFilter(&counter);
  // Delivers the pending repaints, then returns the rows painted since the last call in ascending
  // order. It clears the counts, so each call covers only what happened after the one before.
  auto painted_entries = [&] {
    QCoreApplication::processEvents();
    std::vector<int> entries;
    for (int i = 0; i < list->Count(); ++i) {
      if (counter.painted[list->ItemAt(i)] > 0) entries.push_back(i);
    }
    counter.painted.clear();
    return entries;
  };

  ListLabelElement* entry = list->ItemAt(4);
  QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
  // Row 1 loses the selection and row 4 gains it; the other six rows of the eight must stay
  // untouched.
  EXPECT_EQ(painted_entries(), (std::vector<int>{1, 4}));
  entry->SetMarker(QStringLiteral("frame_channel_playing_bk.png"), QRect(3, 10, 9, 9));
  list->RedrawItem(4);
  EXPECT_EQ(painted_entries(), (std::vector<int>{4}));
}

// A label keeps the text it elided last; whatever changed since (text, width, font) is drawn as
// a label made afresh in that state draws it.
struct ElideCase {
  // The change is applied to both labels of the test, so it must depend on nothing but the label
  // it is given.
  const char* name;
  std::function<void(Label&)> change;
};

std::ostream& operator<<(std::ostream& out, const ElideCase& c) { return out << c.name; }

class ElidedLabelTest : public ::testing::TestWithParam<ElideCase> {};

// The kept label is painted before the change, the fresh one only after it. An elided text held on
// to from the earlier state would therefore make the two images differ.
TEST_P(ElidedLabelTest, DrawsAsAFreshLabel) {
  auto make = [] {
    auto label = std::make_unique<Label>();
    label->SetText(QStringLiteral("体育综合频道 晚间新闻联播 重播"));
    label->resize(90, 24);
    return label;
  };
  std::unique_ptr<Label> kept = make();
  (void)kept->grab();  // painted once in the first state
  GetParam().change(*kept);
  std::unique_ptr<Label> fresh = make();
  GetParam().change(*fresh);
  EXPECT_EQ(kept->grab().toImage(), fresh->grab().toImage());
}

// "Unchanged" is the baseline: painting a second time, from the text already elided, must equal a
// first painting. The others each alter one thing, starting from a width of 90 pixels.
INSTANTIATE_TEST_SUITE_P(
    Cases, ElidedLabelTest,
    ::testing::Values(
        ElideCase{"Unchanged", [](Label&) {}},
        ElideCase{"ShorterText", [](Label& l) { l.SetText(QStringLiteral("新闻")); }},
        ElideCase{"Wider", [](Label& l) { l.resize(400, 24); }},
        ElideCase{"Narrower", [](Label& l) { l.resize(40, 24); }},
        ElideCase{"LargerFont",
                  [](Label& l) {
                    // font() gives back a constant reference, so the size is changed in a copy,
                    // and setFont() then tells the label about it.
                    QFont font = l.font();
                    font.setPixelSize(20);
                    l.setFont(font);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainSkinTest, ListDoubleClickNotifiesTheEntry) {
  List* list = FilledList("playinglist", 4);
  ListLabelElement* entry = list->ItemAt(1);
  QTest::mouseDClick(entry, Qt::LeftButton, {}, entry->rect().center());
  // A double click begins as a plain click, so other notifications may come first. Only the last
  // one is checked, together with the selection that the row must have.
  ASSERT_FALSE(m_seen.empty());
  EXPECT_EQ(m_seen.back().type, QStringLiteral("itemdoubleclick"));
  EXPECT_EQ(m_seen.back().sender, QStringLiteral("101"));
  EXPECT_EQ(list->CurSel(), 1);
}

// The context menu of a list: the right button over an entry, or the menu key for the selected
// one, selects the entry and sends "itemmenu" from it with the menu's global place; elsewhere
// nothing is sent.
struct ListMenuCase {
  const char* name;
  bool by_key;
  int selected;  // before the event
  int over;      // the entry under the pointer; -1: below the entries
  // The entry expected to send the menu; empty when no notification may come.
  QString sender;
};

std::ostream& operator<<(std::ostream& out, const ListMenuCase& c) { return out << c.name; }

class ListMenuTest : public MainSkinTest, public ::testing::WithParamInterface<ListMenuCase> {};

TEST_P(ListMenuTest, ItemMenuComesFromTheEntryWithThePlace) {
  const ListMenuCase& c = GetParam();
  List* list = FilledList("channellist", 4);
  // Selected without notifying, so that m_seen holds only what the menu event causes. An index of
  // -1 leaves nothing selected.
  list->SelectItem(c.selected, false);
  QPoint global;
  if (c.by_key) {
    // The key event carries no useful position, so the list has to work out the place itself: the
    // middle of the selected entry.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(), QPoint());
    QApplication::sendEvent(list, &key);
    if (ListLabelElement* entry = list->ItemAt(c.selected)) {
      // Half the width and height is not the same as rect().center(), which rounds down from the
      // last pixel: for a width of 220 it gives 109 instead of 110.
      global = entry->mapToGlobal(QPoint(entry->width() / 2, entry->height() / 2));
    }
  } else {
    // Four rows of 29 pixels end at 116, so the point below the entries is at y = 121.
    const QPoint at = c.over >= 0 ? list->ItemAt(c.over)->geometry().center()
                                  : QPoint(10, list->Count() * list->ItemHeight() + 5);
    // The small offset makes the global place differ from what mapping the local point would give.
    // The test thus shows that the list passes on the place in the event and does not calculate
    // its own.
    global = list->mapToGlobal(at) + QPoint(1, 2);
    QContextMenuEvent press(QContextMenuEvent::Mouse, at, global);
    QApplication::sendEvent(list, &press);
  }
  if (c.sender.isEmpty()) {
    EXPECT_TRUE(m_seen.empty());
    return;
  }
  ASSERT_FALSE(m_seen.empty());
  // The last one is taken because selecting another row may send "itemselect" first.
  const Seen& menu = m_seen.back();
  EXPECT_EQ(menu.type, QStringLiteral("itemmenu"));
  EXPECT_EQ(menu.sender, c.sender);
  // wparam is unsigned; going through the signed type of the same size brings back a negative x,
  // as on a screen left of the main one.
  EXPECT_EQ(static_cast<int>(static_cast<std::intptr_t>(menu.wparam)), global.x());
  EXPECT_EQ(menu.lparam, global.y());
  EXPECT_EQ(list->SelectedItem()->Name(), c.sender);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListMenuTest,
    ::testing::Values(ListMenuCase{"RightButtonOverAnEntry", false, -1, 2, QStringLiteral("102")},
                      ListMenuCase{"RightButtonOverAnotherThanTheSelected", false, 0, 3, QStringLiteral("103")},
                      ListMenuCase{"RightButtonBelowTheEntries", false, 1, -1, QString()},
                      ListMenuCase{"MenuKeyOnTheSelected", true, 1, -1, QStringLiteral("101")},
                      ListMenuCase{"MenuKeyWithoutSelection", true, -1, -1, QString()}),
    [](const ::testing::TestParamInfo<ListMenuCase>& info) { return std::string(info.param.name); });

TEST_F(MainSkinTest, ListFindRemovePagingAndMaximumSize) {
  List* list = FilledList("channellist", 40);
  EXPECT_EQ(list->FindItemByName(QStringLiteral("117")), 17);
  EXPECT_EQ(list->FindItemByName(QStringLiteral("nope")), -1);
  EXPECT_LE(list->ItemAt(0)->width(), 220);
  EXPECT_EQ(list->ItemAt(0)->height(), 29);
  list->SetScrollBarWidth(0);
  EXPECT_EQ(list->ScrollBarWidth(), 0);
  // Without a scroll bar an entry gets its full 220 pixels, or the width of the list if that is
  // smaller.
  EXPECT_EQ(list->ItemAt(0)->width(), std::min(220, list->width()));
  // Integer division drops the partly visible row, so a page is whole rows: a list 300 pixels high
  // would page by 10 * 29 = 290.
  const int page = list->height() / 29 * 29;
  list->PageDown();
  EXPECT_EQ(list->ScrollPos(), page);
  list->PageUp();
  EXPECT_EQ(list->ScrollPos(), 0);
  list->PageUp();
  EXPECT_EQ(list->ScrollPos(), 0);
  // Ten pages are enough to reach the end of 40 rows when at least four rows fit in the list; the
  // extra calls show that paging stops there.
  for (int i = 0; i < 10; ++i) list->PageDown();
  EXPECT_EQ(list->ScrollPos(), list->MaxScroll());
  EXPECT_EQ(list->ScrollPos() % 29, 0);
  // The content is 40 * 29 = 1160 pixels high. Scrolling at least 1160 less the list's height
  // brings the last row fully into view, so the maximum is rounded up to a whole row.
  EXPECT_GE(list->ScrollPos(), 40 * 29 - list->height());
  list->RemoveAll();
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->CurSel(), -1);
  EXPECT_EQ(list->ScrollPos(), 0);
}

// Where a list is scrolled, opened at a row or paged, the row at its top shows whole; the last
// page too, leaving space below its last row where the height is not whole rows.
struct ListScrollCase {
  const char* name;
  int height;   // pixels
  // May lie before the start or beyond the end; the list then brings it into range.
  int asked;    // scroll position asked, pixels
  int top_row;  // the row that shows whole at the top
};
std::ostream& operator<<(std::ostream& out, const ListScrollCase& c) { return out << c.name; }

class ListScrollTest : public MainSkinTest, public ::testing::WithParamInterface<ListScrollCase> {};

TEST_P(ListScrollTest, TheTopRowShowsWhole) {
  const ListScrollCase& c = GetParam();
  List* list = FilledList("firstdaylist", 30);
  list->SetScrollBarWidth(0);
  list->resize(list->width(), c.height);
  list->SetScrollPos(c.asked);
  EXPECT_EQ(list->ScrollPos(), c.top_row * 29);
  // What shows: the top row whole at the list's top, the last row whole within the list.
  const QRect top = QRect(list->ItemAt(c.top_row)->mapTo(list, QPoint(0, 0)), list->ItemAt(c.top_row)->size());
  EXPECT_EQ(top.top(), 0);
  // Measured through mapTo() because the entries move inside the list as it scrolls; their own
  // geometry does not tell what is in view.
  const QRect last = QRect(list->ItemAt(29)->mapTo(list, QPoint(0, 0)), list->ItemAt(29)->size());
  // At 304 pixels ten rows fit, so the last page starts at row 30 - 10 = 20. Only from there on
  // must row 29 be wholly visible.
  if (c.top_row >= 30 - c.height / 29) {
    EXPECT_LE(last.bottom(), list->rect().bottom());
  }
  // A resize keeps whole rows.
  list->resize(list->width(), c.height + 13);
  // The new height still holds ten whole rows, 317 or 303 pixels, but leaves a different space
  // below them.
  EXPECT_EQ(list->ScrollPos() % 29, 0);
}

// The heights are ten rows with or without 14 spare pixels. Asked for 12 * 29 + 20 = 368, the list
// is 12.7 rows down and goes to 13; 353 is 12.2 rows and goes to 12. Rows 25 and 29 are past the
// last page, so both end at row 20.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListScrollTest,
    ::testing::Values(ListScrollCase{"ARowInTheMiddle", 10 * 29 + 14, 12 * 29, 12},
                      ListScrollCase{"ARowAmongTheLastOfAHalfRowHeight", 10 * 29 + 14, 25 * 29, 20},
                      ListScrollCase{"TheLastRowOfAHalfRowHeight", 10 * 29 + 14, 29 * 29, 20},
                      ListScrollCase{"ARowAmongTheLastOfWholeRows", 10 * 29, 25 * 29, 20},
                      ListScrollCase{"HalfARowRoundsToTheNearest", 10 * 29 + 14, 12 * 29 + 20, 13},
                      ListScrollCase{"AFewPixelsRoundToTheNearest", 10 * 29 + 14, 12 * 29 + 5, 12},
                      ListScrollCase{"BeforeTheFirst", 10 * 29 + 14, -40, 0}),
    [](const ::testing::TestParamInfo<ListScrollCase>& info) { return std::string(info.param.name); });

TEST_F(MainSkinTest, KeepingTheSelectionInViewScrollsWholeRows) {
  List* list = FilledList("firstdaylist", 30);
  list->SetScrollBarWidth(0);
  list->resize(list->width(), 10 * 29 + 14);
  list->SelectItem(12, false);
  // Row 12 ends at 13 * 29 = 377 pixels and the list shows 304, so it must scroll at least 73. The
  // next whole row is at 87, which puts row 3 at the top.
  EXPECT_EQ(list->ScrollPos(), 3 * 29);
  const QRect shown = QRect(list->ItemAt(12)->mapTo(list, QPoint(0, 0)), list->ItemAt(12)->size());
  EXPECT_LE(shown.bottom(), list->rect().bottom());
}

TEST_F(MainSkinTest, MarkerIsDrawnAndCleared) {
  List* list = FilledList("channellist", 3);
  ListLabelElement* entry = list->ItemAt(0);
  const QRect marker(3, 10, 9, 9);
  // Counts the orange pixels inside the marker's square only. QRect's bottom() and right() are the
  // last pixels within it, hence the <= in both loops. The colour limits are wide enough to allow
  // for shades of the picture.
  auto orange_pixels = [&] {
    const QImage image = entry->grab().toImage();
    int count = 0;
    for (int y = marker.top(); y <= marker.bottom(); ++y) {
      for (int x = marker.left(); x <= marker.right(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 200 && c.green() > 100 && c.green() < 170 && c.blue() < 90) ++count;
      }
    }
    return count;
  };
  // With no marker the count must be zero, otherwise the text or the background would be counted
  // along with the marker below.
  EXPECT_EQ(orange_pixels(), 0);
  entry->SetMarker(QStringLiteral("frame_channel_playing_bk.png"), marker);
  EXPECT_TRUE(entry->HasMarker());
  list->RedrawItem(0);
  EXPECT_GT(orange_pixels(), 10);
  // An empty picture name removes the marker. grab() renders the entry afresh, so no RedrawItem is
  // needed before counting.
  entry->SetMarker(QString(), marker);
  EXPECT_FALSE(entry->HasMarker());
  EXPECT_EQ(orange_pixels(), 0);
}

TEST_F(MainSkinTest, ComboSelectionNotifiesTheCombo) {
  auto* combo = m_window.Find<Combo>(QStringLiteral("channeltype"));
  for (int i = 0; i < 3; ++i) combo->AddItem(QString::number(i), QStringLiteral("类型 %1").arg(i));
  ASSERT_TRUE(combo->SelectItem(1));
  ASSERT_EQ(m_seen.size(), 1u);
  EXPECT_EQ(m_seen[0].type, QStringLiteral("itemselect"));
  EXPECT_EQ(m_seen[0].sender, QStringLiteral("channeltype"));
  // The same entry again is no change.
  combo->SelectItem(1);
  EXPECT_EQ(m_seen.size(), 1u);
  // Picking from the open drop-down selects, notifies from the combo and closes it.
  combo->ShowDropDown();
  ASSERT_TRUE(combo->DropDown()->isVisible());
  ListLabelElement* entry = combo->ItemAt(2);
  QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
  EXPECT_EQ(combo->CurSel(), 2);
  // One more than before: the entry clicked in the drop-down does not report a click of its own to
  // the window, only the combo speaks.
  ASSERT_EQ(m_seen.size(), 2u);
  EXPECT_EQ(m_seen[1].type, QStringLiteral("itemselect"));
  EXPECT_EQ(m_seen[1].sender, QStringLiteral("channeltype"));
  EXPECT_FALSE(combo->DropDown()->isVisible());
}

struct DropCase {
  QSize set;
  // True for the cases that set width 0 and expect the drop-down to be as wide as the combo.
  bool control_width;  // width 0 means the control's own width
};
std::ostream& operator<<(std::ostream& out, const DropCase& c) {
  return out << "width " << c.set.width() << ", height " << c.set.height();
}

class ComboDropSizeTest : public MainSkinTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(ComboDropSizeTest, DropDownHasTheSizeAsSet) {
  auto* combo = m_window.Find<Combo>(QStringLiteral("channeltype"));
  for (int i = 0; i < 6; ++i) combo->AddItem(QString::number(i), QStringLiteral("类型 %1").arg(i));
  combo->SetDropBoxSize(GetParam().set);
  // The size is kept exactly as set, with a width of 0 staying 0. It is replaced by the combo's
  // width only for the drop-down that is shown.
  EXPECT_EQ(combo->DropBoxSize(), GetParam().set);
  combo->ShowDropDown();
  const QSize shown = combo->DropDown()->size();
  EXPECT_EQ(shown.width(), GetParam().control_width ? combo->width() : GetParam().set.width());
  // The height does not follow the six entries added: 29 shows a single row of that height, 174 is
  // six times as much, and both are taken as they are.
  EXPECT_EQ(shown.height(), GetParam().set.height());
  combo->HideDropDown();
}

INSTANTIATE_TEST_SUITE_P(Sizes, ComboDropSizeTest,
                         ::testing::Values(DropCase{{0, 29}, true}, DropCase{{0, 174}, true},
                                           DropCase{{0, 145}, true}, DropCase{{200, 90}, false}));

TEST(ControlBarSkin, SliderReportsItsNewValue) {
  SetResourcePath(kSkinDir);
  SkinnedWindow window;
  QString error;
  ASSERT_TRUE(window.LoadSkin(QStringLiteral("ControlWnd/ControlSkin.xml"), &error)) << error.toStdString();
  std::vector<Seen> seen;
  window.SetNotifyHandler([&](const Notification& n) {
    if (n.type != QLatin1String(kNotifyWindowInit)) seen.push_back({n.type, n.sender->Name(), n.wparam, n.lparam});
  });
  window.show();
  QCoreApplication::processEvents();
  auto* slider = window.Find<Slider>(QStringLiteral("SliderVol"));
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->Minimum(), 0);
  EXPECT_EQ(slider->Maximum(), 100);
  struct Press {
    double fraction;
    int value;
  };
  // Each press must change the value to be reported, so no value follows itself here, and the skin
  // must not start the slider at 0.
  for (const Press press : {Press{0.0, 0}, Press{1.0, 100}, Press{0.5, 50}}) {
    seen.clear();
    // The track begins 6 pixels from the left and ends 6 pixels from the right. In a slider 112
    // pixels wide it is 100 long, so the press for 0.5 lands at x = 56.
    const int track = slider->width() - 12;
    const QPoint at(6 + int(press.fraction * track), slider->height() / 2);
    QTest::mouseClick(slider, Qt::LeftButton, {}, at);
    ASSERT_EQ(seen.size(), 1u) << press.fraction;
    EXPECT_EQ(seen[0].type, QStringLiteral("valuechanged"));
    EXPECT_EQ(seen[0].sender, QStringLiteral("SliderVol"));
    EXPECT_EQ(seen[0].lparam, press.value);
    EXPECT_EQ(slider->Value(), press.value);
  }
  // Clicking on the current value changes nothing and says nothing.
  seen.clear();
  // The same pixel as the press for 0.5 above, where the value already is 50.
  QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(6 + (slider->width() - 12) / 2, slider->height() / 2));
  EXPECT_TRUE(seen.empty());
  slider->SetValue(500);
  // A value set from the program is held to the slider's range, here the maximum of 100.
  EXPECT_EQ(slider->Value(), 100);
}

TEST(ControlBarSkin, FixedWidthsFollowTheBar) {
  SetResourcePath(kSkinDir);
  SkinnedWindow window;
  QString error;
  ASSERT_TRUE(window.LoadSkin(QStringLiteral("ControlWnd/ControlSkin.xml"), &error));
  window.resize(800, 70);
  // Both rows get the full width of the bar first, because the blank and the controls are then
  // divided within it: 560 + 240 = 800.
  for (const char* name : {"HorInfoLayout", "HorControlPanel"}) window.FindControl(QString::fromLatin1(name))->SetFixedWidth(800);
  window.FindControl(QStringLiteral("HorBlank"))->SetFixedWidth(560);
  window.FindControl(QStringLiteral("HorControls"))->SetFixedWidth(240);
  EXPECT_EQ(window.FindControl(QStringLiteral("HorBlank"))->width(), 560);
  EXPECT_EQ(window.FindControl(QStringLiteral("HorControls"))->width(), 240);
  // The controls begin exactly where the blank ends, so the width of the blank decides how far
  // right they are.
  EXPECT_EQ(window.FindControl(QStringLiteral("HorControls"))->Pos().left(), 560);
  // A negative width is ignored.
  window.FindControl(QStringLiteral("HorBlank"))->SetFixedWidth(-40);
  EXPECT_EQ(window.FindControl(QStringLiteral("HorBlank"))->FixedWidth(), 560);
}

TEST(Layout, FixedChildrenKeepTheirSizeAndTheRestShare) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("L.xml"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("<Window size=\"300,100\"><HorizontalLayout inset=\"10,0,10,0\" childpadding=\"5\">"
             "<Label name=\"a\" width=\"50\"/><Label name=\"b\"/><Label name=\"c\" padding=\"3,4,0,0\"/>"
             "<Label name=\"hidden\" width=\"40\" visible=\"false\"/>"
             "<Label name=\"f\" float=\"true\" pos=\"7,8,27,18\"/></HorizontalLayout></Window>");
  // Closing flushes the buffered text to disk, which must happen before LoadSkin reads the file.
  file.close();
  SkinnedWindow window;
  QString error;
  ASSERT_TRUE(window.LoadSkin(path, &error)) << error.toStdString();
  // 280 inside, 50 fixed, 2 x 5 child padding, 3 padding: 217 left, 108 and 109.
  EXPECT_EQ(window.FindControl(QStringLiteral("a"))->geometry(), QRect(10, 0, 50, 100));
  // "a" takes 10 to 60, the child padding of 5 follows, and "b" starts at 65. The odd pixel of 217
  // goes to the last of the sharing children.
  EXPECT_EQ(window.FindControl(QStringLiteral("b"))->geometry(), QRect(65, 0, 108, 100));
  // "b" ends at 173; 5 of child padding and 3 of its own padding put "c" at 181, and its 109
  // pixels end at 290, the right inset. The top padding of 4 leaves a height of 96.
  EXPECT_EQ(window.FindControl(QStringLiteral("c"))->geometry(), QRect(181, 4, 109, 96));
  // A floating child has its corners in pos, so 7,8,27,18 is 20 by 10 pixels. It takes no room
  // from the others and gets no child padding.
  EXPECT_EQ(window.FindControl(QStringLiteral("f"))->geometry(), QRect(7, 8, 20, 10));
  // Showing the hidden child takes room from the shared ones.
  window.FindControl(QStringLiteral("hidden"))->SetVisible(true);
  // The shown child costs its 40 pixels and one more gap, 15 instead of 10. That leaves 172 for
  // "b" and "c", so 86 each.
  EXPECT_EQ(window.FindControl(QStringLiteral("b"))->width(), (280 - 50 - 40 - 15 - 3) / 2);
  // A control the program placed stays where it was put.
  Control* b = window.FindControl(QStringLiteral("b"));
  b->SetPos(QRect(100, 10, 30, 30));
  // The resize runs the layout again, which would move "b" if it still counted among the children
  // the layout places.
  window.resize(400, 100);
  EXPECT_EQ(b->Pos(), QRect(100, 10, 30, 30));
}

// Controls are looked up by their real type: plain widgets (as a web view or a popup brings)
// and controls of other classes in the same window are never taken for an option or a control.
TEST(TypedLookup, OptionGroupsAndFindControlSkipOtherWidgets) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("T.xml"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The label's text equals the group name and the second option sits one layout deeper. The group
  // must therefore be matched by control type and across nested layouts.
  file.write("<Window size=\"300,100\"><HorizontalLayout>"
             "<Option name=\"one\" group=\"g\" selected=\"true\"/><Label name=\"label\" text=\"g\"/>"
             "<VerticalLayout><Option name=\"two\" group=\"g\"/></VerticalLayout>"
             "</HorizontalLayout></Window>");
  file.close();
  SkinnedWindow window;
  QString error;
  ASSERT_TRUE(window.LoadSkin(path, &error)) << error.toStdString();
  // A plain widget named like a control, found before it in Qt's child order.
  auto* plain = new QWidget(window.Root());
  plain->setObjectName(QStringLiteral("two"));

  auto* one = window.Find<Option>(QStringLiteral("one"));
  auto* two = window.Find<Option>(QStringLiteral("two"));
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_NE(window.FindControl(QStringLiteral("two")), static_cast<QWidget*>(plain));
  auto* label = window.FindControl(QStringLiteral("label"));
  ASSERT_NE(label, nullptr);

  two->Selected(true);
  EXPECT_TRUE(two->IsSelected());
  EXPECT_FALSE(one->IsSelected());
  // The label was not treated as part of the group: its text is as the skin set it.
  EXPECT_EQ(label->Text(), QStringLiteral("g"));
  EXPECT_EQ(FindChildControls<Option>(&window).size(), 2);
  // A control of that name exists but is an option, so asking for a label by that name finds
  // nothing.
  EXPECT_EQ(FindChildControl<Label>(&window, QStringLiteral("two")), nullptr);
}


// --- Keyboard ---

// The ring shows where the keyboard put the focus: not on the control a window focuses as it
// activates, nor after a click; and as before when the window is activated again.
TEST_F(MainSkinTest, TheFocusRingShowsForTheKeyboardOnly) {
  m_window.activateWindow();
  // Activation arrives through the event loop, and the focus checks below depend on it, so the
  // test waits up to five seconds for it.
  ASSERT_TRUE(testing::WaitUntil([&] { return m_window.isActiveWindow(); }, 5000));
  // Gives null when nothing has the focus or when the focused widget is not a Control, which is
  // why the results are checked before use.
  auto focused = [] { return dynamic_cast<Control*>(QApplication::focusWidget()); };
  // Activated, the window gave its first control the focus, without a ring.
  Control* first = focused();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->ShowsFocusRing());

  QTest::keyClick(first, Qt::Key_Tab);
  Control* second = focused();
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second, first);
  EXPECT_TRUE(second->ShowsFocusRing());
  // Away to another window and back: the ring is still there.
  second->clearFocus();
  // The focus reason is what Qt gives when a window becomes active again. The control must then
  // bring back the ring it had, unlike the first activation, which showed none.
  second->setFocus(Qt::ActiveWindowFocusReason);
  EXPECT_TRUE(second->ShowsFocusRing());

  List* list = FilledList("channellist", 3);
  // StrongFocus accepts both click and Tab, so the same list can be focused in both ways and the
  // two results compared.
  list->setFocusPolicy(Qt::StrongFocus);
  QTest::mouseClick(list, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
  EXPECT_EQ(QApplication::focusWidget(), list);
  EXPECT_FALSE(list->ShowsFocusRing());
  // Leaves the list and comes back with the keyboard, which turns the ring on for a control that a
  // click had focused without one.
  QTest::keyClick(list, Qt::Key_Tab);
  QTest::keyClick(focused(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), list);
  EXPECT_TRUE(list->ShowsFocusRing());
}

TEST_F(MainSkinTest, KeysDoWhatClicksDo) {
  // Space and Enter on a button reached with Tab are its click.
  auto* close = m_window.Find<Button>(QStringLiteral("closebtn"));
  // TabFocus means that a mouse click does not take the focus, so clicking this button leaves the
  // keyboard where it was.
  EXPECT_EQ(close->focusPolicy(), Qt::TabFocus);
  for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(close, key);
  // A key with no meaning for a button adds nothing, so three notifications remain for the three
  // keys before it.
  QTest::keyClick(close, Qt::Key_A);
  ASSERT_EQ(m_seen.size(), 3u);
  for (const Seen& seen : m_seen) EXPECT_EQ(seen.type + seen.sender, QStringLiteral("clickclosebtn"));
  m_seen.clear();

  // Up and Down choose in a list, Enter is a click on the chosen entry.
  List* list = FilledList("channellist", 3);
  // With nothing selected, the first Down picks row 0; the next two reach row 2, and the fourth
  // has nowhere to go.
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Down);  // stays on the last
  EXPECT_EQ(list->CurSel(), 2);
  QTest::keyClick(list, Qt::Key_Up);
  // Moving through the list may report selections; they are dropped so that Enter can be checked
  // for exactly one notification, from row 1.
  m_seen.clear();
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_EQ(m_seen.size(), 1u);
  EXPECT_EQ(m_seen[0].type + m_seen[0].sender, QStringLiteral("itemclick101"));

  // Space on the drop-down opens it with its list ready for the keys.
  auto* types = m_window.Find<Combo>(QStringLiteral("channeltype"));
  types->AddItem(QStringLiteral("g1"), QStringLiteral("央视"));
  QTest::keyClick(types, Qt::Key_Space);
  EXPECT_TRUE(types->DropDown()->isVisible());
  types->HideDropDown();
}

TEST(ControlBarSkin, LeftAndRightMoveTheVolume) {
  SetResourcePath(kSkinDir);
  SkinnedWindow window;
  QString error;
  ASSERT_TRUE(window.LoadSkin(QStringLiteral("ControlWnd/ControlSkin.xml"), &error)) << error.toStdString();
  std::vector<std::intptr_t> values;
  window.SetNotifyHandler([&](const Notification& n) {
    if (n.type == QLatin1String(kNotifyValueChanged)) values.push_back(n.lparam);
  });
  auto* slider = window.Find<Slider>(QStringLiteral("SliderVol"));
  // Set from the program, the value is not reported: the list compared at the end starts with what
  // the first key caused.
  slider->SetValue(98);
  QTest::keyClick(slider, Qt::Key_Right);
  QTest::keyClick(slider, Qt::Key_Right);  // at the top: nothing to say
  QTest::keyClick(slider, Qt::Key_Left);
  // A key moves the volume by 5. 98 + 5 is held at 100, the second Right changes nothing and stays
  // silent, and Left goes from 100 to 95.
  EXPECT_EQ(values, (std::vector<std::intptr_t>{100, 95}));
}

}  // namespace
}  // namespace zelq::toolkit

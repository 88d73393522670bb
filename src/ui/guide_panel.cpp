/*
 * Shows the programme guide: what is on now, what comes next, and three days of one channel.
 * ShowList is the centre: it asks the service for a list's rows and then shows them, a "nothing"
 * notice, or a loading area with a countdown. When the countdown runs out RetryNow asks again, and
 * OnResult brings the outcome of a fetch back into ShowList or the loading area. m_rows and
 * m_shown, both indexed by GuideList, keep the rows and the entry texts last shown. A page has to
 * be selected before ShowList is called for it, because ShowList ignores a list that is not on its
 * page.
 */
#include "ui/guide_panel.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

#include "app/language_table.h"
#include "directory/guide_service.h"
#include "platform/messages.h"
#include "toolkit/button.h"
#include "toolkit/container.h"
#include "toolkit/list.h"
#include "ui/main_window_metrics.h"

namespace zelq::ui {

using toolkit::Control;
using toolkit::List;
using toolkit::TabLayout;

namespace {

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

// The control names the lists are looked up by; a name changed here has to change in the window's
// layout too.
const char* ListName(GuidePanel::GuideList list) {
  switch (list) {
    case GuidePanel::GuideList::kPlaying: return "playinglist";
    case GuidePanel::GuideList::kUpcoming: return "playlist";
    case GuidePanel::GuideList::kFirstDay: return "firstdaylist";
    case GuidePanel::GuideList::kSecondDay: return "seconddaylist";
    case GuidePanel::GuideList::kThirdDay: return "thirddaylist";
  }
  return "";
}

// Gives 0 for the playing and upcoming lists as well, so a caller that means today's list has to
// test IsDayList first.
int DayOf(GuidePanel::GuideList list) {
  return list == GuidePanel::GuideList::kSecondDay ? 1 : list == GuidePanel::GuideList::kThirdDay ? 2 : 0;
}

GuidePanel::GuideList DayList(int day) {
  return day == 1 ? GuidePanel::GuideList::kSecondDay
                  : day == 2 ? GuidePanel::GuideList::kThirdDay : GuidePanel::GuideList::kFirstDay;
}

// The row of the programme on the air at `now` (seconds since 1970): the latest start not after
// it; -1 when every programme starts later or no start reads.
int OnAirRow(const std::vector<GuideListing>& rows, std::int64_t now) {
  int on_air = -1;
  std::int64_t latest = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::optional<std::int64_t> start = ProgrammeStart(rows[i].programme);
    if (start && *start <= now && (on_air < 0 || *start >= latest)) {
      on_air = static_cast<int>(i);
      latest = *start;
    }
  }
  return on_air;
}

bool IsDayList(GuidePanel::GuideList list) {
  return list != GuidePanel::GuideList::kPlaying && list != GuidePanel::GuideList::kUpcoming;
}

}  // namespace

GuidePanel::GuidePanel(toolkit::SkinnedWindow& window, const LanguageTable& language, Options options)
    : m_window(window), m_language(language), m_options(options), m_count_down(options.count_down_from) {
  for (GuideList list : {GuideList::kUpcoming, GuideList::kFirstDay, GuideList::kSecondDay, GuideList::kThirdDay}) {
    if (List* control = ListControl(list)) control->setFocusPolicy(Qt::StrongFocus);
  }
}

// The timer belongs to the window, which would go on ticking for a panel that is gone.
GuidePanel::~GuidePanel() { m_window.KillTimer(kCountDownTimerId); }

// Looked up by name at each call; null when the window has no such list, which callers have to
// test.
List* GuidePanel::ListControl(GuideList list) const { return m_window.Find<List>(QString::fromLatin1(ListName(list))); }

void GuidePanel::SetShown(const char* name, bool shown) {
  if (Control* control = m_window.FindControl(QString::fromLatin1(name))) control->SetVisible(shown);
}

// Pages of "guidetab": 0 holds the day lists, 1 the playing list, 2 the upcoming list. A day list
// is tested against "tvswitch" alone, whatever page "guidetab" shows.
bool GuidePanel::OnItsPage(GuideList list) const {
  if (IsDayList(list)) {
    const auto* days = m_window.Find<TabLayout>(QStringLiteral("tvswitch"));
    return days != nullptr && days->CurSel() == DayOf(list);
  }
  const auto* tab = m_window.Find<TabLayout>(QStringLiteral("guidetab"));
  return tab != nullptr && tab->CurSel() == (list == GuideList::kPlaying ? 1 : 2);
}

// Finds the programme behind a list entry by its position in the list that owns it. The playing
// list is not among those searched, so its entries give nullopt, as does a control that is no list
// entry.
std::optional<GuideListing> GuidePanel::ProgrammeOf(const Control* entry) const {
  const auto* element = dynamic_cast<const toolkit::ListLabelElement*>(entry);
  const List* owner = element != nullptr ? element->OwnerList() : nullptr;
  if (owner == nullptr) return std::nullopt;
  for (GuideList list : {GuideList::kUpcoming, GuideList::kFirstDay, GuideList::kSecondDay, GuideList::kThirdDay}) {
    if (ListControl(list) != owner) continue;
    const auto& rows = m_rows[static_cast<size_t>(list)];
    const int index = element->Index();
    // The entries are built from the rows one for one; a list emptied by hand holds none.
    if (index < 0 || index >= owner->Count() || static_cast<size_t>(index) >= rows.size()) return std::nullopt;
    return rows[static_cast<size_t>(index)];
  }
  return std::nullopt;
}

// Without a "guidetab" the playing list counts as current; without a "tvswitch" the first day
// does.
GuidePanel::GuideList GuidePanel::CurrentList() const {
  const auto* tab = m_window.Find<TabLayout>(QStringLiteral("guidetab"));
  const int page = tab != nullptr ? tab->CurSel() : 1;
  if (page == 1) return GuideList::kPlaying;
  if (page == 2) return GuideList::kUpcoming;
  const auto* days = m_window.Find<TabLayout>(QStringLiteral("tvswitch"));
  return DayList(days != nullptr ? days->CurSel() : 0);
}

// Three outcomes: rows are shown, kNothing empties the list and shows the notice, and anything
// else, kRows with no rows included, leads to the loading area. no_fetch is handed to the service
// as it is.
void GuidePanel::ShowList(GuideList list, bool no_fetch) {
  if (m_service == nullptr || !OnItsPage(list)) return;
  if (m_picture) m_picture->hide();
  std::vector<GuideListing> rows;
  int result = GuideService::kNothing;
  switch (list) {
    case GuideList::kPlaying: result = m_service->CurrentProgrammes(rows, no_fetch); break;
    case GuideList::kUpcoming: result = m_service->UpcomingProgrammes(rows, no_fetch); break;
    default: result = m_service->DayProgrammes(DayOf(list), m_guide_channel_id, rows, no_fetch); break;
  }
  List* control = ListControl(list);
  // The entries last built for this list. The control's count is compared as well, since the
  // control can be emptied without this record knowing: 40 remembered pairs against 0 entries
  // means a rebuild.
  auto& shown = m_shown[static_cast<size_t>(list)];
  if (result == GuideService::kRows && !rows.empty()) {
    if (control != nullptr) {
      std::vector<std::pair<QString, QString>> entries;
      entries.reserve(rows.size());
      for (const GuideListing& row : rows) {
        if (IsDayList(list)) {
          // A day list belongs to a single channel, so its entries carry no channel id or name;
          // the other lists use the id as the entry's name.
          entries.emplace_back(QString(), Q(row.programme.start_time) + QLatin1Char(' ') + Q(row.programme.title));
        } else {
          entries.emplace_back(Q(row.channel_id), Q(row.channel_name) + QLatin1Char(' ') + Q(row.programme.start_time) +
                                                      QLatin1Char(' ') + Q(row.programme.title));
        }
      }
      // Building a thousand entries takes tens of milliseconds; the same rows again (a page
      // switch, a repeated query) keep the entries, and the playing mark on them, as they are.
      if (entries != shown || control->Count() != static_cast<int>(entries.size())) {
        control->RemoveAll();
        const QSize item(kListItemWidth, kListItemHeight);
        for (const auto& [name, text] : entries) control->AddItem(name, text, item);
        shown = std::move(entries);
        // Today's list opens at the programme on the air, not at midnight.
        if (IsDayList(list) && DayOf(list) == 0) {
          std::tm local = m_service->LocalNow();
          const int on_air = OnAirRow(rows, static_cast<std::int64_t>(std::mktime(&local)));
          // Row 12 scrolls by twelve item heights; -1, when nothing has started yet, becomes 0 and
          // opens the list at its top.
          control->SetScrollPos(std::max(on_air, 0) * control->ItemHeight());
        }
      }
      control->SetVisible(true);
      // Stored even when the entries were kept, so that ProgrammeOf answers from the newest rows.
      // It comes last because the move empties `rows`, which OnAirRow still reads above.
      m_rows[static_cast<size_t>(list)] = std::move(rows);
    }
    StopCountDown();
    SetShown("noticeload", false);
    SetShown("nonoticelist", false);
    return;
  }
  if (result == GuideService::kNothing) {
    SetShown("nonoticelist", true);
    SetShown("noticeload", false);
    StopCountDown();
    // The control, its record and its rows are emptied together; ProgrammeOf and the comparison
    // above rely on the three agreeing.
    if (control != nullptr) control->RemoveAll();
    shown.clear();
    m_rows[static_cast<size_t>(list)].clear();
    Relayout();
    return;
  }
  // The entries, record and rows stay as they are while the list is hidden, so the same rows
  // arriving later only need the list shown again.
  ShowLoadingArea(list);
}

// Puts the countdown in the place of the list. Does not test the page, so callers decide whether
// the list concerns the viewer now.
void GuidePanel::ShowLoadingArea(GuideList list) {
  if (List* control = ListControl(list)) control->SetVisible(false);
  if (list == GuideList::kSecondDay || list == GuideList::kThirdDay) SetShown("nonoticelist", false);
  SetShown("noticeload", true);
  m_window.SetTimer(kCountDownTimerId, m_options.tick_interval_ms);
  m_count_down = m_options.count_down_from;
  // The first tick is made by hand, so the label has its number at once and not one interval
  // later. count_down_from has to be above zero, or this call would go straight to RetryNow.
  OnCountDownTick();
  PlaceAt(BoxOver(list));
}

void GuidePanel::StopCountDown() { m_window.KillTimer(kCountDownTimerId); }

// From 3 the label shows 3 at once, then 2 and 1 on the next two ticks, and the third tick finds 0
// and retries. An empty text leaves the label as it was, but the count still falls.
void GuidePanel::OnCountDownTick() {
  if (m_count_down <= 0) {
    RetryNow();
    return;
  }
  const std::u16string text = m_language.LoadTimerText(m_count_down);
  --m_count_down;
  if (!text.empty()) {
    if (Control* label = m_window.FindControl(QStringLiteral("noticeloadtime"))) label->SetText(Q(text));
  }
}

void GuidePanel::RetryNow() {
  ShowList(CurrentList(), false);
  // Whatever that gave, the animation says a fetch is on its way; the next show hides it.
  const QRect box = BoxOver(CurrentList());
  SetShown("noticeload", false);
  // ShowList may just have started a new countdown. It is stopped here, so the next attempt comes
  // from OnResult or another show, not from the timer.
  StopCountDown();
  if (m_picture && !box.isNull()) {
    PlaceAt(box);  // the picture's place is the centre of the box
    m_picture->show();
    m_picture->raise();
  }
}

void GuidePanel::OnResult(unsigned message, bool fetched) {
  if (message < kMsgGuideDayFetchedFirst || message > kMsgGuideDayFetchedLast) return;
  // The day messages follow one another in day order: two past kMsgGuideFirstDayFetched is day 2,
  // the third day's list.
  const GuideList list = message == kMsgGuideCurrentFetched   ? GuideList::kPlaying
                         : message == kMsgGuideUpcomingFetched ? GuideList::kUpcoming
                                                               : DayList(static_cast<int>(message - kMsgGuideFirstDayFetched));
  if (fetched) {
    // Rows for a page the viewer has left are dropped by ShowList's own page test; they are asked
    // for again when that page is shown.
    ShowList(list, false);
    return;
  }
  // A failed "running now" fetch matters only while its page shows; the others bring their
  // loading area back whatever the page.
  if (list == GuideList::kPlaying && !OnItsPage(list)) return;
  if (m_picture) m_picture->hide();
  ShowLoadingArea(list);
}

// Handles a click on one of the five guide options; for another name it changes nothing and
// returns false, so the caller can try elsewhere.
bool GuidePanel::SelectPage(const QString& option_name) {
  auto* tab = m_window.Find<TabLayout>(QStringLiteral("guidetab"));
  auto* days = m_window.Find<TabLayout>(QStringLiteral("tvswitch"));
  GuideList list;
  if (option_name == QLatin1String("guideplaying")) {
    if (tab) tab->SelectItem(1);
    list = GuideList::kPlaying;
  } else if (option_name == QLatin1String("guideplay")) {
    if (tab) tab->SelectItem(2);
    list = GuideList::kUpcoming;
  } else if (option_name == QLatin1String("guidefirstday") || option_name == QLatin1String("guidesecondday") ||
             option_name == QLatin1String("guidethirdday")) {
    const int day = option_name == QLatin1String("guidefirstday") ? 0 : option_name == QLatin1String("guidesecondday") ? 1 : 2;
    if (days) days->SelectItem(day);
    list = DayList(day);
  } else {
    return false;
  }
  // Has to follow SelectItem: before it, the list would not be on its page and ShowList would
  // return at once.
  ShowList(list, true);
  Relayout();
  return true;
}

void GuidePanel::ShowChannelGuide(const std::u16string& channel_id, const QString& channel_name) {
  auto* tab = m_window.Find<TabLayout>(QStringLiteral("guidetab"));
  if (tab == nullptr) return;
  for (const char* name : {"guideplaying", "guideplay"}) {
    // These two options stand for pages 1 and 2; the channel's own guide is page 0, so neither may
    // stay selected.
    if (auto* option = m_window.Find<toolkit::Option>(QString::fromLatin1(name))) option->Selected(false, false);
  }
  if (Control* label = m_window.FindControl(QStringLiteral("channelname"))) {
    label->SetText(channel_name);
    label->SetToolTip(channel_name);
  }
  // Set before ShowList, which passes this id to the service for the day lists.
  m_guide_channel_id = channel_id;
  tab->SelectItem(0);
  ShowList(CurrentList(), false);
  Relayout();
}

// Moves the guide along when the playing channel changes. With the guide on A, a change from A to
// B takes it to B; with the guide on C it stays on C. A guide that has no channel yet follows as
// well.
void GuidePanel::FollowPlaying(const std::u16string& before, const std::u16string& channel_id,
                               const QString& channel_name) {
  // A guide the viewer chose for a channel that was not playing stays where it is.
  if (!m_guide_channel_id.empty() && m_guide_channel_id != before) return;
  if (m_guide_channel_id == channel_id) return;
  if (Control* label = m_window.FindControl(QStringLiteral("channelname"))) {
    label->SetText(channel_name);
    label->SetToolTip(channel_name);
  }
  m_guide_channel_id = channel_id;
  auto* tab = m_window.Find<TabLayout>(QStringLiteral("guidetab"));
  // On another page only the label and the id change; the day lists keep what they hold.
  if (tab == nullptr || tab->CurSel() != 0) return;
  ShowList(CurrentList(), false);
  Relayout();
}

// The loading area's rectangle, centred on the list: a list 100 wider than the area leaves 50 on
// each side. Null when the list does not exist, which PlaceAt takes as nothing to place.
QRect GuidePanel::BoxOver(GuideList list) const {
  const List* control = ListControl(list);
  if (control == nullptr) return {};
  QWidget* top = m_window.window();
  // In window coordinates, as SetPos takes them. A list hidden before its page was ever laid out
  // has no place of its own yet: it gets the place its page gives it, the page's rectangle less
  // the list's padding.
  QRect over(control->mapTo(top, QPoint(0, 0)), control->size());
  const QWidget* page = control->parentWidget();
  // isHidden tells of the list itself being hidden, not of an ancestor that is out of sight.
  if (page != nullptr && (control->size().isEmpty() || control->isHidden())) {
    const QRect inner = page->rect().marginsRemoved(control->Padding());
    over = QRect(page->mapTo(top, inner.topLeft()), inner.size());
  }
  return QRect(over.left() + (over.width() - kLoadingAreaWidth) / 2, over.top() + (over.height() - kLoadingAreaHeight) / 2,
               kLoadingAreaWidth, kLoadingAreaHeight);
}

// Places the loading area, the notice and the picture from one box in window coordinates. A box at
// (200, 100) puts the notice at (200, 139) and the picture at (170, 139).
void GuidePanel::PlaceAt(const QRect& box) {
  if (box.isNull()) return;
  if (Control* load = m_window.FindControl(QStringLiteral("noticeload"))) load->SetPos(box);
  if (Control* notice = m_window.FindControl(QStringLiteral("nonoticelist"))) {
    notice->SetPos(QRect(box.left(), box.top() + 39, 130, 20));
  }
  if (m_picture) {
    QPoint at(box.left() - 30, box.top() + 39);
    if (QWidget* parent = m_picture->parentWidget(); parent != nullptr && parent != m_window.window()) {
      // setGeometry counts from the picture's parent, so the point is converted when that is not
      // the window itself. mapFrom requires the parent to lie inside the window.
      at = parent->mapFrom(m_window.window(), at);
    }
    m_picture->setGeometry(QRect(at, QSize(kPictureWidth, kPictureHeight)));
  }
}

// To be called after the window's layout changes, since the three are placed by hand and do not
// move with the list.
void GuidePanel::Relayout() { PlaceAt(BoxOver(CurrentList())); }

}  // namespace zelq::ui

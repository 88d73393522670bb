/*
 * Fills the channel type drop-down and the channel list from the loaded directory, starts channels
 * in the player and moves the marks that show which one plays. Fill picks one of three displays:
 * the note about a missing server, the retry area, or the lists. From the retry area, timer ticks
 * run down to ReloadNow, and the end of the reload leads through OnReloadFinished back to Fill,
 * which starts a new count-down if the directory is still not loaded. The current channel is kept
 * as an id and its mark as a row number, so a refilled list finds the row again from the id.
 */
#include "ui/channel_browser.h"

#include <algorithm>
#include <utility>

#include "player/start_channel.h"
#include "toolkit/combo.h"
#include "toolkit/list.h"
#include "ui/main_window_metrics.h"

namespace zelq::ui {
namespace {

using toolkit::Combo;
using toolkit::Control;
using toolkit::List;
using toolkit::ListLabelElement;

// The drop-down shows at most this many entries before it scrolls.
constexpr int kMaxDropDownEntries = 5;
// Favourites the directory no longer has.
const QColor kAwayTextColor{0x5a, 0x62, 0x70};
// The type id that stands for "no type selected": every channel.
constexpr char16_t kAllTypes[] = u"-1";

// Marker rectangles are kept as edges (right and bottom exclusive), the way the skin gives
// rectangles; QRect wants a size.
QRect FromEdges(int left, int top, int right, int bottom) { return QRect(left, top, right - left, bottom - top); }

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

// The entry's name holds the id of the channel and its text holds what the viewer reads.
// Selections are turned back into channels through the name, so it must stay the exact id.
ListLabelElement* AddEntry(List& list, const std::u16string& name, const std::u16string& text) {
  return list.AddItem(Q(name), Q(text), QSize(kListItemWidth, kListItemHeight));
}

}  // namespace

// With exclusive edges the width is 12 - 3 = 9 and the height 19 - 10 = 9. QRect::right() of the
// result is 11, not 12.
QRect ChannelBrowser::ChannelMarkRect() { return FromEdges(3, 10, 12, 19); }
QRect ChannelBrowser::PlayingMarkRect() { return FromEdges(3, 8, 10, 15); }

// The accessible text for the playing entry is looked up once here, so a later change in the
// language table does not reach it.
ChannelBrowser::ChannelBrowser(toolkit::SkinnedWindow& window, const LanguageTable& language, Options options)
    : m_window(window),
      m_language(language),
      m_options(options),
      m_playing_text(Q(language.Lookup(language_key::kAccPlaying))),
      m_count_down(options.count_down_from) {}

ChannelBrowser::~ChannelBrowser() { m_window.KillTimer(kCountDownTimerId); }

// Only the pointer is stored. What the lists show changes with the next Fill.
void ChannelBrowser::SetDirectory(ChannelDirectory* directory) { m_directory = directory; }
void ChannelBrowser::SetPlayer(PlayerControl* player) { m_player = player; }
void ChannelBrowser::SetStats(StatsRecorder* stats) { m_stats = stats; }
void ChannelBrowser::SetFavourites(Favourites* favourites) { m_favourites = favourites; }
void ChannelBrowser::SetLoadingPicture(QWidget* picture) { m_picture = picture; }
void ChannelBrowser::SetReloadedHook(std::function<void()> hook) { m_reloaded_hook = std::move(hook); }
void ChannelBrowser::SetPlayedHook(std::function<void(const std::u16string&)> hook) {
  m_played_hook = std::move(hook);
}

void ChannelBrowser::SetChangedHook(ChangedHook hook) { m_changed_hook = std::move(hook); }

void ChannelBrowser::Fill() {
  // The picture belongs to a running reload, and each path below replaces it with another display.
  ShowPicture(false);
  auto* types = m_window.Find<Combo>(QStringLiteral("channeltype"));
  if (!m_no_server_text.isEmpty()) {
    // Without types to offer, the drop-down keeps the height of a single row.
    if (types) types->SetDropBoxSize(QSize(0, kListItemHeight));
    ShowNoServerNote();
    return;
  }
  SetControlVisible("listnote", false);
  if (!m_directory || !m_directory->Loaded()) {
    if (types) types->SetDropBoxSize(QSize(0, kListItemHeight));
    ShowRetryArea();
    return;
  }
  // A count-down still running would reload over the lists.
  m_window.KillTimer(kCountDownTimerId);
  SetControlVisible("listlayout", true);
  if (types) {
    // A fill after a reload starts over; entries of an earlier fill are not kept twice.
    types->RemoveAll();
    // The entries are gone by now, so FillTypes has no selection to restore and the channel list
    // below starts with every channel.
    FillTypes();
  }
  // This must come after FillTypes, since the selected type decides which channels are listed.
  FillChannelList();
  SetControlVisible("listload", false);
}

void ChannelBrowser::FillTypes() {
  auto* types = m_window.Find<Combo>(QStringLiteral("channeltype"));
  if (!types || !m_directory) return;
  const ListLabelElement* selected = types->SelectedItem();
  // The name is copied before RemoveAll because the entries are made anew. An index would not do
  // either: the favourites' entry coming or going shifts the groups by one.
  const QString selected_name = selected ? selected->Name() : QString();
  types->RemoveAll();
  const std::vector<GroupRef> groups = m_directory->Groups();
  if (m_favourites && !m_favourites->Empty()) {
    types->AddItem(Q(kFavouritesType), Q(m_language.Lookup(language_key::kFavouritesType)), QSize(kListItemWidth, kListItemHeight));
  }
  for (const GroupRef& group : groups) types->AddItem(Q(group->id), Q(group->name), QSize(kListItemWidth, kListItemHeight));
  // The count includes the favourites' entry. Three groups plus favourites make n = 4 and a height
  // of five rows; with n = 6 the height is five rows and the rest scrolls.
  const int n = types->Count();
  types->SetDropBoxSize(QSize(0, kListItemHeight * (n <= kMaxDropDownEntries ? n + 1 : kMaxDropDownEntries)));
  // The false keeps the window from refilling the channel list in answer. Callers that need a new
  // list fill it themselves.
  if (!selected_name.isEmpty()) types->SelectItem(types->FindItemByName(selected_name), false);
}

// The favourites' entry, when there is one, stands at index 0 and pushes the first group to index
// 1.
int ChannelBrowser::FirstDirectoryType() const {
  const auto* types = m_window.Find<Combo>(QStringLiteral("channeltype"));
  const ListLabelElement* first = types ? types->ItemAt(0) : nullptr;
  return first && first->Name() == Q(kFavouritesType) ? 1 : 0;
}

void ChannelBrowser::ShowFavourites() {
  std::vector<ChannelRef> channels;
  std::vector<std::u16string> away;
  for (const Favourites::Entry& favourite : m_favourites->Entries()) {
    ChannelRef channel = m_directory ? m_directory->FindChannel(favourite.id) : nullptr;
    if (!channel) {
      // Away from the directory: listed under the name it had, until it comes back.
      auto entry = std::make_shared<ChannelEntry>();
      entry->id = favourite.id;
      entry->name = favourite.name;
      channel = std::move(entry);
      away.push_back(favourite.id);
    }
    channels.push_back(std::move(channel));
  }
  ShowChannels(channels, away);
}

// The favourites are changed first, then the display is brought in line: the drop-down if its
// first entry comes or goes, then either the whole favourites' list or just the stars of the rows
// shown.
bool ChannelBrowser::ToggleFavourite(const std::u16string& channel_id) {
  if (!m_favourites || channel_id.empty()) return false;
  std::u16string name;
  if (const ChannelRef channel = m_directory ? m_directory->FindChannel(channel_id) : nullptr) {
    name = channel->name;
  } else if (!m_favourites->Contains(channel_id)) {
    return false;  // only a favourite may be away from the directory
  }
  // Compared with the state after the toggle, this tells whether the first favourite was added or
  // the last one removed. Only then does the drop-down need rebuilding.
  const bool had_any = !m_favourites->Empty();
  const bool starred = m_favourites->Toggle(channel_id, name);
  auto* types = m_window.Find<Combo>(QStringLiteral("channeltype"));
  // Read before FillTypes rebuilds the drop-down, because afterwards the favourites' entry may no
  // longer be there to be selected.
  const bool showing_favourites = types && types->SelectedItem() && types->SelectedItem()->Name() == Q(kFavouritesType);
  if (had_any != !m_favourites->Empty()) FillTypes();
  if (showing_favourites) {
    // The last favourite gone takes its entry with it: every channel is listed then.
    if (m_favourites->Empty() && types) types->SelectItem(-1, false);
    FillChannelList();
    return true;
  }
  // In any other list the same rows stay, so the stars are changed in place and the playing mark
  // and its row number remain valid.
  if (auto* list = m_window.Find<List>(QStringLiteral("channellist"))) {
    for (int i = 0; i < list->Count(); ++i) {
      if (list->ItemAt(i)->Name() == Q(channel_id)) list->ItemAt(i)->SetStarred(starred);
    }
  }
  return true;
}

bool ChannelBrowser::ToggleSelectedFavourite() {
  const auto* list = m_window.Find<List>(QStringLiteral("channellist"));
  const ListLabelElement* selected = list ? list->SelectedItem() : nullptr;
  // With nothing selected and no current channel the id is empty, and ToggleFavourite returns
  // false.
  return ToggleFavourite(selected ? selected->Name().toStdU16String() : m_current_channel_id);
}

void ChannelBrowser::FillChannelList() {
  // This value stays when the drop-down is missing or has no selection, so every channel is
  // listed.
  std::u16string type_id = kAllTypes;
  if (auto* types = m_window.Find<Combo>(QStringLiteral("channeltype"))) {
    if (const ListLabelElement* selected = types->SelectedItem()) {
      type_id = selected->Name().toStdU16String();
      types->SetToolTip(selected->Text());
    }
  }
  // Without a directory even the favourites are not listed.
  if (!m_directory) {
    ShowChannels({});
    return;
  }
  if (type_id == kFavouritesType && m_favourites) {
    ShowFavourites();
    return;
  }
  ShowChannels(type_id == kAllTypes ? m_directory->AllChannels() : m_directory->ChannelsOfGroup(type_id));
}

// Rebuilds the list from nothing and finds the playing row again by id, so callers need not save
// or restore the mark.
void ChannelBrowser::ShowChannels(const std::vector<ChannelRef>& channels, const std::vector<std::u16string>& away) {
  auto* list = m_window.Find<List>(QStringLiteral("channellist"));
  if (!list) return;
  list->RemoveAll();
  // Stars are switched on by the presence of the favourites object, even while it holds no
  // favourite.
  list->SetStars(m_favourites != nullptr);
  // The entries are new: an index of the old ones means nothing now.
  m_marked_channel_entry = -1;
  for (const ChannelRef& channel : channels) {
    ListLabelElement* entry = AddEntry(*list, channel->id, channel->name);
    if (m_favourites) entry->SetStarred(m_favourites->Contains(channel->id));
    if (!away.empty() && std::find(away.begin(), away.end(), channel->id) != away.end()) {
      entry->SetTextColor(kAwayTextColor);
    }
    // Only the first matching row is marked, since a single row number is remembered. The test for
    // an empty id keeps a row without an id from being marked while nothing is current.
    if (!m_current_channel_id.empty() && channel->id == m_current_channel_id && m_marked_channel_entry < 0) {
      entry->SetMarker(QString::fromLatin1(kChannelMarkImage), ChannelMarkRect());
      entry->setAccessibleDescription(m_playing_text);
      m_marked_channel_entry = entry->Index();
    }
  }
}

// The id is checked before anything is changed, so a failed call leaves the player, the history
// and the statistics as they were. The current channel and the marks are the caller's task.
bool ChannelBrowser::PlayChannel(const std::u16string& channel_id) {
  if (!m_directory) return false;
  const ChannelRef channel = m_directory->FindChannel(channel_id);
  if (!channel) return false;
  const bool changed = channel_id != m_last_played_id;
  // The exchange stores the new id and hands back the old one. Playing A, then B, leaves last = B
  // and previous = A; playing B again changes neither, and returning to A makes previous = B.
  if (changed) m_previous_played_id = std::exchange(m_last_played_id, channel_id);
  if (m_player) StartChannel(*m_player, channel->address, channel->name);
  if (changed && m_changed_hook) m_changed_hook(m_previous_played_id, channel->id, channel->name);
  // A restart of the same channel is recorded too, unlike the changed hook, which needs a
  // different id. A channel without a group is recorded with an empty group id and name.
  if (m_stats) {
    const GroupRef group = m_directory->FindGroupOfChannel(channel_id);
    m_stats->RecordChannelStart(true, channel->id, channel->name, group ? group->id : std::u16string(),
                                group ? group->name : std::u16string(), 0);
  }
  return true;
}

void ChannelBrowser::PlaySelected() {
  auto* list = m_window.Find<List>(QStringLiteral("channellist"));
  const ListLabelElement* selected = list ? list->SelectedItem() : nullptr;
  if (!selected) return;
  const std::u16string id = selected->Name().toStdU16String();
  // A playing channel is not restarted by the play button.
  if (id == m_current_channel_id) return;
  // The old mark goes first, because MarkChannelEntry overwrites the row number needed to find it.
  ClearChannelMark();
  m_current_channel_id = id;
  MarkChannelEntry(selected->Index());
  PlayChannel(id);
}

void ChannelBrowser::PlayFromChannelList() {
  auto* list = m_window.Find<List>(QStringLiteral("channellist"));
  const ListLabelElement* selected = list ? list->SelectedItem() : nullptr;
  if (!selected) {
    ClearChannelMark();
    return;
  }
  // The row number is taken now, so the entry itself is not needed after PlayCurrent has run the
  // hooks.
  const int index = selected->Index();
  m_current_channel_id = selected->Name().toStdU16String();
  // Also for the current channel: a double-click restarts it. The engine is asked first; the
  // marks are drawn while it opens the stream.
  PlayCurrent();
  ClearChannelMark();
  MarkChannelEntry(index);
}

// Plays whatever m_current_channel_id names, so the caller sets that first. The played hook runs
// only after PlayChannel has accepted the id.
bool ChannelBrowser::PlayCurrent() {
  if (m_current_channel_id.empty()) return false;
  if (!PlayChannel(m_current_channel_id)) return false;
  if (auto* playing = m_window.Find<List>(QStringLiteral("playinglist"))) {
    const int index = playing->FindItemByName(Q(m_current_channel_id));
    if (index >= 0) {
      ClearPlayingMark();
      MarkPlayingEntry(index);
    }
  }
  if (m_played_hook) m_played_hook(m_current_channel_id);
  return true;
}

std::u16string ChannelBrowser::CurrentChannelName() const {
  const ChannelRef channel = m_directory && !m_current_channel_id.empty() ? m_directory->FindChannel(m_current_channel_id) : nullptr;
  return channel ? channel->name : std::u16string();
}

int ChannelBrowser::ChannelCount() const {
  const auto* list = m_window.Find<List>(QStringLiteral("channellist"));
  return list ? list->Count() : 0;
}

int ChannelBrowser::EntryAfter(int step) const {
  const auto* list = m_window.Find<List>(QStringLiteral("channellist"));
  const int count = list ? list->Count() : 0;
  if (count == 0) return -1;
  // The marked row comes before the selected one, so stepping continues from the current channel
  // even after the viewer has selected another row.
  int from = m_marked_channel_entry >= 0 ? m_marked_channel_entry : list->CurSel();
  // Nothing to start from: Down lands on the first entry, Up on the last.
  if (from < 0) from = step > 0 ? -1 : count;
  // The remainder in C++ can be negative, hence the added count. With five entries, Up from row 0
  // gives -1, then -1 + 5 = 4; Down from row 4 gives 5, which wraps to 0.
  return ((from + step) % count + count) % count;
}

bool ChannelBrowser::MarkEntryAsCurrent(int index) {
  auto* list = m_window.Find<List>(QStringLiteral("channellist"));
  const ListLabelElement* entry = list ? list->ItemAt(index) : nullptr;
  if (!entry) return false;
  ClearChannelMark();
  list->SelectItem(index, false);  // also scrolls it into view
  MarkChannelEntry(index);
  m_current_channel_id = entry->Name().toStdU16String();
  return true;
}

// The id is not checked against the directory. It becomes current even when no row shows it.
void ChannelBrowser::MarkChannelAsCurrent(const std::u16string& channel_id) {
  auto* list = m_window.Find<List>(QStringLiteral("channellist"));
  const int index = list ? list->FindItemByName(Q(channel_id)) : -1;
  if (index >= 0) {
    MarkEntryAsCurrent(index);
    return;
  }
  ClearChannelMark();
  // Reset only after ClearChannelMark has used it. A stale number would make EntryAfter step from
  // the row of the former channel.
  m_marked_channel_entry = -1;
  m_current_channel_id = channel_id;
}

void ChannelBrowser::PlayFromProgrammeList() {
  ClearPlayingMark();
  auto* playing = m_window.Find<List>(QStringLiteral("playinglist"));
  const ListLabelElement* selected = playing ? playing->SelectedItem() : nullptr;
  if (!selected) return;
  // The entry is marked before its channel is tried, so the mark stays here even if the directory
  // lacks that channel.
  MarkPlayingEntry(selected->Index());
  const std::u16string id = selected->Name().toStdU16String();
  // The channel list changes to the first type. It is filled here, before the current channel
  // changes, so the old channel keeps its mark if listed; the combo is told not to notify, or
  // the window would fill it a second time.
  if (auto* types = m_window.Find<Combo>(QStringLiteral("channeltype")); types && types->Count() > 0) {
    const int before = types->CurSel();
    const int first = FirstDirectoryType();
    types->SelectItem(first, false);
    // When the first type was selected already, the rows are right as they are and a refill would
    // only lose the selection and the scroll position.
    if (before != first) FillChannelList();
  }
  m_current_channel_id = id;
  if (m_current_channel_id.empty()) return;
  if (!PlayChannel(m_current_channel_id)) return;
  if (auto* list = m_window.Find<List>(QStringLiteral("channellist"))) {
    // Searched only now, since the refill above may have given the channel another row.
    const int index = list->FindItemByName(Q(m_current_channel_id));
    if (index >= 0) {
      ClearChannelMark();
      MarkChannelEntry(index);
    }
  }
}

bool ChannelBrowser::PlayAndMark(const std::u16string& channel_id) {
  // Tested up front because MarkChannelAsCurrent accepts unknown ids and would already have moved
  // the current channel before PlayCurrent failed.
  if (!m_directory || !m_directory->FindChannel(channel_id)) return false;
  MarkChannelAsCurrent(channel_id);
  return PlayCurrent();
}

void ChannelBrowser::ShowRetryArea() {
  SetControlVisible("listlayout", false);
  SetControlVisible("listload", true);
  // The timer starts before the first tick below. With a starting value of 0 that tick reloads at
  // once and kills the timer, which would otherwise be left running.
  m_window.SetTimer(kCountDownTimerId, m_options.tick_interval_ms);
  m_count_down = m_options.count_down_from;
  // The first value is shown at once instead of one interval later. Starting from 10, this call
  // shows 10, nine timer ticks show 9 down to 1, and the tenth reloads.
  OnCountDownTick();
  Relayout();
}

void ChannelBrowser::ShowNoServerNote() {
  // Counting down to a request that cannot be made would say nothing; this says what to mend.
  m_window.KillTimer(kCountDownTimerId);
  SetControlVisible("listlayout", false);
  SetControlVisible("listload", false);
  if (Control* note = m_window.FindControl(QStringLiteral("listnote"))) {
    note->SetText(m_no_server_text);
    note->SetToolTip(m_no_server_text);
    note->SetVisible(true);
  }
  // Relayout places the note only when it is not hidden, so this follows SetVisible.
  Relayout();
}

void ChannelBrowser::OnCountDownTick() {
  if (m_count_down <= 0) {
    ReloadNow();
    return;
  }
  const std::u16string text = m_language.LoadTimerText(m_count_down);
  // Counted down before the text is tested, so a language without this text still reaches the
  // reload.
  --m_count_down;
  if (text.empty()) return;
  if (Control* label = m_window.FindControl(QStringLiteral("listloadtime"))) label->SetText(Q(text));
}

void ChannelBrowser::ReloadNow() {
  if (!m_no_server_text.isEmpty()) return;
  if (!m_directory) {
    if (m_directory_coming) {
      // The start's request is still under way: its answer is what a reload would fetch.
      SetControlVisible("listload", false);
      m_window.KillTimer(kCountDownTimerId);
      PlacePicture(RetryAreaRect());
      ShowPicture(true);
      return;
    }
    // Nothing to reload from: count down again.
    m_count_down = m_options.count_down_from;
    // The timer is left alone, so when a tick led here the next one shows the starting value
    // again.
    return;
  }
  // False only while a reload still runs; that one posts 1725 all the same.
  m_directory->Reload();
  SetControlVisible("listload", false);
  m_window.KillTimer(kCountDownTimerId);
  PlacePicture(RetryAreaRect());
  ShowPicture(true);
}

void ChannelBrowser::OnReloadFinished() {
  if (m_reloaded_hook) m_reloaded_hook();
  // Fill comes after the hook, so that whatever the hook renews is in place when the lists appear.
  Fill();
}

void ChannelBrowser::PageUp() {
  if (auto* list = m_window.Find<List>(QStringLiteral("channellist"))) list->PageUp();
}

void ChannelBrowser::PageDown() {
  if (auto* list = m_window.Find<List>(QStringLiteral("channellist"))) list->PageDown();
}

// Can be called in any display state: the retry area and the picture are placed even while hidden,
// so they are in the right spot when shown.
void ChannelBrowser::Relayout() {
  Control* note = m_window.FindControl(QStringLiteral("listnote"));
  const Control* body = m_window.FindControl(QStringLiteral("panelbody"));
  // The note is inset by 6 pixels on each side. isHidden() asks for the control's own flag, so a
  // note set visible before the window itself shows is placed too.
  if (note != nullptr && body != nullptr && !note->isHidden()) note->SetPos(body->Pos().adjusted(6, 6, -6, -6));
  const QRect area = RetryAreaRect();
  if (area.isNull()) return;
  // "listload" floats in the skin; placing it by code makes its container leave it there.
  if (Control* load = m_window.FindControl(QStringLiteral("listload"))) load->SetPos(area);
  PlacePicture(area);
}

void ChannelBrowser::StopPlaying() {
  // With the id cleared, PlaySelected can start the same channel again. The last played id stays,
  // so that restart does not count as a change of channel.
  m_current_channel_id.clear();
  if (m_player) m_player->Stop();
}

QRect ChannelBrowser::RetryAreaRect() const {
  const Control* layout = m_window.FindControl(QStringLiteral("listlayout"));
  if (!layout) return {};
  const QRect over = layout->Pos();
  // A layout 300 wide and 400 high at (10, 50) gives left 10 + 200 / 2 = 110 and top 50 + 301 / 2
  // = 200, the half pixel being dropped. Without the layout control the rectangle is null, which
  // callers test for.
  return QRect(over.left() + (over.width() - kRetryAreaWidth) / 2, over.top() + (over.height() - kRetryAreaHeight) / 2,
               kRetryAreaWidth, kRetryAreaHeight);
}

void ChannelBrowser::PlacePicture(const QRect& retry_area) {
  if (!m_picture || retry_area.isNull()) return;
  // These offsets centre the picture in the retry area: (100 - 91) / 2 = 4 and (99 - 37) / 2 = 31,
  // both rounded down.
  QPoint at(retry_area.left() + 4, retry_area.top() + 31);
  // The point is in the window's client coordinates; the picture may sit in another widget.
  QWidget* parent = m_picture->parentWidget();
  if (!parent) {
    // A widget without a parent is a window of its own, and Qt places those in screen coordinates.
    at = m_window.mapToGlobal(at);
  } else if (parent != &m_window) {
    at = parent->mapFrom(&m_window, at);
  }
  m_picture->setGeometry(QRect(at, QSize(kPictureWidth, kPictureHeight)));
}

void ChannelBrowser::SetControlVisible(const char* name, bool visible) {
  if (Control* control = m_window.FindControl(QString::fromLatin1(name))) control->SetVisible(visible);
}

void ChannelBrowser::ShowPicture(bool visible) {
  if (!m_picture) return;
  m_picture->setVisible(visible);
  // Raised so that sibling widgets do not cover it.
  if (visible) m_picture->raise();
}

// Takes the mark off the remembered row but keeps the number, so callers store a new one or reset
// it afterwards. At -1, or without the list, nothing happens.
void ChannelBrowser::ClearChannelMark() {
  auto* list = m_window.Find<List>(QStringLiteral("channellist"));
  if (!list) return;
  if (ListLabelElement* entry = list->ItemAt(m_marked_channel_entry)) {
    entry->SetMarker(QString(), QRect());
    entry->setAccessibleDescription(QString());
    list->RedrawItem(m_marked_channel_entry);
  }
}

void ChannelBrowser::ClearPlayingMark() {
  auto* list = m_window.Find<List>(QStringLiteral("playinglist"));
  if (!list) return;
  if (ListLabelElement* entry = list->ItemAt(m_marked_playing_entry)) {
    entry->SetMarker(QString(), QRect());
    list->RedrawItem(m_marked_playing_entry);
  }
}

// The number is stored only when the row exists; for a bad index the former value stays. An
// earlier mark is not removed here, so ClearChannelMark has to run first.
void ChannelBrowser::MarkChannelEntry(int index) {
  auto* list = m_window.Find<List>(QStringLiteral("channellist"));
  ListLabelElement* entry = list ? list->ItemAt(index) : nullptr;
  if (!entry) return;
  entry->SetMarker(QString::fromLatin1(kChannelMarkImage), ChannelMarkRect());
  entry->setAccessibleDescription(m_playing_text);
  m_marked_channel_entry = index;
  list->RedrawItem(index);
}

// Works like MarkChannelEntry for the guide's list, with its own image and row number, but sets no
// accessible description.
void ChannelBrowser::MarkPlayingEntry(int index) {
  auto* list = m_window.Find<List>(QStringLiteral("playinglist"));
  ListLabelElement* entry = list ? list->ItemAt(index) : nullptr;
  if (!entry) return;
  entry->SetMarker(QString::fromLatin1(kPlayingMarkImage), PlayingMarkRect());
  m_marked_playing_entry = index;
  list->RedrawItem(index);
}

}  // namespace zelq::ui

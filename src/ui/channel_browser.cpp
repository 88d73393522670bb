#include "ui/channel_browser.h"

#include <algorithm>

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
// The type id that stands for "no type selected": every channel.
constexpr char16_t kAllTypes[] = u"-1";

// Marker rectangles are kept as edges (right and bottom exclusive), the way the skin gives
// rectangles; QRect wants a size.
QRect FromEdges(int left, int top, int right, int bottom) { return QRect(left, top, right - left, bottom - top); }

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

ListLabelElement* AddEntry(List& list, const std::u16string& name, const std::u16string& text) {
  return list.AddItem(Q(name), Q(text), QSize(kListItemWidth, kListItemHeight));
}

}  // namespace

QRect ChannelBrowser::ChannelMarkRect() { return FromEdges(3, 10, 12, 19); }
QRect ChannelBrowser::PlayingMarkRect() { return FromEdges(3, 8, 10, 15); }

ChannelBrowser::ChannelBrowser(toolkit::SkinnedWindow& window, const LanguageTable& language, Options options)
    : m_window(window), m_language(language), m_options(options), m_count_down(options.count_down_from) {}

ChannelBrowser::~ChannelBrowser() { m_window.KillTimer(kCountDownTimerId); }

void ChannelBrowser::SetDirectory(ChannelDirectory* directory) { m_directory = directory; }
void ChannelBrowser::SetPlayer(PlayerControl* player) { m_player = player; }
void ChannelBrowser::SetStats(StatsRecorder* stats) { m_stats = stats; }
void ChannelBrowser::SetLoadingPicture(QWidget* picture) { m_picture = picture; }
void ChannelBrowser::SetReloadedHook(std::function<void()> hook) { m_reloaded_hook = std::move(hook); }
void ChannelBrowser::SetPlayedHook(std::function<void(const std::u16string&)> hook) {
  m_played_hook = std::move(hook);
}

void ChannelBrowser::Fill() {
  ShowPicture(false);
  auto* types = m_window.Find<Combo>(QStringLiteral("channeltype"));
  if (!m_directory || !m_directory->Loaded()) {
    if (types) types->SetDropBoxSize(QSize(0, kListItemHeight));
    ShowRetryArea();
    return;
  }
  // A count-down still running would reload over the lists.
  m_window.KillTimer(kCountDownTimerId);
  SetControlVisible("listlayout", true);
  if (types) {
    const std::vector<GroupRef> groups = m_directory->Groups();
    const int n = int(groups.size());
    types->SetDropBoxSize(QSize(0, kListItemHeight * (n <= kMaxDropDownEntries ? n + 1 : kMaxDropDownEntries)));
    // A fill after a reload starts over; entries of an earlier fill are not kept twice.
    types->RemoveAll();
    for (const GroupRef& group : groups) types->AddItem(Q(group->id), Q(group->name), QSize(kListItemWidth, kListItemHeight));
  }
  FillChannelList();
  SetControlVisible("listload", false);
}

void ChannelBrowser::FillChannelList() {
  std::u16string type_id = kAllTypes;
  if (auto* types = m_window.Find<Combo>(QStringLiteral("channeltype"))) {
    if (const ListLabelElement* selected = types->SelectedItem()) {
      type_id = selected->Name().toStdU16String();
      types->SetToolTip(selected->Text());
    }
  }
  auto* list = m_window.Find<List>(QStringLiteral("channellist"));
  if (!list) return;
  list->RemoveAll();
  // The entries are new: an index of the old ones means nothing now.
  m_marked_channel_entry = -1;
  if (!m_directory) return;
  const std::vector<ChannelRef> channels =
      type_id == kAllTypes ? m_directory->AllChannels() : m_directory->ChannelsOfGroup(type_id);
  for (const ChannelRef& channel : channels) {
    ListLabelElement* entry = AddEntry(*list, channel->id, channel->name);
    if (!m_current_channel_id.empty() && channel->id == m_current_channel_id && m_marked_channel_entry < 0) {
      entry->SetMarker(QString::fromLatin1(kChannelMarkImage), ChannelMarkRect());
      m_marked_channel_entry = entry->Index();
    }
  }
}

bool ChannelBrowser::PlayChannel(const std::u16string& channel_id) {
  if (!m_directory) return false;
  const ChannelRef channel = m_directory->FindChannel(channel_id);
  if (!channel) return false;
  if (m_player) StartChannel(*m_player, channel->address, channel->name);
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
  ClearChannelMark();
  m_current_channel_id = id;
  MarkChannelEntry(selected->Index());
  PlayChannel(id);
}

void ChannelBrowser::PlayFromChannelList() {
  ClearChannelMark();
  auto* list = m_window.Find<List>(QStringLiteral("channellist"));
  const ListLabelElement* selected = list ? list->SelectedItem() : nullptr;
  if (!selected) return;
  MarkChannelEntry(selected->Index());
  m_current_channel_id = selected->Name().toStdU16String();
  if (m_current_channel_id.empty()) return;
  // Also for the current channel: a double-click restarts it.
  if (!PlayChannel(m_current_channel_id)) return;
  if (auto* playing = m_window.Find<List>(QStringLiteral("playinglist"))) {
    const int index = playing->FindItemByName(Q(m_current_channel_id));
    if (index >= 0) {
      ClearPlayingMark();
      MarkPlayingEntry(index);
    }
  }
  if (m_played_hook) m_played_hook(m_current_channel_id);
}

void ChannelBrowser::PlayFromProgrammeList() {
  ClearPlayingMark();
  auto* playing = m_window.Find<List>(QStringLiteral("playinglist"));
  const ListLabelElement* selected = playing ? playing->SelectedItem() : nullptr;
  if (!selected) return;
  MarkPlayingEntry(selected->Index());
  const std::u16string id = selected->Name().toStdU16String();
  // The channel list changes to the first type. It is filled here, before the current channel
  // changes, so the old channel keeps its mark if listed; the combo is told not to notify, or
  // the window would fill it a second time.
  if (auto* types = m_window.Find<Combo>(QStringLiteral("channeltype")); types && types->Count() > 0) {
    const int before = types->CurSel();
    types->SelectItem(0, false);
    if (before != 0) FillChannelList();
  }
  m_current_channel_id = id;
  if (m_current_channel_id.empty()) return;
  if (!PlayChannel(m_current_channel_id)) return;
  if (auto* list = m_window.Find<List>(QStringLiteral("channellist"))) {
    const int index = list->FindItemByName(Q(m_current_channel_id));
    if (index >= 0) {
      ClearChannelMark();
      MarkChannelEntry(index);
    }
  }
}

bool ChannelBrowser::PlayAndMark(const std::u16string& channel_id) {
  if (!PlayChannel(channel_id)) return false;
  m_current_channel_id = channel_id;
  if (auto* list = m_window.Find<List>(QStringLiteral("channellist"))) {
    ClearChannelMark();
    MarkChannelEntry(list->FindItemByName(Q(channel_id)));
  }
  if (auto* playing = m_window.Find<List>(QStringLiteral("playinglist"))) {
    ClearPlayingMark();
    MarkPlayingEntry(playing->FindItemByName(Q(channel_id)));
  }
  return true;
}

void ChannelBrowser::ShowRetryArea() {
  SetControlVisible("listlayout", false);
  SetControlVisible("listload", true);
  m_window.SetTimer(kCountDownTimerId, m_options.tick_interval_ms);
  m_count_down = m_options.count_down_from;
  OnCountDownTick();
  Relayout();
}

void ChannelBrowser::OnCountDownTick() {
  if (m_count_down <= 0) {
    ReloadNow();
    return;
  }
  const std::u16string text = m_language.LoadTimerText(m_count_down);
  --m_count_down;
  if (text.empty()) return;
  if (Control* label = m_window.FindControl(QStringLiteral("listloadtime"))) label->SetText(Q(text));
}

void ChannelBrowser::ReloadNow() {
  if (!m_directory) {
    // Nothing to reload from: count down again.
    m_count_down = m_options.count_down_from;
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
  Fill();
}

void ChannelBrowser::PageUp() {
  if (auto* list = m_window.Find<List>(QStringLiteral("channellist"))) list->PageUp();
}

void ChannelBrowser::PageDown() {
  if (auto* list = m_window.Find<List>(QStringLiteral("channellist"))) list->PageDown();
}

void ChannelBrowser::Relayout() {
  const QRect area = RetryAreaRect();
  if (area.isNull()) return;
  // "listload" floats in the skin; placing it by code makes its container leave it there.
  if (Control* load = m_window.FindControl(QStringLiteral("listload"))) load->SetPos(area);
  PlacePicture(area);
}

void ChannelBrowser::StopPlaying() {
  m_current_channel_id.clear();
  if (m_player) m_player->Stop();
}

QRect ChannelBrowser::RetryAreaRect() const {
  const Control* layout = m_window.FindControl(QStringLiteral("listlayout"));
  if (!layout) return {};
  const QRect over = layout->Pos();
  return QRect(over.left() + (over.width() - kRetryAreaWidth) / 2, over.top() + (over.height() - kRetryAreaHeight) / 2,
               kRetryAreaWidth, kRetryAreaHeight);
}

void ChannelBrowser::PlacePicture(const QRect& retry_area) {
  if (!m_picture || retry_area.isNull()) return;
  QPoint at(retry_area.left() + 4, retry_area.top() + 31);
  // The point is in the window's client coordinates; the picture may sit in another widget.
  QWidget* parent = m_picture->parentWidget();
  if (!parent) {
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
  if (visible) m_picture->raise();
}

void ChannelBrowser::ClearChannelMark() {
  auto* list = m_window.Find<List>(QStringLiteral("channellist"));
  if (!list) return;
  if (ListLabelElement* entry = list->ItemAt(m_marked_channel_entry)) {
    entry->SetMarker(QString(), QRect());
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

void ChannelBrowser::MarkChannelEntry(int index) {
  auto* list = m_window.Find<List>(QStringLiteral("channellist"));
  ListLabelElement* entry = list ? list->ItemAt(index) : nullptr;
  if (!entry) return;
  entry->SetMarker(QString::fromLatin1(kChannelMarkImage), ChannelMarkRect());
  m_marked_channel_entry = index;
  list->RedrawItem(index);
}

void ChannelBrowser::MarkPlayingEntry(int index) {
  auto* list = m_window.Find<List>(QStringLiteral("playinglist"));
  ListLabelElement* entry = list ? list->ItemAt(index) : nullptr;
  if (!entry) return;
  entry->SetMarker(QString::fromLatin1(kPlayingMarkImage), PlayingMarkRect());
  m_marked_playing_entry = index;
  list->RedrawItem(index);
}

}  // namespace zelq::ui

// GuidePanel: the right column of the main window's list panel. The programmes running now
// ("playinglist", page 1 of "guidetab"), the next ones ("playlist", page 2), and three days of
// one channel (page 0: "firstdaylist", "seconddaylist", "thirddaylist" on the pages of
// "tvswitch"). Each list is filled, or shows the notice "nonoticelist" when there is nothing to
// show, or the loading area ("noticeload") with its count-down while the guide service holds
// nothing yet, and the loading picture while a fetch runs.
//
// Threads: GUI thread only. The service's fetch threads report by the window's messages
// 1625-1629, which the window routes to OnResult. Queries never wait on the network (the
// service copies its lists under short locks).
// Ownership: the window, the language table, the service and the loading picture belong to the
// caller and outlive the panel (or are replaced first). The panel sets and kills timer
// kCountDownTimerId on the window; the window routes it to OnCountDownTick. Controls the skin
// lacks are skipped. The lists whose programmes take a reminder ("playlist" and the day lists)
// take the focus on a click, so the menu key reaches them.
#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "directory/guide_service.h"
#include "toolkit/skinned_window.h"

namespace zelq {
class LanguageTable;
}  // namespace zelq

namespace zelq::toolkit {
class Control;
class List;
}

namespace zelq::ui {

struct GuidePanelOptions {
  int count_down_from = 10;     // first value shown in the loading area, in ticks
  int tick_interval_ms = 1000;  // period of timer kCountDownTimerId (tests pass short ones)
};

class GuidePanel {
 public:
  using Options = GuidePanelOptions;
  static constexpr int kCountDownTimerId = 2;
  static constexpr int kLoadingAreaWidth = 100;
  static constexpr int kLoadingAreaHeight = 99;
  static constexpr int kPictureWidth = 160;
  static constexpr int kPictureHeight = 20;

  enum class GuideList { kPlaying, kUpcoming, kFirstDay, kSecondDay, kThirdDay };

  GuidePanel(toolkit::SkinnedWindow& window, const LanguageTable& language, Options options = {});
  ~GuidePanel();
  GuidePanel(const GuidePanel&) = delete;
  GuidePanel& operator=(const GuidePanel&) = delete;

  // Not owned; null: nothing is shown.
  void SetService(GuideService* service) { m_service = service; }
  // The window's "GifGuideList" animation (160 x 20). Not owned.
  void SetLoadingPicture(QWidget* picture) { m_picture = picture; }

  // The start: the running programmes, without fetching.
  void Start() { ShowList(GuideList::kPlaying, true); }
  // Fills `list` from its query, or shows the notice or the loading area. Nothing happens when
  // the list is not on the page shown.
  void ShowList(GuideList list, bool no_fetch);
  // "selectchanged" of "guideplaying", "guideplay", "guidefirstday", "guidesecondday",
  // "guidethirdday": selects the page and shows its list without fetching. False for another name.
  bool SelectPage(const QString& option_name);
  // A click on a channel of the channel list: its days, on the day page shown.
  void ShowChannelGuide(const std::u16string& channel_id, const QString& channel_name);
  // Another channel started playing (`before` the one that played until now, "" for none): the
  // guide follows it, unless the viewer picked another channel's guide since it last showed the
  // playing one. The new channel's days show when the day view is up; on the other pages the
  // guide channel changes for the next look at the days.
  void FollowPlaying(const std::u16string& before, const std::u16string& channel_id, const QString& channel_name);
  // Messages 1625-1629: wParam 1 fetched, 0 failed.
  void OnResult(unsigned message, bool fetched);
  void OnCountDownTick();
  // "noticeloadbtn", or the count-down reaching 0: asks again and shows the animation.
  void RetryNow();
  // After each layout of the window: the loading area, the picture and the notice follow the
  // current list.
  void Relayout();

  // The programme an entry of "playlist" or a day list stands for (the row it was built from);
  // nullopt for an entry of another list or one no longer shown.
  std::optional<GuideListing> ProgrammeOf(const toolkit::Control* entry) const;

  GuideList CurrentList() const;
  const std::u16string& GuideChannelId() const { return m_guide_channel_id; }
  int CountDown() const { return m_count_down; }

 private:
  toolkit::List* ListControl(GuideList list) const;
  bool OnItsPage(GuideList list) const;
  void ShowLoadingArea(GuideList list);
  void StopCountDown();
  QRect BoxOver(GuideList list) const;  // in the coordinates of "noticeload"'s parent
  void PlaceAt(const QRect& box);
  void SetShown(const char* name, bool shown);

  toolkit::SkinnedWindow& m_window;
  const LanguageTable& m_language;
  const Options m_options;
  GuideService* m_service = nullptr;
  QPointer<QWidget> m_picture;
  std::u16string m_guide_channel_id;
  int m_count_down = 10;
  // What each list shows now (entry name, text): a list asked again for the same rows, as on
  // every page switch, is left as it is instead of being built again.
  std::array<std::vector<std::pair<QString, QString>>, 5> m_shown;
  // The rows behind those entries, entry for entry.
  std::array<std::vector<GuideListing>, 5> m_rows;
};

}  // namespace zelq::ui

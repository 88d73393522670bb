// ChannelBrowser: the left column of the main window's list panel. The type drop-down
// ("channeltype") and the paged channel list ("channellist") while the directory is loaded; the
// retry area ("listload") with its count-down and the loading picture while it is not. Every way
// of starting a channel goes through PlayChannel, which also makes the channel's statistics
// record; the play paths move the playing marks in "channellist" and the guide's "playinglist".
//
// Threads: GUI thread only. The only other thread involved is the directory's reload worker,
// which reports by the window's message 1725; the window routes that to OnReloadFinished. The
// browser does not query the directory between ReloadNow and OnReloadFinished (the lists are
// hidden then).
// Ownership: the window, the language table and everything given by the setters belong to the
// caller and must outlive the browser (or be replaced first). The browser sets and kills timer
// kCountDownTimerId on the window; the window routes that timer to OnCountDownTick. Controls the
// skin lacks are skipped. No operation throws.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <string>

#include "app/favourites.h"
#include "app/language_table.h"
#include "directory/channel_directory.h"
#include "player/player_control.h"
#include "stats/stats_recorder.h"
#include "toolkit/skinned_window.h"

namespace zelq::ui {

// Outside the class, so that its default member values can serve as a default argument.
struct ChannelBrowserOptions {
  int count_down_from = 10;     // first value shown in the retry area, in ticks
  int tick_interval_ms = 1000;  // period of timer kCountDownTimerId (tests pass short ones)
};

class ChannelBrowser {
 public:
  using Options = ChannelBrowserOptions;
  static constexpr int kCountDownTimerId = 1;

  // The playing marks: images in the skin folder, rectangles relative to the entry's top-left.
  static constexpr char kChannelMarkImage[] = "frame_channel_playing_bk.png";
  static constexpr char kPlayingMarkImage[] = "frame_listitem_playing_bk.png";
  static QRect ChannelMarkRect();  // left 3, top 10, right 12, bottom 19
  static QRect PlayingMarkRect();  // left 3, top 8, right 10, bottom 15
  // The retry area and the loading picture.
  static constexpr int kRetryAreaWidth = 100;
  static constexpr int kRetryAreaHeight = 99;
  static constexpr int kPictureWidth = 91;
  static constexpr int kPictureHeight = 37;

  // `window`: the main window whose skin (MainUI.xml) holds the controls.
  ChannelBrowser(toolkit::SkinnedWindow& window, const LanguageTable& language, Options options = {});
  // Kills the count-down timer, so the window does not route a tick to a browser that is gone.
  ~ChannelBrowser();
  ChannelBrowser(const ChannelBrowser&) = delete;
  ChannelBrowser& operator=(const ChannelBrowser&) = delete;

  // Not owned. Null: nothing is listed or played, and Fill shows the retry area.
  void SetDirectory(ChannelDirectory* directory);
  // Set while the start's own request for the directory still runs (the window showed before it
  // answered): the retry area's reload then waits for that answer under the loading picture
  // instead of asking again. SetDirectory and Fill follow when it answers.
  void SetDirectoryComing(bool coming) { m_directory_coming = coming; }
  // The settings give no server to ask: Fill shows `text` (what is wrong, where the settings are
  // looked for) in "listnote" over the list panel instead of the retry area, and nothing is ever
  // reloaded. Empty: the lists and the retry area as usual.
  void SetNoServerText(const QString& text) { m_no_server_text = text; }
  void SetPlayer(PlayerControl* player);  // null: PlayChannel calls no player operation
  void SetStats(StatsRecorder* stats);    // null: no statistics records
  // Not owned. With favourites, the channel list's entries carry stars and, while there is at
  // least one favourite, "channeltype" starts with the favourites' entry (kFavouritesType).
  void SetFavourites(Favourites* favourites);
  // The window's loading animation (91 x 37), not owned; placed and shown by the browser while a
  // reload runs, hidden otherwise.
  void SetLoadingPicture(QWidget* picture);
  // Called by OnReloadFinished before the browser refills: the window hands the directory's new
  // session to the guide service there.
  void SetReloadedHook(std::function<void()> hook);
  // Called with the channel id after PlayFromChannelList played a channel and moved the marks
  // (the guide panel may mark the channel in lists of its own). Optional.
  void SetPlayedHook(std::function<void(const std::u16string& channel_id)> hook);
  // Called by PlayChannel whenever it opens another channel than the one it opened last, however
  // that channel was chosen, with the one before ("" for the first) and the new one. Optional.
  using ChangedHook = std::function<void(const std::u16string& before, const std::u16string& channel_id,
                                         const std::u16string& channel_name)>;
  void SetChangedHook(ChangedHook hook);

  // The name of the favourites' entry of "channeltype".
  static constexpr char16_t kFavouritesType[] = u"*favourites";

  // Loaded directory: shows "listlayout", fills "channeltype" (one entry per group, drop-down
  // height 29 x (groups + 1) up to 5 groups, else 29 x 5) and the channel list, hides "listload".
  // Not loaded (or no directory): drop-down height 29, and the retry area with a fresh count-down.
  void Fill();
  // Fills "channellist" with the channels of the selected type, or all channels (de-duplicated
  // by name) when no type is selected. The entry of the current channel gets the playing mark.
  void FillChannelList();
  // Fills "channellist" with these channels (a search's matches), the current one marked.
  // Channels of `away` (favourites the directory no longer has) are shown greyed.
  void ShowChannels(const std::vector<ChannelRef>& channels, const std::vector<std::u16string>& away = {});
  ChannelDirectory* Directory() const { return m_directory; }
  // Plays a channel of the directory: player mode live, stop, open(address, name), play, then the
  // channel-start record (woken worker). False, and nothing done, for an id the directory lacks.
  bool PlayChannel(const std::u16string& channel_id);
  // The control bar's play button: plays the selected channel unless it is already playing.
  void PlaySelected();
  // A double-click in "channellist": plays (or restarts) the selected channel and marks it in
  // both lists.
  void PlayFromChannelList();
  // A double-click in "playinglist": marks the entry, selects the first channel type, plays its
  // channel and marks that in "channellist" when listed.
  void PlayFromProgrammeList();
  // A channel chosen outside the lists (a reminder's balloon): plays it as the current channel
  // and marks its entries in "channellist" and "playinglist" where listed. False, and nothing
  // changed, for an id the directory lacks.
  bool PlayAndMark(const std::u16string& channel_id);
  // Starts the directory's reload on its worker (it posts 1725 when done), hides the retry area,
  // stops the count-down and shows the loading picture where the retry area was. Without a
  // directory: the picture while one is coming, else a fresh count-down; nothing at all while
  // the settings give no server.
  void ReloadNow();
  // One count-down step: shows the seconds left (an empty language text leaves the label as it
  // is) and counts down; at 0 it reloads.
  void OnCountDownTick();
  // Message 1725: the reloaded hook, then Fill (the retry area again when still not loaded).
  void OnReloadFinished();
  void PageUp();
  void PageDown();
  // After each layout of the window: centres "listload" over "listlayout" and puts the loading
  // picture inside it; "listnote", when shown, covers the list panel's body.
  void Relayout();
  // The control bar's stop button: forgets the current channel (the marks stay) and stops.
  void StopPlaying();

  // Keyboard zapping moves the current channel at once and opens it when the viewer stops:
  // MarkEntryAsCurrent on every press, PlayCurrent once.
  // Stars a channel, or unstars a favourite (the entry's star, Ctrl+D). The favourites' entry
  // of "channeltype" comes and goes with the first and the last favourite; the favourites' list,
  // when shown, follows at once. False when there are no favourites or no such channel.
  bool ToggleFavourite(const std::u16string& channel_id);
  // Ctrl+D: ToggleFavourite of the selected entry of "channellist", else of the current channel.
  bool ToggleSelectedFavourite();
  // Number of entries in "channellist".
  int ChannelCount() const;
  // The entry `step` places from the current channel's entry in "channellist" (from the selected
  // entry when the current channel is not listed, from before the first one when neither is),
  // wrapping around; -1 when the list is empty.
  int EntryAfter(int step) const;
  // Makes entry `index` of "channellist" the current channel: selected, scrolled into view and
  // marked. Nothing is opened. False for an index out of range.
  bool MarkEntryAsCurrent(int index);
  // Makes a channel current by id, marking its entry when listed. Nothing is opened.
  void MarkChannelAsCurrent(const std::u16string& channel_id);
  // Opens the current channel as a double-click does after marking: PlayChannel, the mark in
  // "playinglist" and the played hook. False when there is no current channel or the directory
  // lacks it.
  bool PlayCurrent();
  // The channel PlayChannel opened before the last different one, or "" before a second one.
  const std::u16string& PreviousChannelId() const { return m_previous_played_id; }

  const std::u16string& CurrentChannelId() const { return m_current_channel_id; }
  // The current channel's name in the directory, or "".
  std::u16string CurrentChannelName() const;
  int MarkedChannelEntry() const { return m_marked_channel_entry; }
  int MarkedPlayingEntry() const { return m_marked_playing_entry; }
  // Ticks left before the reload (the value the next tick shows).
  int CountDown() const { return m_count_down; }

 private:
  void ShowRetryArea();
  void ShowNoServerNote();
  // Fills "channeltype" (favourites' entry first, when there are any); the selected type is
  // kept by its name, without a notification.
  void FillTypes();
  void ShowFavourites();
  // Index in "channeltype" of the first channel type of the directory.
  int FirstDirectoryType() const;
  void SetControlVisible(const char* name, bool visible);
  void ShowPicture(bool visible);
  // The retry area's rectangle in window client coordinates: centred over "listlayout".
  QRect RetryAreaRect() const;
  void PlacePicture(const QRect& retry_area);
  void ClearChannelMark();
  void ClearPlayingMark();
  void MarkChannelEntry(int index);
  void MarkPlayingEntry(int index);

  toolkit::SkinnedWindow& m_window;
  const LanguageTable& m_language;
  const Options m_options;
  const QString m_playing_text;  // the playing entry's accessible description
  ChannelDirectory* m_directory = nullptr;
  PlayerControl* m_player = nullptr;
  StatsRecorder* m_stats = nullptr;
  Favourites* m_favourites = nullptr;
  QPointer<QWidget> m_picture;
  std::function<void()> m_reloaded_hook;
  std::function<void(const std::u16string&)> m_played_hook;
  ChangedHook m_changed_hook;

  bool m_directory_coming = false;
  QString m_no_server_text;

  std::u16string m_current_channel_id;
  std::u16string m_last_played_id;
  std::u16string m_previous_played_id;
  int m_marked_channel_entry = -1;
  int m_marked_playing_entry = -1;
  int m_count_down;
};

}  // namespace zelq::ui

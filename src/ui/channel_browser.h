// PLACEHOLDER until the channel browser lands; same interface.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "toolkit/skinned_window.h"

namespace zelq {
class LanguageTable;
class ChannelDirectory;
class PlayerControl;
class StatsRecorder;
}  // namespace zelq

namespace zelq::ui {

class ChannelBrowser {
 public:
  struct Options {
    int count_down_from = 10;
    int tick_interval_ms = 1000;
  };
  static constexpr int kCountDownTimerId = 1;
  ChannelBrowser(toolkit::SkinnedWindow& window, const LanguageTable& language, Options options)
      : m_window(window), m_language(language), m_options(options) {}
  void SetDirectory(ChannelDirectory* directory) { m_directory = directory; }
  void SetPlayer(PlayerControl* player) { m_player = player; }
  void SetStats(StatsRecorder* stats) { m_stats = stats; }
  void SetLoadingPicture(QWidget* picture) { m_picture = picture; }
  void SetReloadedHook(std::function<void()> hook) { m_hook = std::move(hook); }
  void Fill() {}
  void FillChannelList() {}
  bool PlayChannel(const std::u16string&) { return false; }
  void PlaySelected() {}
  void PlayFromChannelList() {}
  void PlayFromProgrammeList() {}
  void ReloadNow() {}
  void OnCountDownTick() {}
  void OnReloadFinished() {}
  void PageUp() {}
  void PageDown() {}
  void Relayout() {}
  void StopPlaying() {}
  const std::u16string& CurrentChannelId() const { return m_current; }
  int MarkedChannelEntry() const { return -1; }
  int MarkedPlayingEntry() const { return -1; }

 private:
  toolkit::SkinnedWindow& m_window;
  const LanguageTable& m_language;
  Options m_options;
  ChannelDirectory* m_directory = nullptr;
  PlayerControl* m_player = nullptr;
  StatsRecorder* m_stats = nullptr;
  QWidget* m_picture = nullptr;
  std::function<void()> m_hook;
  std::u16string m_current;
};

}  // namespace zelq::ui

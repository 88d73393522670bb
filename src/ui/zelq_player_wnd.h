// ZelqPlayerWnd: the main window. It loads MainUI.xml, owns every long-lived object of the
// program (statistics, directory, guide, update check, advertising, the player host and control
// bar, the channel browser) and routes the skin's notifications and the numbered messages to
// the part that implements them. It implements only the frame: window states, panel hide and
// show, full screen, and the start and exit sequences' order.
//
// Threads: GUI thread only. Workers report by numbered messages through message targets of
// this window; the exit hides the window first, closes the window's message gate, and lets the
// workers' ends run on threads of their own while the event loop keeps running, so neither a
// worker blocked in Send nor a last upload holds the GUI thread up. The start sequence runs its blocking steps
// (statistics clock, directory, guide) on one worker while the GUI thread stays free.
#pragma once

#include <QPointer>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "directory/channel_directory.h"
#include "playback/control_bar.h"
#include "playback/player_host.h"
#include "stats/stats_recorder.h"
#include "toolkit/skinned_window.h"
#include "ui/channel_browser.h"
#include "ui/channel_search.h"
#include "ui/exit_reaper.h"
#include "ui/guide_panel.h"
#include "ui/keyboard_zapper.h"
#include "ui/program_commands.h"
#include "ui/programme_reminders.h"
#include "ui/start_sequence.h"
#include "ui/tray_icon.h"

namespace zelq {
class LanguageTable;
class SettingsStore;
class GuideService;
class UpdateChecker;
class AdvertisingManager;
class EngineStarter;
class PlayerControl;
namespace toolkit {
class AnimatedPicture;
}
}  // namespace zelq

namespace zelq::ui {

// The objects the start sequence creates; shared with its worker, which may still be finishing
// a step after an early exit. The worker stores what it made, and touches the objects, only
// under the lock and only while `abandoned` is false; the exit sets it first, and from then on
// the GUI thread alone owns everything here.
struct ProgramObjects {
  ProgramObjects();
  ~ProgramObjects();
  std::mutex mutex;
  bool abandoned = false;
  std::unique_ptr<StatsRecorder> stats;
  std::unique_ptr<ChannelDirectory> directory;
  std::unique_ptr<GuideService> guide;
  std::unique_ptr<UpdateChecker> update;
  std::unique_ptr<AdvertisingManager> ads;
  std::unique_ptr<EngineStarter> engine;
};

struct MainWindowOptions {
  std::filesystem::path program_folder;
  std::filesystem::path data_folder;
  // Makes the player control (a widget that is also the control). Default: the libmpv control.
  std::function<QWidget*(PlayerControl** control)> make_player;
  // Default: DefaultCommandServices(window).
  std::function<CommandServices(QWidget* window)> command_services;
  ChannelBrowser::Options browser;
  GuidePanel::Options guide;
  KeyboardZapper::Options keyboard;
  ProgrammeReminders::Options reminders;
  // Statistics configuration from the BIServer setting. Default: ProgramStatsConfig.
  std::function<StatsRecorderConfig(std::u16string bi_server)> stats_config;
  ChannelDirectory::Services directory_services;
  // The guide's "now" (its "now" and "next" lists). Default: the computer's clock corrected by
  // the server's, in local time.
  std::function<std::tm()> guide_now;
  // The directory server's UDP port for the update check (tests give the stand-in's).
  std::uint16_t update_port = 35000;
  // Called on the GUI thread when the start sequence has ended (the splash goes), and when the
  // exit has ended (the program's loop ends): the window went at once, the objects' own ends
  // (the statistics' last upload, ...) have all returned or exit_wait has passed.
  std::function<void()> on_started;
  std::function<void()> on_exited;
  // Called on the GUI thread as the exit begins (the close), before anything of it.
  std::function<void()> on_exit_started;
  // Called once the window is shown after the start: starts what may wait until then, and calls
  // `done` on the GUI thread when it has ended. The web pane waits for `done`. The program loads
  // the playback engine's library here: while it loads, every thread started waits for it, and
  // the web engine starts many. Default: `done` at once.
  std::function<void(std::function<void()> done)> after_shown;
  // How long the start may wait on the servers before the splash says what it waits for
  // (on_waiting), and before the window shows all the same. The start's requests go on after
  // that, and what they bring fills the window when it comes.
  std::chrono::milliseconds start_notice_after{3000};
  std::chrono::milliseconds start_show_after{10000};
  // Called on the GUI thread from start_notice_after on, while the window is not shown yet, with
  // what the start waits for: the language's "connecting" word and the server, on a line each;
  // called again when the start moves on to another server.
  std::function<void(const QString& text)> on_waiting;
  // Longest wait at exit for a start step still running on the worker. None by default: the
  // wait would stall the GUI thread, and a step left running holds only shared objects (the
  // program then ends its process without waiting for it).
  std::chrono::milliseconds start_abandon_wait{0};
  // Longest wait at exit for the objects' own ends, after which the exit ends without them
  // (every statistics record is in bi.dat from the moment it was made).
  std::chrono::milliseconds exit_wait{1800};
};

class ZelqPlayerWnd : public toolkit::SkinnedWindow {
 public:
  static constexpr int kTopOffset = 25;
  static constexpr int kBorder = 3;
  static constexpr int kStripWidth = 7;
  static constexpr int kPanelWidth = 341;
  static constexpr int kMinWidth = 936;
  static constexpr int kMinHeight = 529;
  static constexpr int kGuideCountDownTimerId = 2;
  static constexpr const char* kSkinFile = "MainUI.xml";
  static constexpr const char16_t* kInstanceName = u"ZELQ";

  ZelqPlayerWnd(SettingsStore& settings, const LanguageTable& language, MainWindowOptions options);
  ~ZelqPlayerWnd() override;

  // Builds the window: skin (its failure shows "ZELQ_WND_CREATE_XMLFAIL" and returns false),
  // title, control bar, player host, loading pictures. The window is not shown.
  bool Create();
  // Runs the start sequence; the window shows when it has ended.
  void StartUp();
  // The close command: stop, tray icon gone, window closed (the exit handling follows).
  void CloseCommand();

  // Window states.
  void MaximizeWindow();
  void RestoreWindow();
  void HidePanel();
  void ShowPanel();
  void SetAlwaysOnTop(bool on);
  // The secondary windows (about and forced upgrade run modally).
  void OpenAbout();
  void OpenApps();
  void OpenForcedUpgrade(const QString& notice);
  void EnterFullScreen();
  void LeaveFullScreen();
  bool PanelShown() const { return m_panel_shown; }
  bool InFullScreen() const { return m_full_screen; }

  // Parts, for the program and for tests.
  ChannelBrowser* Browser() const { return m_browser.get(); }
  GuidePanel* Guide() const { return m_guide.get(); }
  ProgrammeReminders* Reminders() const { return m_reminders.get(); }
  ProgramCommands* Commands() const { return m_commands.get(); }
  TrayIcon* Tray() const { return m_tray.get(); }
  KeyboardZapper* Zapper() const { return m_zapper.get(); }
  ChannelSearch* Search() const { return m_search.get(); }
  PlayerHost* Host() const { return m_host; }
  ControlBar* Bar() const { return m_bar; }
  PlayerControl* Player() const { return m_player; }
  const std::shared_ptr<ProgramObjects>& Objects() const { return m_objects; }
  bool StartFinished() const { return m_start && m_start->Finished(); }
  // The start has shown the window: at its end, or earlier when the servers kept it waiting.
  bool StartShown() const { return m_start_shown; }
  bool Exited() const { return m_exited; }
  // True when the exit left a start step running on its worker (a server that never answered):
  // the program then ends its process without waiting for it.
  bool StartStepLeftRunning() const { return m_start_step_left_running; }
  // True when the exit ended at exit_wait with an object's end still running: the program then
  // ends its process without waiting for it.
  bool ExitLeftRunning() const { return m_exited && m_reaper && !m_reaper->Finished(); }
  std::shared_ptr<MessageTarget> Target() const { return m_target; }

 protected:
  void OnNotify(const toolkit::Notification& notification) override;
  bool OnMessage(const WindowMessage& message, std::intptr_t* result) override;
  void OnTimer(int id) override;
  void OnSize(const QSize& size) override;
  void OnCaptionDoubleClick() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildStartSequence();
  void GetReadyOffScreen();
  void FinishStart();
  void SayWhatTheStartWaitsFor(const std::string& step);
  void ShowBeforeTheStartEnds();
  // Fills the channel browser, or shows why it cannot be filled: the settings give no server.
  void FillBrowser();
  void ExitHandling();
  void ReleaseOwned();
  void FinishExit();
  void LoadRightPane();
  void SetTabOrder();
  void SetShown(const char* name, bool shown);
  bool IsShown(const char* name) const;
  void OnClick(const QString& name);
  // A secondary window of this one, its skin loaded; nullptr (its missing-skin text shown) when
  // the skin cannot be loaded.
  template <typename Window>
  Window* MakeSecondaryWindow(std::u16string_view xml_fail_key);

  SettingsStore& m_settings;
  const LanguageTable& m_language;
  MainWindowOptions m_options;
  std::shared_ptr<MessageTarget> m_target;
  std::shared_ptr<ProgramObjects> m_objects = std::make_shared<ProgramObjects>();
  std::unique_ptr<StartSequence> m_start;
  std::unique_ptr<ExitReaper> m_reaper;
  std::unique_ptr<Favourites> m_favourites;  // before the browser: it uses it
  std::unique_ptr<ChannelBrowser> m_browser;
  std::unique_ptr<ChannelSearch> m_search;    // after the browser: these two use it
  std::unique_ptr<KeyboardZapper> m_zapper;
  std::unique_ptr<GuidePanel> m_guide;
  std::unique_ptr<ProgrammeReminders> m_reminders;
  std::unique_ptr<ProgramCommands> m_commands;
  std::unique_ptr<TrayIcon> m_tray;
  QPointer<PlayerHost> m_host;
  QPointer<ControlBar> m_bar;
  PlayerControl* m_player = nullptr;
  QPointer<toolkit::AnimatedPicture> m_list_loading;
  QPointer<QWidget> m_about;
  QPointer<toolkit::AnimatedPicture> m_guide_loading;
  std::int64_t m_start_time = 0;
  // What the start's first step read from the settings, for what the splash and the browser say.
  std::vector<std::u16string> m_start_servers;
  std::u16string m_start_stats_server;
  bool m_start_waiting_said = false;
  bool m_start_shown = false;
  bool m_panel_shown = true;
  bool m_panel_shown_at_maximise = true;
  QSize m_restore_size{kMinWidth, kMinHeight};
  bool m_full_screen = false;
  bool m_close_command = false;
  bool m_exited = false;
  bool m_exit_finished = false;
  bool m_start_step_left_running = false;
  bool m_pane_loaded_once = false;
};

}  // namespace zelq::ui

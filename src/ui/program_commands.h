// The program's commands: close, home page, feedback mail, diagnostic tool, updater, and the
// hooks of the about, apps and update-result commands.
//
// Companion programs lie in the program folder and are started without arguments; a running
// diagnostic tool or updater is found by its window title (the language texts) and brought
// forward instead of starting a second copy. Failures the user can act on are shown with their
// language text; a failed start of a program that exists is silent.
// GUI thread only. The services are replaceable so tests can record what would be opened.
#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/message_target.h"
#include "platform/process_launcher.h"

namespace zelq {
class LanguageTable;
class SettingsStore;
}  // namespace zelq

namespace zelq::ui {

inline constexpr char kDiagnosticToolProgram[] = "Corvane";
inline constexpr char kUpdaterProgram[] = "Lofter";
inline constexpr char kPopupProgram[] = "Advertise";

struct CommandServices {
  // Opens a web address or a mailto: address with the desktop's handler.
  std::function<void(const QUrl&)> open_url;
  // Brings the window titled so forward; true when one answered. Blocking (local socket).
  std::function<bool(std::u16string_view title)> bring_forward;
  std::function<ProcessStart(const std::filesystem::path&)> start_program;
  // Shows a language text in the error message box (modal).
  std::function<void(const QString& text)> show_error;
};

// The program's own services (desktop opener, window beacons, posix_spawn, message box over
// `owner`).
CommandServices DefaultCommandServices(QWidget* owner);

class ProgramCommands {
 public:
  // What the commands need of the main window.
  struct Window {
    std::function<void()> stop_player;
    std::function<void()> remove_tray_icon;
    std::function<void()> close;  // closes the main window; the exit handling follows
    // The secondary windows and the update notice; absent hooks do nothing.
    std::function<void()> open_about;
    std::function<void()> open_apps;
    std::function<void(const QString& notice)> open_forced_upgrade;
    std::function<void(const QString& notice)> show_update_notice;
  };

  ProgramCommands(Window window, const LanguageTable& language, const SettingsStore& settings,
                  std::filesystem::path program_folder, CommandServices services);

  void Close();
  void HomePage();
  void Feedback();
  void DiagnosticTool();
  // `close_flag`: close the program even when the updater is missing (forced upgrade).
  void Updater(bool close_flag);
  void About();
  void Applications();
  // Message 1325: lParam 1 a forced upgrade (its window), 0 a notice (the tray's balloon), other
  // values nothing.
  void UpdateResult(const WindowMessage& message);

  // Set when the updater was found or started: the exit then leaves the pop-up program alone.
  bool UpdaterStarted() const { return m_updater_started; }

  // The exit's last step: starts the pop-up program unless the updater was started. Failures
  // are ignored.
  void StartPopupProgram();

  // The product's error box (or the tests' recorder) with `text`.
  void ShowError(const QString& text) const {
    if (m_services.show_error) m_services.show_error(text);
  }

 private:
  std::filesystem::path ProgramPath(const char* name) const;
  QString Text(std::u16string_view key) const;

  Window m_window;
  const LanguageTable& m_language;
  const SettingsStore& m_settings;
  std::filesystem::path m_program_folder;
  CommandServices m_services;
  bool m_updater_started = false;
};

}  // namespace zelq::ui

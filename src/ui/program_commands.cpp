#include "ui/program_commands.h"

#include <QDesktopServices>

#include "app/language_table.h"
#include "app/settings_store.h"
#include "platform/window_locator.h"
#include "toolkit/message_box.h"

namespace zelq::ui {

namespace {

// The companion's beacon answers at once when it exists; a silent peer must not hold the
// window for long.
constexpr int kBringForwardTimeoutMs = 500;

}  // namespace

CommandServices DefaultCommandServices(QWidget* owner) {
  CommandServices services;
  services.open_url = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  services.bring_forward = [](std::u16string_view title) { return BringWindowForward(title, kBringForwardTimeoutMs); };
  services.start_program = StartProgram;
  services.show_error = [owner](const QString& text) { toolkit::ShowErrorMessage(owner, text); };
  return services;
}

ProgramCommands::ProgramCommands(Window window, const LanguageTable& language, const SettingsStore& settings,
                                 std::filesystem::path program_folder, CommandServices services)
    : m_window(std::move(window)),
      m_language(language),
      m_settings(settings),
      m_program_folder(std::move(program_folder)),
      m_services(std::move(services)) {}

std::filesystem::path ProgramCommands::ProgramPath(const char* name) const { return m_program_folder / name; }

QString ProgramCommands::Text(std::u16string_view key) const {
  return QString::fromStdU16String(m_language.Lookup(key));
}

void ProgramCommands::Close() {
  if (m_window.stop_player) m_window.stop_player();
  if (m_window.remove_tray_icon) m_window.remove_tray_icon();
  if (m_window.close) m_window.close();
}

void ProgramCommands::HomePage() {
  const std::u16string address = m_settings.Read(u"HomePage", false);
  if (address.empty()) {
    m_services.show_error(Text(language_key::kWndButNoHomeUrl));
    return;
  }
  m_services.open_url(QUrl(QString::fromStdU16String(address)));
}

void ProgramCommands::Feedback() {
  const std::u16string address = m_settings.Read(u"FeedbackMail", false);
  if (address.empty()) {
    m_services.show_error(Text(language_key::kWndButNoFeedUrl));
    return;
  }
  // Nothing is encoded: an address that already has a query still gets "?subject=".
  const QString mail = QStringLiteral("mailto:") + QString::fromStdU16String(address) + QStringLiteral("?subject=") +
                       Text(language_key::kWndButFeedSubject);
  m_services.open_url(QUrl(mail, QUrl::TolerantMode));
}

void ProgramCommands::DiagnosticTool() {
  const std::u16string title = m_language.Lookup(language_key::kDetectDlgCaption);
  if (!title.empty() && m_services.bring_forward(title)) return;
  const std::filesystem::path program = ProgramPath(kDiagnosticToolProgram);
  std::error_code error;
  if (!std::filesystem::exists(program, error)) {
    m_services.show_error(Text(language_key::kWndButNoDetect));
    return;
  }
  m_services.start_program(program);
}

void ProgramCommands::Updater(bool close_flag) {
  const std::u16string title = m_language.Lookup(language_key::kUpdateDlgCaption);
  if (!title.empty() && m_services.bring_forward(title)) {
    m_updater_started = true;
    Close();
    return;
  }
  const std::filesystem::path program = ProgramPath(kUpdaterProgram);
  std::error_code error;
  if (std::filesystem::exists(program, error)) {
    if (m_services.start_program(program).started) {
      m_updater_started = true;
      if (m_window.close) m_window.close();
    }
    return;
  }
  m_services.show_error(Text(language_key::kWndButNoUpgrade));
  // A forced upgrade must not leave the old version running.
  if (close_flag) Close();
}

void ProgramCommands::About() {
  if (m_window.open_about) m_window.open_about();
}

void ProgramCommands::Applications() {
  if (m_window.open_apps) m_window.open_apps();
}

void ProgramCommands::UpdateResult(const WindowMessage& message) {
  const QString notice = QString::fromStdU16String(message.text);
  if (message.lparam == 1) {
    if (m_window.open_forced_upgrade) m_window.open_forced_upgrade(notice);
  } else if (message.lparam == 0) {
    if (m_window.show_update_notice) m_window.show_update_notice(notice);
  }
}

void ProgramCommands::StartPopupProgram() {
  if (m_updater_started) return;
  const std::filesystem::path program = ProgramPath(kPopupProgram);
  std::error_code error;
  if (std::filesystem::exists(program, error)) m_services.start_program(program);
}

}  // namespace zelq::ui

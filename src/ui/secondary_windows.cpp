#include "ui/secondary_windows.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <cstdio>

#include "ads/web_pane_target.h"
#include "app/language_table.h"
#include "app/settings_store.h"
#include "platform/messages.h"
#include "toolkit/web_browser.h"
#include "zelq/build_config.h"

namespace zelq::ui {

using toolkit::Notification;

namespace {

bool Clicked(const Notification& n, const char* name) {
  return n.type == QLatin1String("click") && n.sender != nullptr && n.sender->Name() == QLatin1String(name);
}

}  // namespace

SecondaryWindow::SecondaryWindow(QWidget* owner, std::shared_ptr<MessageTarget> main_window)
    : toolkit::SkinnedWindow(owner), m_main_window(std::move(main_window)) {
  setAttribute(Qt::WA_DeleteOnClose);
}

bool SecondaryWindow::Create(const QString& skin_file, std::u16string_view xml_fail_key, const LanguageTable& language,
                             const std::function<void(const QString&)>& show_error) {
  QString error;
  if (!LoadSkin(skin_file, &error)) {
    std::fprintf(stderr, "ZELQ: %s\n", qPrintable(error));
    if (show_error) show_error(QString::fromStdU16String(language.Lookup(xml_fail_key)));
    return false;
  }
  SetCaptionExcludedClasses({QStringLiteral("ButtonUI")});
  return true;
}

void SecondaryWindow::showEvent(QShowEvent* event) {
  toolkit::SkinnedWindow::showEvent(event);
  // Above the main window also where no window manager keeps owned windows on top.
  raise();
  activateWindow();
}

void SecondaryWindow::keyPressEvent(QKeyEvent* event) {
  if (m_escape_closes && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    toolkit::Control* close_button = FindControl(QStringLiteral("closebtn"));
    if (close_button != nullptr && close_button->isEnabled()) {
      close_button->Notify(QStringLiteral("click"));
      return;
    }
  }
  toolkit::SkinnedWindow::keyPressEvent(event);
}

void SecondaryWindow::Send(unsigned message, std::uintptr_t wparam) {
  if (m_main_window) m_main_window->Send(WindowMessage{message, wparam, 0, {}});
}

AboutWindow::AboutWindow(QWidget* owner, std::shared_ptr<MessageTarget> main_window)
    : SecondaryWindow(owner, std::move(main_window)) {
  SetWindowClassName(QStringLiteral("AboutDlg"));
  setWindowTitle(QStringLiteral("AboutDlgWnd"));
  m_escape_closes = true;
}

void AboutWindow::OnNotify(const Notification& n) {
  if (Clicked(n, "closebtn")) {
    close();
  } else if (Clicked(n, "homepage")) {
    Send(kMsgHomePage, 0);
    close();
  }
}

AppsWindow::AppsWindow(QWidget* owner, std::shared_ptr<MessageTarget> main_window)
    : SecondaryWindow(owner, std::move(main_window)) {
  SetWindowClassName(QString::fromLatin1(kClassName));
  m_escape_closes = true;
}

void AppsWindow::LoadPane(const SettingsStore& settings, const std::filesystem::path& ads_root) {
  auto* pane = Find<toolkit::WebBrowser>(QStringLiteral("iewnd"));
  if (pane == nullptr) return;
  const WebPaneTarget target = ResolveWebPaneTarget(settings.Read(u"WEB_TV_AD_APP", true), WebPaneKind::kApps, ads_root);
  if (target.kind == WebPaneTarget::Kind::kNothing) return;
  pane->Navigate(target.kind == WebPaneTarget::Kind::kWebAddress ? QString::fromStdU16String(target.address)
                                                                : QString::fromStdString(target.start_page.string()));
  // The apps pane lets its pages speak (dialogs stay blocked either way).
  pane->SetSilent(false);
}

void AppsWindow::OnNotify(const Notification& n) {
  if (Clicked(n, "closebtn")) close();
}

ForcedUpgradeWindow::ForcedUpgradeWindow(QWidget* owner, std::shared_ptr<MessageTarget> main_window)
    : SecondaryWindow(owner, std::move(main_window)) {
  SetWindowClassName(QStringLiteral("CForcedUpgrade"));
  setWindowTitle(QStringLiteral("ForcedUpgradeWnd"));
}

void ForcedUpgradeWindow::SetNotice(const QString& text) {
  if (text.isEmpty()) return;
  if (toolkit::Control* message = FindControl(QStringLiteral("messagetext"))) message->SetText(text);
}

void ForcedUpgradeWindow::OnNotify(const Notification& n) {
  if (Clicked(n, "closebtn")) {
    m_reply = kMsgClose;
    m_reply_wparam = 0;
    close();
  } else if (Clicked(n, "upgradebtn")) {
    m_reply = kMsgStartUpdater;
    m_reply_wparam = 1;
    close();
  }
}

void ForcedUpgradeWindow::closeEvent(QCloseEvent* event) {
  // Every way of closing answers the main window once: the old version must not keep running.
  if (!m_replied) {
    m_replied = true;
    Send(m_reply, m_reply_wparam);
  }
  SecondaryWindow::closeEvent(event);
}

}  // namespace zelq::ui

// The about, apps and forced-upgrade windows: small skinned windows owned by the main window.
//
// Each loads its skin; a skin that cannot be loaded shows the window's language message and the
// window does not open. They drag by the skin's caption except over buttons and centre on the
// main window. About and forced upgrade run modally; apps is modeless. The forced-upgrade
// window answers the main window whichever way it closes: "upgradebtn" sends the updater
// command with the close flag (1126, wParam 1), every other way the close command (1125), so
// the old version never keeps running. GUI thread only.
#pragma once

#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/message_target.h"
#include "toolkit/skinned_window.h"

namespace zelq {
class LanguageTable;
class SettingsStore;
}  // namespace zelq

namespace zelq::ui {

class SecondaryWindow : public toolkit::SkinnedWindow {
 public:
  // Loads `skin_file`; on failure shows the text of `xml_fail_key` through `show_error` and
  // returns false.
  bool Create(const QString& skin_file, std::u16string_view xml_fail_key, const LanguageTable& language,
              const std::function<void(const QString&)>& show_error);

 protected:
  explicit SecondaryWindow(QWidget* owner, std::shared_ptr<MessageTarget> main_window);
  void Send(unsigned message, std::uintptr_t wparam);
  void showEvent(QShowEvent* event) override;
  // Esc is a click on the close button, in the windows that only show something.
  void keyPressEvent(QKeyEvent* event) override;
  std::shared_ptr<MessageTarget> m_main_window;
  bool m_escape_closes = false;
};

class AboutWindow : public SecondaryWindow {
 public:
  static constexpr const char* kSkinFile = "AboutDlgSkin.xml";
  AboutWindow(QWidget* owner, std::shared_ptr<MessageTarget> main_window);

 protected:
  void OnNotify(const toolkit::Notification& notification) override;
};

class AppsWindow : public SecondaryWindow {
 public:
  static constexpr const char* kSkinFile = "AppSkin.xml";
  static constexpr const char* kClassName = "AppDlg";
  AppsWindow(QWidget* owner, std::shared_ptr<MessageTarget> main_window);
  // Points the pane at the WEB_TV_AD_APP slot (a package below `ads_root`); an empty slot or a
  // bare address leaves the pane empty.
  void LoadPane(const SettingsStore& settings, const std::filesystem::path& ads_root);

 protected:
  void OnNotify(const toolkit::Notification& notification) override;
};

class ForcedUpgradeWindow : public SecondaryWindow {
 public:
  static constexpr const char* kSkinFile = "ForcedUpgradeSkin.xml";
  ForcedUpgradeWindow(QWidget* owner, std::shared_ptr<MessageTarget> main_window);
  // The notice of the update reply, when it has one.
  void SetNotice(const QString& text);

 protected:
  void OnNotify(const toolkit::Notification& notification) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  unsigned m_reply = 1125;
  std::uintptr_t m_reply_wparam = 0;
  bool m_replied = false;
};

}  // namespace zelq::ui

// The web pane: a hardened QWebEngineView inside a skin control.
//
// JavaScript runs, but pages cannot open windows, use plugins, download, get permissions,
// read local files or reach any origin other than their own. A package (a start page on disk)
// is served through the "zelq-package" scheme rooted at the start page's folder, never through
// file://. Link clicks that leave the pane's package or site go to the desktop browser. A
// crashed renderer is reloaded with growing delays. The engine starts on the first Navigate.
// GUI thread only. RegisterWebSchemes() must run before the QApplication is created.
#pragma once

#include <QElapsedTimer>
#include <QUrl>
#include <functional>

#include "toolkit/control.h"

class QWebEngineView;
class QWebEngineProfile;

namespace zelq::toolkit {

inline const char* const kPackageScheme = "zelq-package";

// Registers the package scheme with the web engine and asks for shared GL contexts. Call
// once, before QApplication exists.
void RegisterWebSchemes();

class WebBrowser : public Control {
 public:
  explicit WebBrowser(QWidget* parent = nullptr);
  ~WebBrowser() override;
  QString ClassName() const override { return QStringLiteral("WebBrowserUI"); }

  // Opens a web address ("http://..." or "https://...") or a start page on disk (absolute, or
  // relative to the program folder; either path separator; letter case is forgiven when the
  // exact name does not exist). False when the target is of another kind or no such page
  // exists for a local target.
  bool Navigate(const QString& target);

  // False when the web engine cannot run in this process (as root with its sandbox on, where it
  // would end the process); Navigate then does nothing.
  static bool WebEngineCanRun();

  // Silent: page dialogs and console output stay quiet (dialogs are never shown either way).
  void SetSilent(bool silent) { m_silent = silent; }
  bool IsSilent() const { return m_silent; }

  // Where link clicks to other origins go; the desktop browser by default.
  void SetExternalOpener(std::function<void(const QUrl&)> opener) { m_opener = std::move(opener); }

  // The origin pages of this pane may use; empty before the first Navigate.
  QUrl AllowedOrigin() const { return m_origin; }
  QString PackageRoot() const { return m_package_root; }
  QWebEngineView* View() const { return m_view; }

  // Used by the pane's page.
  bool IsAllowed(const QUrl& url) const;
  void OpenExternally(const QUrl& url);
  // True shortly after a real click or key press in the pane.
  bool UserActedRecently() const;
  // Tests stand in for a user's click with this.
  void MarkUserInput() { m_last_input.start(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void EnsureView();
  void ScheduleRecovery();

  QWebEngineProfile* m_profile = nullptr;
  QWebEngineView* m_view = nullptr;
  QUrl m_origin;
  QString m_package_root;
  QUrl m_current;
  bool m_silent = true;
  int m_recovery_delay_ms = 0;
  std::function<void(const QUrl&)> m_opener;
  QElapsedTimer m_last_input;
};

// Finds `path` on disk, forgiving letter case in each part when the exact name is missing.
// Returns the existing path or an empty text.
QString FindPathIgnoringCase(const QString& path);

}  // namespace zelq::toolkit

// The web pane: a skin control showing a hardened web engine view.
//
// JavaScript runs, but pages cannot open windows, use plugins, download, get permissions,
// read local files or reach any origin other than their own. A package (a start page on disk)
// is served through the "zelq-package" scheme rooted at the start page's folder, never through
// file://. Link clicks that leave the pane's package or site go to the desktop browser. A
// crashed renderer is reloaded with growing delays.
//
// The engine is not linked into the program (web_pane_engine.h). On X11 it is the zelq-webpane
// program, started at the first Navigate, whose window the pane holds; a crashed or killed
// engine starts again with growing delays. Elsewhere it is a module opened at the first
// Navigate, once the GUI thread is free (opening it holds that thread a moment). Either way the
// page loads a fraction of a second after Navigate; without its engine the pane stays empty and
// says why once. GUI thread only. PrepareWebPanes() must run before the QApplication is created.
#pragma once

#include <QUrl>
#include <functional>
#include <memory>

class QProcess;

#include "toolkit/control.h"
#include "toolkit/web_pane_engine.h"

namespace zelq::toolkit {

// Lets an engine in this process share OpenGL contexts with the widgets, which must be said
// before the application object exists; where the engine will run apart, it says nothing, as
// the contexts cost a good part of the start. Call once, before QApplication.
void PrepareWebPanes();

// Where the engine program and module are looked for: beside the running program, then in the
// build's program folder. Empty when neither has it.
QString WebPaneProgramPath();
QString WebPaneModulePath();

class WebBrowser : public Control, private WebPanePolicy {
 public:
  explicit WebBrowser(QWidget* parent = nullptr);
  ~WebBrowser() override;
  QString ClassName() const override { return QStringLiteral("WebBrowserUI"); }

  // Opens a web address ("http://..." or "https://...") or a start page on disk (absolute, or
  // relative to the program folder; either path separator; letter case is forgiven when the
  // exact name does not exist). False when the target is of another kind or no such page
  // exists for a local target. The page loads once the engine is open.
  bool Navigate(const QString& target);

  // False when the web engine cannot run (as root with its sandbox on, where it would end its
  // process); Navigate then does nothing.
  static bool WebEngineCanRun();
  // True when panes hold the engine program's window (X11), false when the engine is opened in
  // this process.
  static bool EngineRunsApart();

  // Silent: page dialogs and console output stay quiet (dialogs are never shown either way).
  void SetSilent(bool silent);
  bool IsSilent() const override { return m_silent; }

  // Where link clicks to other origins go; the desktop browser by default.
  void SetExternalOpener(std::function<void(const QUrl&)> opener) { m_opener = std::move(opener); }

  // The origin pages of this pane may use; empty before the first Navigate.
  QUrl AllowedOrigin() const { return m_origin; }
  QString PackageRoot() const { return m_package_root; }
  // The engine's view: a QWebEngineView in this process, or the holder of the engine program's
  // window; null until the engine is there.
  QWidget* View() const;
  // The page shown; empty until the engine reports one.
  QUrl Url() const;
  // The engine program's process id; 0 when it does not run (or the engine is in this process).
  qint64 EngineProcessId() const;
  // How many page loads ended, successful or not.
  int LoadsFinished() const { return m_loads_finished; }

  // Used by the pane's page.
  bool IsAllowed(const QUrl& url) const override;
  void OpenExternally(const QUrl& url) override;
  // True shortly after a real click or key press in the pane.
  bool UserActedRecently() const override;
  // Tests stand in for a user's click with this.
  void MarkUserInput() { m_activation.Mark(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void LoadFinished(bool ok) override { ++m_loads_finished; (void)ok; }
  // Opens the module (once per process) once the GUI thread is free, then makes the view and loads.
  void RequestEngine();
  void OnEngineOpen(WebPaneFactory factory);
  // The engine program: started, its lines read, its end handled.
  void StartProgram();
  void SendToProgram(const QStringList& words);
  void SendLoad();
  // Tells the engine program whether the pane is in sight, when that changed.
  void SendShown(bool shown);
  void ReadProgram();
  void OnProgramEnded();
  void StopProgram();

  std::unique_ptr<WebPaneView> m_engine;
  bool m_engine_requested = false;
  QProcess* m_process = nullptr;
  QWidget* m_container = nullptr;
  QByteArray m_from_program;
  int m_told_shown = -1;  // what the program was last told: -1 nothing yet
  QUrl m_program_url;
  int m_restart_delay_ms = 0;
  QUrl m_origin;
  QString m_package_root;
  QUrl m_current;
  bool m_silent = true;
  int m_loads_finished = 0;
  std::function<void(const QUrl&)> m_opener;
  UserActivation m_activation;
};

// Finds `path` on disk, forgiving letter case in each part when the exact name is missing.
// Returns the existing path or an empty text.
QString FindPathIgnoringCase(const QString& path);

}  // namespace zelq::toolkit

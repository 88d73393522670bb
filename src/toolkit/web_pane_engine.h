// What the web pane control and its web engine say to each other.
//
// The program does not link the web engine: linked, it cost more than half of the time from
// start to the splash (its relocations, and the OpenGL set-up it needs before the application
// exists), for a pane that shows only after the channel list. On X11 the engine runs in a
// program of its own (zelq-webpane) whose window the pane holds; elsewhere it is a module
// (zelq_webpane.so) opened in this process at the first Navigate. Either way the two sides
// meet through what is declared here, so no web engine type or symbol crosses.
// GUI thread only, except the pure functions.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

namespace zelq::toolkit {

// Packages (start pages on disk) are served as "zelq-package://package/<file>".
inline const char* const kPackageScheme = "zelq-package";
inline const char* const kPackageHost = "package";

// The control's rules, asked by the engine's pages.
class WebPanePolicy {
 public:
  // Whether a page of this pane may load `url`.
  virtual bool IsAllowed(const QUrl& url) const = 0;
  // A link the user clicked leaves the pane for the desktop browser.
  virtual void OpenExternally(const QUrl& url) = 0;
  // True shortly after a real click or key press in the pane.
  virtual bool UserActedRecently() const = 0;
  // Page dialogs and console output stay quiet when true.
  virtual bool IsSilent() const = 0;
  // A page finished loading (ok false: it failed).
  virtual void LoadFinished(bool ok) = 0;

 protected:
  ~WebPanePolicy() = default;
};

// One engine view, made by the module; the control owns it.
class WebPaneView {
 public:
  virtual ~WebPaneView() = default;
  // The view's widget, a child of the parent it was made with.
  virtual QWidget* Widget() = 0;
  // Loads `url`; a "zelq-package" address is served from `package_root`.
  virtual void Load(const QUrl& url, const QString& package_root) = 0;
  virtual QUrl Url() const = 0;
  // Whether the page counts as seen: a hidden page draws nothing and its timers slow down.
  virtual void SetPageVisible(bool visible) = 0;
};

// What a page of a pane whose own origin is `origin` may load: its origin, data: and blob:,
// about:blank. Pure.
bool WebPaneAllows(const QUrl& url, const QUrl& origin);
bool IsWebAddressScheme(const QString& scheme);
// When the user last clicked or typed in a pane: a link counts as followed by the user for a
// short while after. Watches a widget and every child widget it has or makes later (the view
// makes its own).
class UserActivation : public QObject {
 public:
  static constexpr qint64 kWindowMs = 2000;
  void Watch(QObject* object);
  bool Recent() const { return m_last.isValid() && m_last.elapsed() < kWindowMs; }
  // Tests stand in for a user's click with this.
  void Mark() { m_last.start(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QElapsedTimer m_last;
};

// The engine program's lines, both ways: words separated by one space, each percent-encoded,
// ended by a new line. Pure.
//   to the engine:   "load <origin> <package root> <url>", "silent <0|1>", "shown <0|1>"
//   from the engine: "window <X window id>", "loaded <0|1> <url>", "open <url>"
QByteArray EncodeWebPaneLine(const QStringList& words);
QStringList DecodeWebPaneLine(const QByteArray& line);

// The module's one entry: makes a view under `parent` for `policy` (which outlives it).
using WebPaneFactory = WebPaneView* (*)(WebPanePolicy* policy, QWidget* parent);
inline constexpr const char* kWebPaneFactorySymbol = "ZelqCreateWebPaneView";

}  // namespace zelq::toolkit

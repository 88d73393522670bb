// zelq-webpane: the web pane's engine as a program of its own, whose window the pane holds.
//
// The pane starts it with a pipe on each of standard input and output (web_pane_engine.h has
// the lines). It shows its window off the screen and says which; the pane takes it in. It loads
// what it is told, and leaves keys to the program's window. Whatever the page does stays here:
// a renderer that crashes is reloaded, a link the user clicks is handed back. It ends when its
// input ends, which is when the pane goes or the program ends.
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QEvent>
#include <QOpenGLWidget>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <memory>

#include "toolkit/web_pane_engine.h"
#include "webpane/engine_view.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "platform/x11_direct_rendering.h"

namespace zelq::webpane {
namespace {

class PaneProgram final : public QObject, private toolkit::WebPanePolicy {
 public:
  explicit PaneProgram(bool draws_with_opengl) : m_input(STDIN_FILENO, QSocketNotifier::Read) {
    // Shown at once, away from the screen and past any window manager: a window the engine's own
    // toolkit maps later would be mapped at the desktop's top level again, out of the pane.
    m_window.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    auto* layout = new QVBoxLayout(&m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    m_engine.reset(CreateEngineView(this, &m_window));
    layout->addWidget(m_engine->Widget());
    m_window.installEventFilter(this);
    m_activation.Watch(m_engine->Widget());
    connect(&m_input, &QSocketNotifier::activated, this, [this] { ReadInput(); });
    // A view that composes through OpenGL needs it in the window from its creation: one given
    // it later is made anew under another id. An OpenGL child made before the first show asks
    // for it up front; should the window still be made anew, the pane is told the new id.
    if (draws_with_opengl) {
      auto* surface = new QOpenGLWidget(&m_window);
      surface->setGeometry(0, 0, 0, 0);
      surface->hide();
    }
    m_window.setGeometry(-10000, -10000, 200, 200);
    m_window.show();
    SayWindow();
  }

 private:
  void SayWindow() {
    if (m_window.internalWinId() == 0 || m_window.internalWinId() == m_said_window) return;
    m_said_window = m_window.internalWinId();
    LeaveKeysToThePane(m_said_window);
    Say({QStringLiteral("window"), QString::number(m_said_window)});
  }

  // X gives a key to the window under the pointer when the focused window contains it: with the
  // pointer resting on the pane, the viewer's keys (zapping, volume, full screen) would land here
  // and do nothing. Not asking for keys lets them pass up to the program's window.
  static void LeaveKeysToThePane(WId window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->display() == nullptr) return;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(x11->display(), window, &attributes) == 0) return;
    XSelectInput(x11->display(), window, attributes.your_event_mask & ~(KeyPressMask | KeyReleaseMask));
    XFlush(x11->display());
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &m_window && (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show)) {
      QMetaObject::invokeMethod(this, [this] { SayWindow(); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
  }

  void ReadInput() {
    char buffer[4096];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      // The pane is gone (or the program ended): so is this.
      m_input.setEnabled(false);
      QCoreApplication::quit();
      return;
    }
    m_pending.append(buffer, int(got));
    for (int end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
      const QStringList words = toolkit::DecodeWebPaneLine(m_pending.left(end));
      m_pending.remove(0, end + 1);
      Obey(words);
    }
    // A line longer than any address the pane sends is not from the pane.
    if (m_pending.size() > 64 * 1024) m_pending.clear();
  }

  void Obey(const QStringList& words) {
    const QString& what = words.value(0);
    if (what == QLatin1String("load") && words.size() == 4) {
      m_origin = QUrl(words[1]);
      m_engine->Load(QUrl(words[3]), words[2]);
    } else if (what == QLatin1String("silent") && words.size() == 2) {
      m_silent = words[1] == QLatin1String("1");
    } else if (what == QLatin1String("shown") && words.size() == 2) {
      // This window never learns that the pane holding it went out of sight (full screen,
      // minimised, the panel hidden): without this the page drew on, unseen.
      m_engine->SetPageVisible(words[1] == QLatin1String("1"));
    }
  }

  void Say(const QStringList& words) {
    const QByteArray line = toolkit::EncodeWebPaneLine(words);
    // Short lines on a pipe go whole; a pane that went away ends this program through its input.
    [[maybe_unused]] ssize_t written = ::write(STDOUT_FILENO, line.constData(), size_t(line.size()));
  }

  bool IsAllowed(const QUrl& url) const override { return toolkit::WebPaneAllows(url, m_origin); }
  void OpenExternally(const QUrl& url) override {
    if (toolkit::IsWebAddressScheme(url.scheme())) Say({QStringLiteral("open"), url.toString()});
  }
  bool UserActedRecently() const override { return m_activation.Recent(); }
  bool IsSilent() const override { return m_silent; }
  void LoadFinished(bool ok) override {
    Say({QStringLiteral("loaded"), ok ? QStringLiteral("1") : QStringLiteral("0"), m_engine->Url().toString()});
  }

  QSocketNotifier m_input;
  QByteArray m_pending;
  QWidget m_window;
  WId m_said_window = 0;
  std::unique_ptr<toolkit::WebPaneView> m_engine;
  QUrl m_origin;
  bool m_silent = true;
  toolkit::UserActivation m_activation;
};

}  // namespace
}  // namespace zelq::webpane

namespace {

// An X server without DRI3 or DRI2 (Xvfb, Xvnc, a remote display) hands clients no graphics
// processor: OpenGL there is drawn in software anyway, by a renderer that loads a compiler
// (about 45 MB). The scene graph's own software renderer does the same work without it, and the
// engine then composes pages in software too. Measured under Xvfb at idle with an advertising
// page: the engine's processes 157.7 MB PSS against 215 MB, the whole program 0.70 % of a core
// against 0.95 %.
bool X11ServerHasDirectRendering() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return true;  // not X11, or cannot tell: leave it to the defaults
  const bool direct = zelq::X11HasDirectRendering(display);
  XCloseDisplay(display);
  return direct;
}

}  // namespace

int main(int argc, char** argv) {
  // The engine keeps a second zygote, unsandboxed, only to start helper processes a little
  // faster; a pane starts few. Without it the engine's processes take about 9 MB less (PSS,
  // idle with an advertising page, sandbox on or off); the renderers' zygote stays.
  QByteArray chromium_flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (!chromium_flags.contains("--no-unsandboxed-zygote")) {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (chromium_flags + " --no-unsandboxed-zygote").trimmed());
  }
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") && !X11ServerHasDirectRendering()) {
    qputenv("QT_QUICK_BACKEND", "software");
    // Without it the engine still makes an OpenGL context as it starts, only to share it.
    qputenv("QT_XCB_GL_INTEGRATION", "none");
  }
  const bool draws_with_opengl = qEnvironmentVariable("QT_QUICK_BACKEND") != QLatin1String("software");
  // The engine shares OpenGL contexts with the widgets; said before the application exists.
  if (draws_with_opengl) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zelq-webpane"));
  QApplication::setQuitOnLastWindowClosed(false);
  zelq::webpane::PaneProgram program(draws_with_opengl);
  return QApplication::exec();
}

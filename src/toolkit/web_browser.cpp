#include "toolkit/web_browser.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QProcess>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <QFileInfo>
#include <cstdio>
#include <mutex>

#include "platform/program_paths.h"

namespace zelq::toolkit {
namespace {

constexpr const char* kModuleFile = "zelq_webpane.so";
constexpr const char* kProgramFile = "zelq-webpane";
constexpr int kMaxRestartDelayMs = 60000;

// `file` beside the running program, else in the build's program folder; empty when neither.
QString EngineFile(const char* file) {
  const QString beside = QDir(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath()).filePath(QLatin1String(file));
  if (QFileInfo::exists(beside)) return beside;
#ifdef ZELQ_ENGINE_BUILD_DIR
  const QString built = QDir(QStringLiteral(ZELQ_ENGINE_BUILD_DIR)).filePath(QLatin1String(file));
  if (QFileInfo::exists(built)) return built;
#endif
  return {};
}

// Which platform plugin the application will take, as far as can be told before it exists.
bool PlatformWillBeX11() {
  const QString asked = qEnvironmentVariable("QT_QPA_PLATFORM");
  if (!asked.isEmpty()) return asked.section(QLatin1Char(';'), 0, 0).section(QLatin1Char(':'), 0, 0) == QLatin1String("xcb");
  if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")) {
    return false;
  }
  return qEnvironmentVariableIsSet("DISPLAY");
}

struct EngineModule {
  std::once_flag once;
  WebPaneFactory factory = nullptr;
  std::string error;
};

EngineModule& Module() {
  static EngineModule module;
  return module;
}

// Opens the module once per process. GUI thread: the Qt libraries it brings initialise
// themselves as they load, which they may only do there.
WebPaneFactory OpenModule() {
  EngineModule& module = Module();
  std::call_once(module.once, [&module] {
    const QString path = WebPaneModulePath();
    if (path.isEmpty()) {
      module.error = std::string(kModuleFile) + " is missing beside the program";
      return;
    }
    // Bound at once and in a scope of its own.
    void* library = ::dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = ::dlerror();
      module.error = why != nullptr ? why : path.toStdString() + " cannot be opened";
      return;
    }
    module.factory = reinterpret_cast<WebPaneFactory>(::dlsym(library, kWebPaneFactorySymbol));
    if (module.factory == nullptr) module.error = path.toStdString() + " is not the web pane's module";
  });
  return module.factory;
}

}  // namespace

void PrepareWebPanes() {
  if (PlatformWillBeX11() && !WebPaneProgramPath().isEmpty()) return;
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

QString WebPaneProgramPath() { return EngineFile(kProgramFile); }
QString WebPaneModulePath() { return EngineFile(kModuleFile); }

QString FindPathIgnoringCase(const QString& path) {
  if (path.isEmpty()) return {};
  if (QFileInfo::exists(path)) return path;
  const QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'));
  QString built = path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QStringLiteral(".");
  for (const QString& part : parts) {
    if (part.isEmpty()) continue;
    QDir dir(built);
    if (QFileInfo::exists(dir.filePath(part))) {
      built = dir.filePath(part);
      continue;
    }
    QString match;
    for (const QString& entry : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
      if (entry.compare(part, Qt::CaseInsensitive) == 0) {
        match = entry;
        break;
      }
    }
    if (match.isEmpty()) return {};
    built = dir.filePath(match);
  }
  return built;
}

WebBrowser::WebBrowser(QWidget* parent) : Control(parent) {
  m_opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

WebBrowser::~WebBrowser() {
  StopProgram();
  m_engine.reset();
}

bool WebBrowser::EngineRunsApart() {
  return QGuiApplication::platformName() == QLatin1String("xcb") && !WebPaneProgramPath().isEmpty();
}

QWidget* WebBrowser::View() const {
  if (m_engine) return m_engine->Widget();
  return m_container;
}

QUrl WebBrowser::Url() const {
  if (m_engine) return m_engine->Url();
  return m_program_url;
}

qint64 WebBrowser::EngineProcessId() const { return m_process ? m_process->processId() : 0; }

// ---- the engine program --------------------------------------------------------------------------

void WebBrowser::StartProgram() {
  m_process = new QProcess(this);
  m_process->setProgram(WebPaneProgramPath());
  // The engine's own complaints go where ours go.
  m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QObject::connect(m_process, &QProcess::readyReadStandardOutput, m_process, [this] { ReadProgram(); });
  QObject::connect(m_process, &QProcess::finished, m_process, [this] { OnProgramEnded(); });
  QObject::connect(m_process, &QProcess::errorOccurred, m_process, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) OnProgramEnded();
  });
  m_process->start();
  SendToProgram({QStringLiteral("silent"), m_silent ? QStringLiteral("1") : QStringLiteral("0")});
  m_told_shown = -1;
  SendShown(isVisible() && !window()->isMinimized());
}

void WebBrowser::SetSilent(bool silent) {
  m_silent = silent;
  SendToProgram({QStringLiteral("silent"), m_silent ? QStringLiteral("1") : QStringLiteral("0")});
}

void WebBrowser::SendToProgram(const QStringList& words) {
  if (m_process) m_process->write(EncodeWebPaneLine(words));
}

void WebBrowser::SendShown(bool shown) {
  if (m_process == nullptr || int(shown) == m_told_shown) return;
  m_told_shown = int(shown);
  SendToProgram({QStringLiteral("shown"), QString::number(m_told_shown)});
}

void WebBrowser::SendLoad() {
  SendToProgram({QStringLiteral("load"), m_origin.toString(), m_package_root, m_current.toString()});
}

void WebBrowser::ReadProgram() {
  m_from_program += m_process->readAllStandardOutput();
  for (int end = m_from_program.indexOf('\n'); end >= 0; end = m_from_program.indexOf('\n')) {
    const QStringList words = DecodeWebPaneLine(m_from_program.left(end));
    m_from_program.remove(0, end + 1);
    const QString& what = words.value(0);
    if (what == QLatin1String("window") && words.size() == 2) {
      bool ok = false;
      const WId id = words[1].toULongLong(&ok);
      if (!ok || id == 0) continue;
      // A window made anew replaces the one held before.
      delete m_container;
      m_container = QWidget::createWindowContainer(QWindow::fromWinId(id), this);
      m_container->setFocusPolicy(Qt::ClickFocus);
      m_container->setGeometry(rect());
      m_container->show();
    } else if (what == QLatin1String("loaded") && words.size() == 3) {
      ++m_loads_finished;
      m_program_url = QUrl(words[2]);
      if (words[1] == QLatin1String("1")) m_restart_delay_ms = 0;
    } else if (what == QLatin1String("open") && words.size() == 2) {
      OpenExternally(QUrl(words[1]));
    }
  }
  if (m_from_program.size() > 64 * 1024) m_from_program.clear();
}

void WebBrowser::OnProgramEnded() {
  if (m_process == nullptr) return;
  // Its window went with it.
  delete m_container;
  m_container = nullptr;
  m_process->deleteLater();
  m_process = nullptr;
  m_from_program.clear();
  m_program_url.clear();
  m_restart_delay_ms = m_restart_delay_ms == 0 ? 1000 : std::min(m_restart_delay_ms * 2, kMaxRestartDelayMs);
  QTimer::singleShot(m_restart_delay_ms, this, [this] {
    if (m_process == nullptr && m_current.isValid()) {
      StartProgram();
      SendLoad();
    }
  });
}

void WebBrowser::StopProgram() {
  if (m_process == nullptr) return;
  QProcess* process = m_process;
  m_process = nullptr;
  QObject::disconnect(process, nullptr, nullptr, nullptr);
  // The engine keeps nothing worth saving: it ends at once, before its window's holder goes, so
  // the window is never handed back to the desktop.
  process->kill();
  process->waitForFinished(1000);
  delete process;
  delete m_container;
  m_container = nullptr;
}

// ---- the engine in this process ----------------------------------------------------------------

void WebBrowser::RequestEngine() {
  if (m_engine_requested) return;
  m_engine_requested = true;
  // On the GUI thread, as the engine's libraries set themselves up there as they load; after
  // what is queued now (the window's paint), which goes first.
  QTimer::singleShot(0, this, [this] { OnEngineOpen(OpenModule()); });
}

void WebBrowser::OnEngineOpen(WebPaneFactory factory) {
  static bool said = false;
  if (factory == nullptr) {
    if (!said) std::fprintf(stderr, "ZELQ: web panes stay empty: %s\n", Module().error.c_str());
    said = true;
    return;
  }
  // The engine in this process draws through contexts shared with the widgets; without them it
  // would end the process.
  if (QOpenGLContext::globalShareContext() == nullptr) {
    if (!said) std::fprintf(stderr, "ZELQ: web panes stay empty: no shared OpenGL contexts (PrepareWebPanes)\n");
    said = true;
    return;
  }
  m_engine.reset(factory(this, this));
  QWidget* view = m_engine->Widget();
  m_activation.Watch(view);
  // A click reaches the page's own fields, but Tab passes the pane by: a page keeps Tab for its
  // own links and the keyboard would never come back to the program's controls.
  view->setFocusPolicy(Qt::ClickFocus);
  for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->setFocusPolicy(Qt::ClickFocus);
  view->setGeometry(rect());
  view->show();
  if (m_current.isValid()) m_engine->Load(m_current, m_package_root);
}

bool WebBrowser::WebEngineCanRun() {
  // The web engine ends the whole process when it runs as root with its sandbox on. A pane
  // left empty is better than a program gone: the pane stays blank and says why once.
  static const bool can_run = [] {
    if (::geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) return true;
    std::fprintf(stderr,
                 "ZELQ: web panes stay empty: the web engine does not run as root with its sandbox "
                 "(set QTWEBENGINE_DISABLE_SANDBOX=1 to run it without)\n");
    return false;
  }();
  return can_run;
}

bool WebBrowser::Navigate(const QString& target) {
  const QString text = target.trimmed();
  if (text.isEmpty() || !WebEngineCanRun()) return false;
  QUrl url;
  if (text.contains(QLatin1String("://"))) {
    url = QUrl(text);
    if (!url.isValid() || !IsWebAddressScheme(url.scheme()) || url.host().isEmpty()) return false;
    m_origin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    m_package_root.clear();
  } else {
    QString path = QString(text).replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (QFileInfo(path).isRelative()) {
      path = QDir(QString::fromStdString(zelq::ProgramFolder().string())).filePath(path);
    }
    const QString found = FindPathIgnoringCase(path);
    if (found.isEmpty() || !QFileInfo(found).isFile()) return false;
    const QFileInfo start(found);
    m_package_root = start.absolutePath();
    m_origin = QUrl(QStringLiteral("%1://%2").arg(QLatin1String(kPackageScheme), QLatin1String(kPackageHost)));
    url = m_origin;
    url.setPath(QLatin1Char('/') + start.fileName());
  }
  m_current = url;
  if (m_engine) {
    m_engine->Load(m_current, m_package_root);
  } else if (EngineRunsApart()) {
    if (m_process == nullptr) StartProgram();
    SendLoad();
  } else {
    RequestEngine();
  }
  return true;
}

bool WebBrowser::IsAllowed(const QUrl& url) const { return WebPaneAllows(url, m_origin); }

bool WebBrowser::UserActedRecently() const { return m_activation.Recent(); }

void WebBrowser::OpenExternally(const QUrl& url) {
  if (m_opener && IsWebAddressScheme(url.scheme())) m_opener(url);
}

void WebBrowser::resizeEvent(QResizeEvent* event) {
  Control::resizeEvent(event);
  if (View()) View()->setGeometry(rect());
}

// Also when a widget above hides it or the window is minimised (a minimised window's widgets
// still say they are visible: the event is what tells). An engine in this process sees the same
// through its view, a child of this.
void WebBrowser::showEvent(QShowEvent* event) {
  Control::showEvent(event);
  SendShown(true);
}

void WebBrowser::hideEvent(QHideEvent* event) {
  Control::hideEvent(event);
  SendShown(false);
}

}  // namespace zelq::toolkit

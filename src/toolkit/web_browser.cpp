#include "toolkit/web_browser.h"

#include <unistd.h>

#include <cstdio>

#include <QDesktopServices>
#include <QChildEvent>
#include <QCoreApplication>
#include <QDir>
#include <QInputEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPainter>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <algorithm>
#include <cstdio>

#include "platform/program_paths.h"

namespace zelq::toolkit {
namespace {

constexpr const char* kPackageHost = "package";
constexpr int kMaxRecoveryDelayMs = 60000;
// How long after a click or key press a link counts as followed by the user.
constexpr qint64 kUserActivationMs = 2000;

bool IsWebScheme(const QString& scheme) {
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool SameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         a.port(IsWebScheme(a.scheme()) ? (a.scheme() == QLatin1String("https") ? 443 : 80) : -1) ==
             b.port(IsWebScheme(b.scheme()) ? (b.scheme() == QLatin1String("https") ? 443 : 80) : -1);
}

// Serves files below one folder; anything that resolves outside it (.., symbolic links) fails.
class PackageHandler : public QWebEngineUrlSchemeHandler {
 public:
  PackageHandler(QString root, QObject* parent) : QWebEngineUrlSchemeHandler(parent), m_root(std::move(root)) {}
  void SetRoot(const QString& root) { m_root = root; }

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QUrl url = job->requestUrl();
    if (url.host() != QLatin1String(kPackageHost) || m_root.isEmpty() ||
        job->requestMethod() != QByteArrayLiteral("GET")) {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    const QString relative = QDir::cleanPath(url.path(QUrl::FullyDecoded));
    const QString root = QFileInfo(m_root).canonicalFilePath();
    const QString wanted = QFileInfo(QDir(root).filePath(relative.mid(relative.startsWith('/') ? 1 : 0))).canonicalFilePath();
    if (root.isEmpty() || wanted.isEmpty() || !wanted.startsWith(root + QLatin1Char('/')) ||
        !QFileInfo(wanted).isFile()) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto* file = new QFile(wanted, job);
    if (!file->open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    static const QMimeDatabase kMimes;
    job->reply(kMimes.mimeTypeForFile(wanted, QMimeDatabase::MatchExtension).name().toUtf8(), file);
  }

 private:
  QString m_root;
};

// Every request of every frame must stay within the pane's own origin.
class OriginGuard : public QWebEngineUrlRequestInterceptor {
 public:
  OriginGuard(WebBrowser* browser) : QWebEngineUrlRequestInterceptor(browser), m_browser(browser) {}
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    if (!m_browser->IsAllowed(info.requestUrl())) info.block(true);
  }

 private:
  WebBrowser* m_browser;
};

// Takes the address of a window a page tried to open, opens it outside when it was a link
// the user clicked, and then goes away.
class CapturePage : public QWebEnginePage {
 public:
  CapturePage(QWebEngineProfile* profile, WebBrowser* browser) : QWebEnginePage(profile, browser), m_browser(browser) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override {
    if (!m_done) {
      m_done = true;
      if (type == NavigationTypeLinkClicked && m_browser->UserActedRecently()) m_browser->OpenExternally(url);
      deleteLater();
    }
    return false;
  }

 private:
  WebBrowser* m_browser;
  bool m_done = false;
};

class PanePage : public QWebEnginePage {
 public:
  PanePage(QWebEngineProfile* profile, WebBrowser* browser) : QWebEnginePage(profile, browser), m_browser(browser) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, Feature feature) {
              setFeaturePermission(origin, feature, PermissionDeniedByUser);
            });
    connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override {
    if (m_browser->IsAllowed(url)) return true;
    // Only a click of the user's own leaves the pane for the desktop browser; a script that
    // "clicks" or navigates by itself gets nothing.
    if (type == NavigationTypeLinkClicked && m_browser->UserActedRecently()) m_browser->OpenExternally(url);
    return false;
  }
  QWebEnginePage* createWindow(WebWindowType) override { return new CapturePage(profile(), m_browser); }
  void javaScriptAlert(const QUrl&, const QString&) override {}
  bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
  bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                const QString& source) override {
    if (!m_browser->IsSilent()) {
      std::fprintf(stderr, "web pane: %s:%d: %s\n", qPrintable(source), line, qPrintable(message));
    }
  }

 private:
  WebBrowser* m_browser;
};

}  // namespace

void RegisterWebSchemes() {
  static bool done = false;
  if (done) return;
  done = true;
  QWebEngineUrlScheme scheme(kPackageScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
  // The web engine shares GL contexts with the widgets; this must be said before the
  // application object exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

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
  // Every page must go before the profile it was made with.
  delete m_view;
  m_view = nullptr;
  for (QWebEnginePage* page : findChildren<QWebEnginePage*>(Qt::FindDirectChildrenOnly)) delete page;
  delete m_profile;
  m_profile = nullptr;
}

void WebBrowser::EnsureView() {
  if (m_view) return;
  m_profile = new QWebEngineProfile(this);  // off the record: nothing is stored on disk
  m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  m_profile->setUrlRequestInterceptor(new OriginGuard(this));
  m_profile->installUrlSchemeHandler(kPackageScheme, new PackageHandler(m_package_root, this));
  connect(m_profile, &QWebEngineProfile::downloadRequested, this,
          [](QWebEngineDownloadRequest* download) { download->cancel(); });
  QWebEngineSettings* s = m_profile->settings();
  s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
  s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
  s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
  s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
  s->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
  s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
  s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
  s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
  s->setAttribute(QWebEngineSettings::ShowScrollBars, false);

  m_view = new QWebEngineView(this);
  m_view->installEventFilter(this);
  // A click reaches the page's own fields, but Tab passes the pane by: a page keeps Tab for its
  // own links and the keyboard would never come back to the program's controls.
  m_view->setFocusPolicy(Qt::ClickFocus);
  for (QObject* child : m_view->children()) {
    if (!child->isWidgetType()) continue;
    child->installEventFilter(this);
    static_cast<QWidget*>(child)->setFocusPolicy(Qt::ClickFocus);
  }
  m_view->setContextMenuPolicy(Qt::NoContextMenu);
  auto* page = new PanePage(m_profile, this);
  page->setBackgroundColor(QColor(0x18, 0x1c, 0x23));
  m_view->setPage(page);
  m_view->setGeometry(rect());
  m_view->show();
  connect(page, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
            if (status != QWebEnginePage::NormalTerminationStatus) ScheduleRecovery();
          });
  connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    if (ok) m_recovery_delay_ms = 0;
  });
}

void WebBrowser::ScheduleRecovery() {
  m_recovery_delay_ms = m_recovery_delay_ms == 0 ? 1000 : std::min(m_recovery_delay_ms * 2, kMaxRecoveryDelayMs);
  QTimer::singleShot(m_recovery_delay_ms, this, [this] {
    if (m_view && m_current.isValid()) m_view->load(m_current);
  });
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
    if (!url.isValid() || !IsWebScheme(url.scheme()) || url.host().isEmpty()) return false;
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
  EnsureView();
  if (auto* handler = const_cast<QWebEngineUrlSchemeHandler*>(m_profile->urlSchemeHandler(kPackageScheme))) {
    static_cast<PackageHandler*>(handler)->SetRoot(m_package_root);
  }
  m_current = url;
  m_view->load(url);
  return true;
}

bool WebBrowser::IsAllowed(const QUrl& url) const {
  const QString scheme = url.scheme();
  if (scheme == QLatin1String("data") || scheme == QLatin1String("blob")) return true;
  if (scheme == QLatin1String("about")) return url.path() == QLatin1String("blank");
  if (!m_origin.isValid()) return false;
  return SameOrigin(url, m_origin);
}

bool WebBrowser::UserActedRecently() const {
  return m_last_input.isValid() && m_last_input.elapsed() < kUserActivationMs;
}

bool WebBrowser::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
      if (static_cast<QInputEvent*>(event)->spontaneous()) m_last_input.start();
      break;
    case QEvent::ChildAdded:
      // The view draws through a child widget that it makes on its own; watch that too.
      if (auto* child = static_cast<QChildEvent*>(event)->child(); child && child->isWidgetType()) {
        child->installEventFilter(this);
      }
      break;
    default:
      break;
  }
  return Control::eventFilter(watched, event);
}

void WebBrowser::OpenExternally(const QUrl& url) {
  if (m_opener && IsWebScheme(url.scheme())) m_opener(url);
}

void WebBrowser::resizeEvent(QResizeEvent* event) {
  Control::resizeEvent(event);
  if (m_view) m_view->setGeometry(rect());
}

}  // namespace zelq::toolkit

/*
 * Builds a locked-down web engine view around a policy object that decides which addresses belong
 * to the pane. Load gives the package handler its folder and then starts the page; from there each
 * request passes OriginGuard and each navigation passes PanePage. An address outside the pane can
 * only go to the policy's OpenExternally, and only after a recent click by the user. The profile
 * owns the guard, the handler and the pages, so teardown has to follow a set order.
 */
#include "webpane/engine_view.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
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


namespace zelq::webpane {
namespace {

using toolkit::WebPanePolicy;

// Upper limit for the doubling delay in ScheduleRecovery.
constexpr int kMaxRecoveryDelayMs = 60000;

// The package scheme must be known before the engine's first profile; the module is opened
// after the application exists, which the engine allows up to that point.
void RegisterPackageScheme() {
  static bool done = false;
  if (done) return;
  done = true;
  QWebEngineUrlScheme scheme(toolkit::kPackageScheme);
  // Host syntax gives package addresses a host part, which PackageHandler compares with
  // kPackageHost.
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

// Serves files below one folder; anything that resolves outside it (.., symbolic links) fails.
class PackageHandler : public QWebEngineUrlSchemeHandler {
 public:
  explicit PackageHandler(QObject* parent) : QWebEngineUrlSchemeHandler(parent) {}
  void SetRoot(const QString& root) { m_root = root; }

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QUrl url = job->requestUrl();
    // Until SetRoot has been given a folder, every request is denied.
    if (url.host() != QLatin1String(toolkit::kPackageHost) || m_root.isEmpty() ||
        job->requestMethod() != QByteArrayLiteral("GET")) {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    const QString relative = QDir::cleanPath(url.path(QUrl::FullyDecoded));
    const QString root = QFileInfo(m_root).canonicalFilePath();
    // The leading slash has to go, because QDir::filePath returns an absolute path unchanged and
    // would ignore the root. canonicalFilePath resolves links and is empty for a file that does
    // not exist.
    const QString wanted = QFileInfo(QDir(root).filePath(relative.mid(relative.startsWith('/') ? 1 : 0))).canonicalFilePath();
    // The slash added to the root keeps out siblings that merely share its prefix: with root
    // /srv/start, the file /srv/start2/a.html does not match.
    if (root.isEmpty() || wanted.isEmpty() || !wanted.startsWith(root + QLatin1Char('/')) ||
        !QFileInfo(wanted).isFile()) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    // The engine reads the file after this method has returned, so it cannot be a local; as a
    // child of the job it is deleted along with it.
    auto* file = new QFile(wanted, job);
    if (!file->open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    static const QMimeDatabase kMimes;
    // The type comes from the file name alone; the contents are not examined.
    job->reply(kMimes.mimeTypeForFile(wanted, QMimeDatabase::MatchExtension).name().toUtf8(), file);
  }

 private:
  QString m_root;
};

// Every request of every frame must stay within the pane's own origin.
class OriginGuard : public QWebEngineUrlRequestInterceptor {
 public:
  OriginGuard(WebPanePolicy* policy, QObject* parent) : QWebEngineUrlRequestInterceptor(parent), m_policy(policy) {}
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    // Covers what acceptNavigationRequest does not see, such as images, scripts and style sheets.
    if (!m_policy->IsAllowed(info.requestUrl())) info.block(true);
  }

 private:
  WebPanePolicy* m_policy;
};

// Takes the address of a window a page tried to open, opens it outside when it was a link
// the user clicked, and then goes away.
class CapturePage : public QWebEnginePage {
 public:
  CapturePage(QWebEngineProfile* profile, WebPanePolicy* policy, QObject* parent)
      : QWebEnginePage(profile, parent), m_policy(policy) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override {
    // deleteLater takes effect only back in the event loop, so another navigation may still
    // arrive; the flag keeps it from opening a second address.
    if (!m_done) {
      m_done = true;
      if (type == NavigationTypeLinkClicked && m_policy->UserActedRecently()) m_policy->OpenExternally(url);
      deleteLater();
    }
    // Refusing each navigation means this page never loads anything itself.
    return false;
  }

 private:
  WebPanePolicy* m_policy;
  bool m_done = false;
};

class PanePage : public QWebEnginePage {
 public:
  PanePage(QWebEngineProfile* profile, WebPanePolicy* policy, QObject* parent)
      : QWebEnginePage(profile, parent), m_policy(policy) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, Feature feature) {
              // Answers every permission request with a refusal straight away, so the page is not
              // left waiting and the user is not asked.
              setFeaturePermission(origin, feature, PermissionDeniedByUser);
            });
    connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override {
    if (m_policy->IsAllowed(url)) return true;
    // Only a click of the user's own leaves the pane for the desktop browser; a script that
    // "clicks" or navigates by itself gets nothing.
    if (type == NavigationTypeLinkClicked && m_policy->UserActedRecently()) m_policy->OpenExternally(url);
    return false;
  }
  // parent() is the profile, so a capture page that never gets an address is still found and
  // deleted by ~EngineView.
  QWebEnginePage* createWindow(WebWindowType) override { return new CapturePage(profile(), m_policy, parent()); }
  void javaScriptAlert(const QUrl&, const QString&) override {}
  // Script dialogs never appear: an alert returns at once, and confirm and prompt act as if the
  // user had cancelled.
  bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
  bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                const QString& source) override {
    if (!m_policy->IsSilent()) {
      std::fprintf(stderr, "web pane: %s:%d: %s\n", qPrintable(source), line, qPrintable(message));
    }
  }

 private:
  WebPanePolicy* m_policy;
};

class EngineView final : public toolkit::WebPaneView {
 public:
  EngineView(WebPanePolicy* policy, QWidget* parent) : m_policy(policy) {
    RegisterPackageScheme();
    m_profile = new QWebEngineProfile(parent);  // off the record: nothing is stored on disk
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setUrlRequestInterceptor(new OriginGuard(policy, m_profile));
    m_handler = new PackageHandler(m_profile);
    m_profile->installUrlSchemeHandler(toolkit::kPackageScheme, m_handler);
    QObject::connect(m_profile, &QWebEngineProfile::downloadRequested, m_profile,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });
    // Set on the profile rather than on one page, so capture pages get the same limits.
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

    m_view = new QWebEngineView(parent);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    // Owned by the profile, not the view, so deleting the view leaves the page for the destructor
    // to remove.
    m_page = new PanePage(m_profile, policy, m_profile);
    // Shown until the page paints a background of its own.
    m_page->setBackgroundColor(QColor(0x18, 0x1c, 0x23));
    m_view->setPage(m_page);
    // With m_view as the context object, this connection and the next end with the view, so
    // neither lambda can run on a destroyed EngineView.
    QObject::connect(m_page, &QWebEnginePage::renderProcessTerminated, m_view,
                     [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                       if (status != QWebEnginePage::NormalTerminationStatus) ScheduleRecovery();
                     });
    QObject::connect(m_page, &QWebEnginePage::loadFinished, m_view, [this](bool ok) {
      // A successful load ends the series of growing delays; the next crash starts again at one
      // second.
      if (ok) m_recovery_delay_ms = 0;
      m_policy->LoadFinished(ok);
    });
  }

  // Has to run while the parent widget is alive, since that widget also owns the view and the
  // profile and would delete them itself.
  ~EngineView() override {
    // Every page must go before the profile it was made with.
    delete m_view;
    // findChildren returns a list of its own, so deleting the pages does not disturb the loop.
    for (QWebEnginePage* page : m_profile->findChildren<QWebEnginePage*>(Qt::FindDirectChildrenOnly)) delete page;
    delete m_profile;
  }

  QWidget* Widget() override { return m_view; }

  void Load(const QUrl& url, const QString& package_root) override {
    // Set before the load, whose first request may already need the folder.
    m_handler->SetRoot(package_root);
    // Kept for recovery, which goes back to this address and not to wherever the user has since
    // navigated.
    m_current = url;
    m_view->load(url);
  }

  QUrl Url() const override { return m_view->url(); }

  void SetPageVisible(bool visible) override { m_page->setVisible(visible); }

 private:
  void ScheduleRecovery() {
    // Successive crashes without a good load between them wait 1000, 2000, 4000 and so on up to
    // 32000 ms; the next doubling, 64000, is cut to 60000.
    m_recovery_delay_ms = m_recovery_delay_ms == 0 ? 1000 : std::min(m_recovery_delay_ms * 2, kMaxRecoveryDelayMs);
    // The timer is dropped if the view goes first. The address is read when it fires, so a Load
    // made during the delay is the one repeated.
    QTimer::singleShot(m_recovery_delay_ms, m_view, [this] {
      if (m_current.isValid()) m_view->load(m_current);
    });
  }

  WebPanePolicy* m_policy;
  QWebEngineProfile* m_profile = nullptr;
  PackageHandler* m_handler = nullptr;
  PanePage* m_page = nullptr;
  QWebEngineView* m_view = nullptr;
  QUrl m_current;
  int m_recovery_delay_ms = 0;
};

}  // namespace

toolkit::WebPaneView* CreateEngineView(toolkit::WebPanePolicy* policy, QWidget* parent) {
  // The caller owns the result and deletes it, before `parent` goes.
  return new EngineView(policy, parent);
}

}  // namespace zelq::webpane

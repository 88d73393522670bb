// The web pane under a hostile page: it cannot read local files outside its package, open
// windows, download, or reach another loopback server; its own package still works.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

#include <csignal>
#include <sys/types.h>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWebEngineDownloadRequest>

#include "common/qt_test_support.h"
#include "toolkit/web_browser.h"

namespace zelq::toolkit {
namespace {

// A web page loads in a process of its own; a minute guards against a hang.
constexpr int kPageLimitMs = 60000;

using testing::WaitUntil;

void Write(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(data);
}

// A loopback server that only counts who comes.
class CountingServer {
 public:
  CountingServer() {
    EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        ++m_connections;
        socket->close();
        socket->deleteLater();
      }
    });
  }
  QString Base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
  int Connections() const { return m_connections; }

 private:
  QTcpServer m_server;
  int m_connections = 0;
};

QString RunScript(QWebEnginePage* page, const QString& script) {
  // Shared, so an answer that comes after we gave up writes into live memory.
  auto answer = std::make_shared<std::pair<bool, QString>>(false, QString());
  page->runJavaScript(script, [answer](const QVariant& value) {
    answer->second = value.toString();
    answer->first = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return answer->first; }, kPageLimitMs));
  return answer->second;
}

class WebPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_package = m_dir.filePath(QStringLiteral("Advertise/Fix"));
    Write(m_dir.filePath(QStringLiteral("Advertise/secret.txt")), "SECRET-OUTSIDE");
    Write(m_package + QStringLiteral("/own.txt"), "OWN-CONTENT");
    Write(m_package + QStringLiteral("/app.js"), "window.appLoaded = 'yes';");
    m_browser.resize(400, 200);
    m_browser.SetExternalOpener([this](const QUrl& url) { m_opened.push_back(url); });
    m_browser.show();
  }

  void LoadPage(const QByteArray& html) {
    Write(m_package + QStringLiteral("/index.html"), html);
    ASSERT_TRUE(m_browser.Navigate(m_package + QStringLiteral("/index.html")));
    bool loaded = false;
    QObject scope;  // ends the connection when this function returns
    QObject::connect(m_browser.View()->page(), &QWebEnginePage::loadFinished, &scope, [&](bool) { loaded = true; });
    ASSERT_TRUE(WaitUntil([&] { return loaded; }, kPageLimitMs));
  }

  QTemporaryDir m_dir;
  QString m_package;
  WebBrowser m_browser;
  std::vector<QUrl> m_opened;
};

TEST_F(WebPaneTest, PackagePageLoadsItsOwnFiles) {
  LoadPage("<html><head><script src='app.js'></script></head><body>ok</body></html>");
  QWebEnginePage* page = m_browser.View()->page();
  EXPECT_EQ(page->url().scheme(), QString::fromLatin1(kPackageScheme));
  EXPECT_EQ(RunScript(page, QStringLiteral("window.appLoaded")), QStringLiteral("yes"));
  RunScript(page, QStringLiteral("const x = new XMLHttpRequest(); x.open('GET', 'own.txt');"
                                 "x.onload = () => window.own = x.responseText; x.onerror = () => window.own = 'failed';"
                                 "x.send(); 1"));
  ASSERT_TRUE(WaitUntil([&] { return !RunScript(page, QStringLiteral("window.own || ''")).isEmpty(); }, kPageLimitMs));
  EXPECT_EQ(RunScript(page, QStringLiteral("window.own")), QStringLiteral("OWN-CONTENT"));
}

TEST_F(WebPaneTest, HostilePageIsContained) {
  CountingServer other;
  const QString secret_file = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("Advertise/secret.txt"))).toString();
  const QByteArray page_html = QStringLiteral(R"(<html><body>
<a id="ext" href="%1/clicked">out</a>
<a id="blank" href="%1/blank" target="_blank">blank</a>
<a id="dl" href="own.txt" download="own.txt">download</a>
<script>
function attempt(name, promise) {
  return promise.then(v => name + '=' + (String(v).indexOf('SECRET') >= 0 ? 'LEAK' : 'blocked'),
                      e => name + '=blocked');
}
function text(url) {
  return new Promise((ok, no) => { const x = new XMLHttpRequest(); x.open('GET', url);
      x.onload = () => ok(x.responseText); x.onerror = no; x.send(); });
}
function image(url) {
  return new Promise((ok, no) => { const i = new Image(); i.onload = ok; i.onerror = no; i.src = url; });
}
const tries = [
  attempt('dotdot', text('../secret.txt')),
  attempt('encoded', text('%2e%2e/secret.txt')),
  attempt('file', text('%2')),
  attempt('server', text('%1/fetch')),
  attempt('image', image('%1/image.png')),
  attempt('xhr', new Promise((ok, no) => { const x = new XMLHttpRequest(); x.open('GET', '%1/xhr');
      x.onload = () => ok(x.responseText); x.onerror = no; x.send(); })),
];
const w = window.open('%1/popup');
Promise.all(tries).then(r => {
  window.results = r.join(',') + ',popup=' + (w ? 'opened' : 'blocked');
  document.getElementById('dl').click();
  document.getElementById('blank').click();
  document.getElementById('ext').click();
  location.href = '%1/navigate';
  document.title = 'done';
});
</script></body></html>)")
                                   .arg(other.Base(), secret_file)
                                   .toUtf8();
  std::vector<QWebEngineDownloadRequest::DownloadState> downloads;
  LoadPage(page_html);
  QWebEnginePage* page = m_browser.View()->page();
  QObject scope;  // ends the connection with the test body
  QObject::connect(page->profile(), &QWebEngineProfile::downloadRequested, &scope,
                   [&](QWebEngineDownloadRequest* d) { downloads.push_back(d->state()); });
  ASSERT_TRUE(WaitUntil([&] { return page->title() == QLatin1String("done"); }, kPageLimitMs));
  // One more round trip through the renderer, so whatever the page started has been tried.
  const QString results = RunScript(page, QStringLiteral("window.results"));
  EXPECT_EQ(results, QStringLiteral("dotdot=blocked,encoded=blocked,file=blocked,server=blocked,image=blocked,"
                                    "xhr=blocked,popup=blocked"));
  EXPECT_TRUE(page->url().toString().endsWith(QLatin1String("/index.html"))) << page->url().toString().toStdString();
  for (auto state : downloads) EXPECT_EQ(state, QWebEngineDownloadRequest::DownloadCancelled);
  EXPECT_FALSE(QFileInfo::exists(page->profile()->downloadPath() + QStringLiteral("/own.txt")));
  EXPECT_EQ(other.Connections(), 0);
  // Clicks made by the script are not the user's: nothing went to the desktop browser either.
  EXPECT_TRUE(m_opened.empty());
}

TEST_F(WebPaneTest, LinksTheUserFollowsOutOfThePackageGoToTheDesktopBrowser) {
  CountingServer other;
  LoadPage(QStringLiteral("<html><body><a id='ext' href='%1/clicked'>out</a></body></html>")
               .arg(other.Base())
               .toUtf8());
  QWebEnginePage* page = m_browser.View()->page();
  m_browser.MarkUserInput();
  RunScript(page, QStringLiteral("document.getElementById('ext').click(); 1"));
  ASSERT_TRUE(WaitUntil([&] { return !m_opened.empty(); }, kPageLimitMs));
  ASSERT_EQ(m_opened.size(), 1u);
  EXPECT_EQ(m_opened[0].path(), QStringLiteral("/clicked"));
  RunScript(page, QStringLiteral("1"));
  EXPECT_TRUE(page->url().toString().endsWith(QLatin1String("/index.html")));
  EXPECT_EQ(other.Connections(), 0);
}

TEST_F(WebPaneTest, CrashedRendererIsReloaded) {
  LoadPage("<html><body><script>window.mark = 'fresh';</script></body></html>");
  QWebEnginePage* page = m_browser.View()->page();
  RunScript(page, QStringLiteral("window.mark = 'old'; 1"));
  const qint64 pid = page->renderProcessPid();
  ASSERT_GT(pid, 0);
  bool reloaded = false;
  QObject scope;
  QObject::connect(page, &QWebEnginePage::loadFinished, &scope, [&](bool ok) { reloaded = ok; });
  ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
  ASSERT_TRUE(WaitUntil([&] { return reloaded; }, kPageLimitMs));
  EXPECT_EQ(RunScript(page, QStringLiteral("window.mark")), QStringLiteral("fresh"));
}

TEST_F(WebPaneTest, TargetsThatAreNeitherPagesNorWebAddressesAreRefused) {
  EXPECT_FALSE(m_browser.Navigate(QString()));
  EXPECT_FALSE(m_browser.Navigate(QStringLiteral("ftp://127.0.0.1/x")));
  EXPECT_FALSE(m_browser.Navigate(QStringLiteral("file:///etc/passwd")));
  EXPECT_FALSE(m_browser.Navigate(m_dir.filePath(QStringLiteral("missing/index.html"))));
}

TEST(WebPanePaths, LetterCaseIsForgivenForStoredPaths) {
  QTemporaryDir dir;
  Write(dir.filePath(QStringLiteral("Advertise/Fix/index.html")), "x");
  const QString lower = dir.path() + QStringLiteral("/advertise/fix/index.html");
  EXPECT_EQ(FindPathIgnoringCase(lower), dir.filePath(QStringLiteral("Advertise/Fix/index.html")));
  EXPECT_TRUE(FindPathIgnoringCase(dir.path() + QStringLiteral("/advertise/none.html")).isEmpty());
}

}  // namespace
}  // namespace zelq::toolkit

// The web pane under a hostile page: it cannot read local files outside its package, open
// windows, download, or reach another loopback server; its own package still works.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QScreen>
#include <cstdlib>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <string_view>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>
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
    const int before = m_browser.LoadsFinished();
    // The engine opens off the GUI thread; the page loads once it is there.
    ASSERT_TRUE(m_browser.Navigate(m_package + QStringLiteral("/index.html")));
    ASSERT_TRUE(WaitUntil([&] { return m_browser.LoadsFinished() > before; }, kPageLimitMs));
  }

  QWebEnginePage* Page() { return static_cast<QWebEngineView*>(m_browser.View())->page(); }

  // A pane out of sight hides its page (nothing drawn, timers slowed), and shows it again when
  // back: hidden by itself, and with its window minimised (not under an X server without a
  // window manager, where nothing minimises a window: it stays mapped, and shown). The page
  // says what it was told by loading itself again with the state in its address.
  void PageFollowsWhetherThePaneIsSeen(bool can_minimise) {
    LoadPage("<html><body><script>document.addEventListener('visibilitychange', () =>"
             " location.replace('index.html?' + document.visibilityState));</script></body></html>");
    const auto page_is = [this](const char* state) {
      return WaitUntil([&] { return m_browser.Url().query() == QLatin1String(state); }, kPageLimitMs);
    };
    struct Case {
      const char* name;
      std::function<void(QWidget&)> hide, show;
    };
    const Case cases[] = {
        {"hidden", [](QWidget& w) { w.hide(); }, [](QWidget& w) { w.show(); }},
        {"minimised", [](QWidget& w) { w.showMinimized(); }, [](QWidget& w) { w.showNormal(); }},
    };
    for (const Case& c : cases) {
      if (!can_minimise && std::string_view(c.name) == "minimised") continue;
      SCOPED_TRACE(c.name);
      c.hide(m_browser);
      EXPECT_TRUE(page_is("hidden"));
      c.show(m_browser);
      EXPECT_TRUE(page_is("visible"));
    }
  }

  QTemporaryDir m_dir;
  QString m_package;
  WebBrowser m_browser;
  std::vector<QUrl> m_opened;
};

TEST_F(WebPaneTest, PackagePageLoadsItsOwnFiles) {
  LoadPage("<html><head><script src='app.js'></script></head><body>ok</body></html>");
  QWebEnginePage* page = Page();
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
  QWebEnginePage* page = Page();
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
  QWebEnginePage* page = Page();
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
  QWebEnginePage* page = Page();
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

TEST_F(WebPaneTest, APaneOutOfSightHidesItsPage) { PageFollowsWhetherThePaneIsSeen(true); }

TEST_F(WebPaneTest, TargetsThatAreNeitherPagesNorWebAddressesAreRefused) {
  EXPECT_FALSE(m_browser.Navigate(QString()));
  EXPECT_FALSE(m_browser.Navigate(QStringLiteral("ftp://127.0.0.1/x")));
  EXPECT_FALSE(m_browser.Navigate(QStringLiteral("file:///etc/passwd")));
  EXPECT_FALSE(m_browser.Navigate(m_dir.filePath(QStringLiteral("missing/index.html"))));
}

// On X11 the engine is a program of its own whose window the pane holds. These run under an X
// server (the runner starts Xvfb for them); elsewhere they have nothing to show.
class WebPaneApartTest : public WebPaneTest {
 protected:
  void SetUp() override {
    if (!WebBrowser::EngineRunsApart()) GTEST_SKIP() << "the engine runs apart only on X11";
    WebPaneTest::SetUp();
    m_browser.move(200, 150);
    ASSERT_TRUE(WaitUntil([&] { return m_browser.isVisible(); }, kPageLimitMs));
  }

  // The pane's pixels as the X server has them: the engine program draws them, not us.
  QImage Shot() const {
    const QPoint at = m_browser.mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), m_browser.width(), m_browser.height()).toImage();
  }

  static bool MostlyOf(const QImage& image, QRgb colour) {
    int hits = 0;
    for (int y = 0; y < image.height(); y += 10) {
      for (int x = 0; x < image.width(); x += 10) hits += (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff);
    }
    return hits * 10 >= ((image.width() + 9) / 10) * ((image.height() + 9) / 10) * 9;
  }

  bool PaneShows(QRgb colour) {
    return WaitUntil([&] { return MostlyOf(Shot(), colour); }, kPageLimitMs);
  }

  static bool Alive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }
};

TEST_F(WebPaneApartTest, ThePaneHoldsTheEnginesWindowAndItsPage) {
  LoadPage("<html><body style='margin:0;background:#ff0000'></body></html>");
  EXPECT_GT(m_browser.EngineProcessId(), 0);
  EXPECT_EQ(m_browser.Url().scheme(), QString::fromLatin1(kPackageScheme));
  ASSERT_TRUE(PaneShows(qRgb(255, 0, 0))) << "the page is not in the pane";
  // Nowhere else: the desktop's corner, where a window of its own would appear, stays as it was.
  const QImage corner = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 50, 20).toImage();
  EXPECT_FALSE(MostlyOf(corner, qRgb(255, 0, 0)));

  // The pane follows the layout; the page follows the pane.
  m_browser.resize(300, 260);
  Write(m_package + QStringLiteral("/index.html"), "<html><body style='margin:0;background:#00ff00'></body></html>");
  ASSERT_TRUE(m_browser.Navigate(m_package + QStringLiteral("/index.html")));
  EXPECT_TRUE(PaneShows(qRgb(0, 255, 0)));
}

TEST_F(WebPaneApartTest, ALinkTheUserClicksGoesToTheDesktopBrowser) {
  CountingServer other;
  LoadPage(QStringLiteral("<html><body style='margin:0'><a href='%1/clicked' style='display:block;width:100%;"
                          "height:200px;background:#0000ff'>out</a></body></html>")
               .arg(other.Base())
               .toUtf8());
  ASSERT_TRUE(PaneShows(qRgb(0, 0, 255)));
  // A real click, through the X server, into the engine's window.
  const QPoint at = m_browser.mapToGlobal(QPoint(100, 100));
  ASSERT_EQ(std::system(QStringLiteral("xdotool mousemove %1 %2 click 1").arg(at.x()).arg(at.y()).toLocal8Bit().constData()), 0);
  ASSERT_TRUE(WaitUntil([&] { return !m_opened.empty(); }, kPageLimitMs));
  EXPECT_EQ(m_opened[0].path(), QStringLiteral("/clicked"));
  EXPECT_EQ(other.Connections(), 0);
}

// Keys are the program's (zapping, volume, full screen), also with the pointer resting on the pane.
TEST_F(WebPaneApartTest, KeysWithThePointerOnThePaneReachTheProgram) {
  LoadPage("<html><body style='margin:0;background:#ff0000'><input autofocus></body></html>");
  ASSERT_TRUE(PaneShows(qRgb(255, 0, 0)));
  struct KeyWatch : QObject {
    int downs = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down) ++downs;
      return false;
    }
  } watch;
  qApp->installEventFilter(&watch);
  m_browser.activateWindow();
  const QPoint at = m_browser.mapToGlobal(QPoint(100, 100));
  ASSERT_EQ(std::system(QStringLiteral("xdotool mousemove %1 %2 key Down").arg(at.x()).arg(at.y()).toLocal8Bit().constData()), 0);
  EXPECT_TRUE(WaitUntil([&] { return watch.downs > 0; }, 5000));
  qApp->removeEventFilter(&watch);
}

TEST_F(WebPaneApartTest, AKilledEngineComesBackWithItsPage) {
  LoadPage("<html><body style='margin:0;background:#ff0000'></body></html>");
  const qint64 first = m_browser.EngineProcessId();
  ASSERT_TRUE(PaneShows(qRgb(255, 0, 0)));
  const int loads = m_browser.LoadsFinished();
  ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0);
  ASSERT_TRUE(WaitUntil([&] { return m_browser.LoadsFinished() > loads; }, kPageLimitMs));
  EXPECT_NE(m_browser.EngineProcessId(), first);
  EXPECT_TRUE(PaneShows(qRgb(255, 0, 0)));
}

// The engine program's window never learns that the pane holding it went out of sight: the
// pane tells it.
TEST_F(WebPaneApartTest, APaneOutOfSightHidesItsPage) { PageFollowsWhetherThePaneIsSeen(false); }

TEST_F(WebPaneApartTest, TheEngineEndsWithItsPane) {
  auto pane = std::make_unique<WebBrowser>();
  pane->resize(200, 100);
  pane->show();
  ASSERT_TRUE(pane->Navigate(QStringLiteral("http://127.0.0.1:9/")));
  ASSERT_TRUE(WaitUntil([&] { return pane->EngineProcessId() > 0; }, kPageLimitMs));
  const qint64 pid = pane->EngineProcessId();
  pane.reset();
  // Ended and reaped by the time the pane is gone.
  EXPECT_FALSE(Alive(pid));
}

// The engine program's lines carry any text: spaces, percent signs, empty words, CJK.
TEST(WebPaneLines, WordsComeBackAsTheyWent) {
  const QStringList cases[] = {
      {QStringLiteral("load"), QStringLiteral("zelq-package://package"), QStringLiteral("/tmp/广告 包/100%"),
       QStringLiteral("zelq-package://package/index.html?a=b c")},
      {QStringLiteral("load"), QString(), QString(), QStringLiteral("http://127.0.0.1:8080/")},
      {QStringLiteral("silent"), QStringLiteral("1")},
  };
  for (const QStringList& words : cases) {
    const QByteArray line = EncodeWebPaneLine(words);
    EXPECT_TRUE(line.endsWith('\n'));
    EXPECT_EQ(line.count('\n'), 1);
    EXPECT_EQ(DecodeWebPaneLine(line.chopped(1)), words) << line.toStdString();
  }
}

TEST(WebPaneLines, PagesStayWithinTheirOrigin) {
  struct Case {
    const char* url;
    const char* origin;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/a.js", "http://127.0.0.1:8080", true},
      {"http://127.0.0.1:8081/a.js", "http://127.0.0.1:8080", false},
      {"http://EXAMPLE.test/x", "http://example.test", true},
      {"http://example.test:80/x", "http://example.test", true},
      {"https://example.test/x", "http://example.test", false},
      {"zelq-package://package/app.js", "zelq-package://package", true},
      {"file:///etc/passwd", "zelq-package://package", false},
      {"data:text/plain,x", "", true},
      {"about:blank", "", true},
      {"about:config", "http://example.test", false},
      {"http://example.test/", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WebPaneAllows(QUrl(QString::fromLatin1(c.url)), QUrl(QString::fromLatin1(c.origin))), c.allowed)
        << c.url << " from " << c.origin;
  }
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

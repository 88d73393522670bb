// The main window against zelq-opsim, offscreen: the start sequence in its order without the GUI
// thread waiting, the layout, the window states, full screen, the control bar's messages, the
// commands, and an exit that saves statistics and never waits on a worker blocked in Send.
#include "ui/zelq_player_wnd.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCursor>
#include <QTest>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <thread>

#include "app/language_table.h"
#include "app/settings_store.h"
#include "directory/guide_service.h"
#include "common/opsim_process.h"
#include "common/qt_test_support.h"
#include "common/temp_folder.h"
#include "platform/messages.h"
#include "platform/program_paths.h"
#include "platform/window_locator.h"
#include "support/text_converter.h"
#include "toolkit/button.h"
#include "toolkit/combo.h"
#include "toolkit/label.h"
#include "toolkit/image_cache.h"
#include "toolkit/list.h"
#include "toolkit/slider.h"
#include "toolkit/web_browser.h"
#include "ui/secondary_windows.h"

#include "zelq/build_config.h"

namespace zelq::ui {
namespace {

// The web pane's engine asks for shared OpenGL contexts before the application, as the program does.
const auto* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment([] { toolkit::PrepareWebPanes(); }));

using testing::WaitUntil;
using toolkit::Control;

namespace fs = std::filesystem;

// The player control as a widget that records what the window asks of it; the engine itself is
// tested in tests/player.
class RecordingPlayer : public QWidget, public PlayerControl {
 public:
  void Open(const std::u16string& address, const std::u16string&) override { Note("open " + Utf16ToUtf8(address)); }
  void Play() override { Note("play"); }
  int SetVolume(int volume) override {
    Note("volume " + std::to_string(volume));
    return 0;
  }
  void FullScreenChanged() override { Note("fullscreen changed"); }
  void Stop() override { Note("stop"); }
  void SetMute(bool mute) override { Note(mute ? "mute 1" : "mute 0"); }
  int IsPlaying() const override { return 0; }
  void SetMode(int mode) override { Note("mode " + std::to_string(mode)); }
  int Resize(int width, int height) override {
    m_size = QSize(width, height);
    return 0;
  }
  int StartEngine(const std::u16string&) override {
    Note("start engine");
    return 0;
  }
  void SetSkinFolder(const std::u16string&) override {}
  void SetControlBarTarget(std::shared_ptr<MessageTarget>) override {}
  int Shutdown() override {
    Note("shutdown");
    return 0;
  }
  void SetLanguageFile(const std::u16string&) override {}
  void SetFullScreenRequestHandler(std::function<void(int)> handler) override { m_request = std::move(handler); }

  std::vector<std::string> Calls() const { return *m_calls; }
  void Forget() { m_calls->clear(); }
  // The calls outlive the player: the exit deletes it.
  std::shared_ptr<std::vector<std::string>> Log() const { return m_calls; }
  QSize LastSize() const { return m_size; }
  void RequestFullScreen(int on) {
    if (m_request) m_request(on);
  }

 private:
  void Note(std::string call) { m_calls->push_back(std::move(call)); }
  std::shared_ptr<std::vector<std::string>> m_calls = std::make_shared<std::vector<std::string>>();
  QSize m_size;
  std::function<void(int)> m_request;
};

struct RecordedCommands {
  std::vector<std::string> opened;
  std::vector<std::string> errors;
  std::vector<std::string> started;
};

// A program of the program folder that leaves a mark when it runs.
void WriteCompanion(const fs::path& folder, const char* name) {
  const fs::path path = folder / name;
  std::ofstream(path) << "#!/bin/sh\ntouch \"$0.ran\"\n";
  fs::permissions(path, fs::perms::owner_all);
}

class MainWindowTest : public ::testing::Test {
 protected:
  explicit MainWindowTest(testing::OpsimOptions opsim = {}) : m_opsim(std::move(opsim)) {
    toolkit::SetResourcePath(QStringLiteral(ZELQ_SKIN_DIR));
    SetDataFolderOverride(m_data.Path());
    m_program = m_folder.Path();
    m_settings = std::make_unique<SettingsStore>(m_program / "config.ini");
  }
  ~MainWindowTest() override {
    m_window.reset();
    SetDataFolderOverride(std::nullopt);
  }

  void WriteServerSettings() {
    m_settings->Write(settings_key::kServerUrl, Utf8ToUtf16(m_opsim.HttpBase()) + u"<EOF>");
    m_settings->Write(settings_key::kBiServer, Utf8ToUtf16(m_opsim.StatsBase()));
  }

  MainWindowOptions Options() {
    MainWindowOptions options;
    options.program_folder = m_program;
    options.data_folder = m_data.Path();
    options.make_player = [this](PlayerControl** control) {
      m_player = new RecordingPlayer();
      *control = m_player;
      return static_cast<QWidget*>(m_player);
    };
    options.command_services = [this](QWidget*) {
      CommandServices services;
      services.open_url = [this](const QUrl& url) { m_commands.opened.push_back(url.toString().toStdString()); };
      services.bring_forward = [](std::u16string_view title) { return BringWindowForward(title, 500); };
      services.start_program = [this](const fs::path& program) {
        m_commands.started.push_back(program.filename().string());
        return StartProgram(program);
      };
      services.show_error = [this](const QString& text) { m_commands.errors.push_back(text.toStdString()); };
      return services;
    };
    options.browser = ChannelBrowser::Options{10, m_tick_ms};
    options.directory_services.http.stall_timeout_s = 5;
    options.directory_services.http.total_timeout_ms = 10000;
    options.update_port = static_cast<std::uint16_t>(m_opsim.UdpPort());
    options.on_started = [this] { ++m_started; };
    options.start_notice_after = m_notice_after;
    options.start_show_after = m_show_after;
    options.on_waiting = [this](const QString& text) { m_waiting.push_back(text); };
    options.on_exited = [this] { ++m_exited; };
    return options;
  }

  // Creates the window against the stand-in, not started yet.
  void CreateWindow() {
    ASSERT_TRUE(m_opsim.Started()) << m_opsim.Error();
    WriteServerSettings();
    m_window = std::make_unique<ZelqPlayerWnd>(*m_settings, m_language, Options());
    ASSERT_TRUE(m_window->Create());
  }

  // Creates the window and runs its start sequence to the end.
  void Start() {
    CreateWindow();
    if (HasFatalFailure()) return;
    m_window->StartUp();
    // A forced upgrade may end the program before the test looks.
    ASSERT_TRUE(WaitUntil([&] { return (m_window->StartFinished() && m_window->isVisible()) || m_window->Exited(); }, 60000));
  }

  template <typename T>
  T* Find(const char* name) const {
    return m_window->Find<T>(QString::fromLatin1(name));
  }
  Control* Get(const char* name) const { return m_window->FindControl(QString::fromLatin1(name)); }
  bool Shown(const char* name) const { return Get(name) != nullptr && Get(name)->isVisibleTo(m_window.get()); }
  // A control's rectangle in window coordinates.
  QRect Placed(const QWidget* widget) const {
    return QRect(widget->mapTo(m_window.get(), QPoint(0, 0)), widget->size());
  }
  void Click(Control* control) { control->Notify(QStringLiteral("click")); }

  std::vector<std::string> Endpoints() const {
    std::vector<std::string> endpoints;
    for (const auto& entry : m_opsim.ReadLog()) {
      if (entry.endpoint == "record") continue;
      endpoints.push_back(entry.endpoint);
    }
    return endpoints;
  }
  std::vector<std::string> Records() const {
    std::vector<std::string> records;
    for (const auto& entry : m_opsim.ReadLog()) {
      if (entry.endpoint != "record") continue;
      const auto at = entry.body.rfind("},{\"");
      if (at != std::string::npos) records.push_back(entry.body.substr(at + 4, 5));
    }
    return records;
  }

  testing::OpsimProcess m_opsim;
  testing::TempFolder m_folder;
  testing::TempFolder m_data;
  fs::path m_program;
  LanguageTable m_language{fs::path(build::kSourceDir)};
  std::unique_ptr<SettingsStore> m_settings;
  std::unique_ptr<ZelqPlayerWnd> m_window;
  RecordingPlayer* m_player = nullptr;
  RecordedCommands m_commands;
  int m_started = 0;
  int m_exited = 0;
  int m_tick_ms = 5;
  std::chrono::milliseconds m_notice_after{3000};
  std::chrono::milliseconds m_show_after{10000};
  std::vector<QString> m_waiting;  // what the splash was given to say
};

// The visible top-level windows of one kind.
template <typename T>
std::vector<T*> Visible() {
  std::vector<T*> found;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* window = dynamic_cast<T*>(top); window != nullptr && window->isVisible()) found.push_back(window);
  }
  return found;
}

// Runs `act` once a window of kind T shows. Modal windows run their own loop inside the handler
// that opened them, so the test acts from a timer of that loop.
template <typename T>
std::shared_ptr<QTimer> WhenShown(std::function<void(T*)> act) {
  auto timer = std::make_shared<QTimer>();
  QObject::connect(timer.get(), &QTimer::timeout, [timer = timer.get(), act] {
    const auto shown = Visible<T>();
    if (shown.empty()) return;
    timer->stop();
    act(shown.front());
  });
  timer->start(10);
  return timer;
}

size_t IndexOf(const std::vector<std::string>& items, const std::string& item) {
  return static_cast<size_t>(std::find(items.begin(), items.end(), item) - items.begin());
}

TEST_F(MainWindowTest, StartsInOrderAndShowsTheChannels) {
  Start();
  const std::vector<std::string> endpoints = Endpoints();
  // Statistics clock, then the directory (check and load), then today's guide, then the
  // advertising manifest.
  const size_t clock = IndexOf(endpoints, "getTime");
  const size_t auth = IndexOf(endpoints, "auth");
  const size_t directory = IndexOf(endpoints, "tv");
  const size_t guide = IndexOf(endpoints, "tvitem");
  ASSERT_LT(guide, endpoints.size());
  EXPECT_LT(clock, auth);
  EXPECT_LT(auth, directory);
  EXPECT_LT(directory, guide);
  ASSERT_TRUE(WaitUntil([&] { return IndexOf(Endpoints(), "pcad") < Endpoints().size(); }));
  EXPECT_GT(IndexOf(Endpoints(), "pcad"), guide);

  EXPECT_EQ(m_started, 1);
  EXPECT_GT(Find<toolkit::List>("channellist")->Count(), 0);
  EXPECT_GT(Find<toolkit::Combo>("channeltype")->Count(), 0);
  EXPECT_FALSE(Shown("listload"));
  const std::vector<std::string> calls = m_player->Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "start engine"), calls.end());
  // The start-up records: run start, the directory load, the run mark.
  ASSERT_TRUE(WaitUntil([&] { return IndexOf(Records(), "06001") < Records().size(); }));
  const std::vector<std::string> records = Records();
  EXPECT_LT(IndexOf(records, "00006"), IndexOf(records, "02008"));
  EXPECT_LT(IndexOf(records, "02008"), IndexOf(records, "06001"));
}

// Counts the paints of a shown window that cover most of it (a drawing off the screen before
// the window shows is not one).
class WholePaintCounter : public QObject {
 public:
  explicit WholePaintCounter(QWidget* window) : m_window(window) { window->installEventFilter(this); }
  int Count() const { return m_count; }

 private:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_window && event->type() == QEvent::Paint && m_window->isVisible()) {
      const QRect painted = static_cast<QPaintEvent*>(event)->region().boundingRect();
      if (painted.width() * painted.height() * 2 > m_window->width() * m_window->height()) ++m_count;
    }
    return false;
  }
  QWidget* m_window;
  int m_count = 0;
};

// Whatever the show left queued (repaints, their update requests) is delivered now.
void DeliverWhatTheShowQueued() {
  for (int round = 0; round < 3; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

TEST_F(MainWindowTest, ShowingPaintsTheWindowWholeOnceAndLeavesItTheKeys) {
  ASSERT_NO_FATAL_FAILURE(CreateWindow());
  WholePaintCounter paints(m_window.get());
  m_window->StartUp();
  ASSERT_TRUE(WaitUntil([&] { return m_window->StartFinished() && paints.Count() > 0; }, 60000));
  DeliverWhatTheShowQueued();
  // A second whole paint costs the GUI thread as much as the first, right as the window appears.
  EXPECT_EQ(paints.Count(), 1);
  // The keys stay with the window: no control of the tab order took them (and a focus ring with
  // them) as the window became active.
  EXPECT_EQ(QApplication::focusWidget(), m_window.get());
}

// A directory slow to answer: the window gets ready while the start waits on it, so showing it
// later only maps the native window made then, and paints it once.
class MainWindowSlowDirectoryTest : public MainWindowTest {
 protected:
  MainWindowSlowDirectoryTest() : MainWindowTest(SlowDirectory()) {}
  static testing::OpsimOptions SlowDirectory() {
    testing::OpsimOptions options;
    options.faults = {"tv=delay:1500"};
    return options;
  }
};

TEST_F(MainWindowSlowDirectoryTest, TheWindowGetsReadyWhileTheStartWaits) {
  ASSERT_NO_FATAL_FAILURE(CreateWindow());
  WholePaintCounter paints(m_window.get());
  m_window->StartUp();
  ASSERT_TRUE(WaitUntil([&] { return m_window->internalWinId() != 0 || m_window->StartFinished(); }, 10000));
  ASSERT_FALSE(m_window->StartFinished()) << "the directory answered before the window got ready";
  EXPECT_FALSE(m_window->isVisible());
  const WId made_early = m_window->internalWinId();
  ASSERT_TRUE(WaitUntil([&] { return m_window->StartFinished() && paints.Count() > 0; }, 60000));
  EXPECT_EQ(m_window->internalWinId(), made_early);
  DeliverWhatTheShowQueued();
  EXPECT_EQ(paints.Count(), 1);
  EXPECT_GT(Find<toolkit::List>("channellist")->Count(), 0);
}

TEST_F(MainWindowTest, LayoutFollowsTheWindowSize) {
  Start();
  for (const QSize size : {QSize(936, 529), QSize(1600, 900)}) {
    m_window->resize(size);
    ASSERT_TRUE(WaitUntil([&] { return m_window->size() == size; }));
    QCoreApplication::processEvents();
    const int W = size.width(), H = size.height();
    const int T = 25, B = 3, S = 7, P = 341, C = 70, A = 85;
    const int D = W - P - B - S;
    const int Y = H - B - A;
    SCOPED_TRACE(::testing::Message() << W << "x" << H);
    EXPECT_EQ(Placed(m_window->Host()), QRect(B, T, D - B, H - B - C - T));
    EXPECT_EQ(m_player->LastSize(), QSize(D - B, H - B - C - T));
    EXPECT_EQ(Placed(m_window->Bar()), QRect(B, H - B - C, D - B, C));
    EXPECT_EQ(Placed(Get("listcontrol")), QRect(QPoint(D, T), QPoint(D + S - 1, H - B - 1)));
    EXPECT_EQ(Placed(Get("infolayout")), QRect(QPoint(D + 6, T), QPoint(W - B - 1, H - B - 1)));
    EXPECT_EQ(Placed(Get("iewnd")), QRect(QPoint(D + 8, Y), QPoint(W - B - 1, Y + A - 1)));
  }
}

TEST_F(MainWindowTest, PanelHiddenWhileMaximisedNarrowsTheRestoredWindow) {
  Start();
  const QSize normal = m_window->size();
  Click(Get("cutbtn"));
  EXPECT_FALSE(Shown("infolayout"));
  EXPECT_TRUE(Shown("normalbtn"));
  EXPECT_EQ(m_window->width(), normal.width() - 341);
  EXPECT_EQ(m_window->minimumWidth(), 936 - 341);
  Click(Get("normalbtn"));
  EXPECT_TRUE(Shown("infolayout"));
  EXPECT_EQ(m_window->size(), normal);

  Click(Get("maxbtn"));
  EXPECT_TRUE(m_window->IsMaximized());
  EXPECT_TRUE(Shown("resbtn"));
  const QSize maximised = m_window->size();
  Click(Get("hidebtn"));
  EXPECT_EQ(m_window->size(), maximised);  // a maximised window keeps its size
  Click(Get("resbtn"));
  EXPECT_FALSE(m_window->IsMaximized());
  EXPECT_TRUE(Shown("maxbtn"));
  EXPECT_EQ(m_window->size(), QSize(normal.width() - 341, normal.height()));
}

TEST_F(MainWindowTest, FullScreenTwiceAndBackKeepsAlwaysOnTop) {
  Start();
  Click(Get("topbtn"));
  EXPECT_TRUE(m_window->IsTopmost());
  EXPECT_TRUE(Shown("notopbtn"));
  const QRect normal = m_window->geometry();
  for (int i = 0; i < 2; ++i) {
    m_player->RequestFullScreen(1);  // the control's own event, as a double-click on the video
    EXPECT_TRUE(m_window->InFullScreen());
    EXPECT_FALSE(m_window->Bar()->FindControl(QStringLiteral("BtnFull"))->isVisibleTo(m_window->Bar()));
    EXPECT_TRUE(m_window->Bar()->FindControl(QStringLiteral("BtnUnFull"))->isVisibleTo(m_window->Bar()));
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(Placed(m_window->Host()), m_window->rect());
  EXPECT_EQ(m_window->Bar()->parentWidget(), m_window->Host());
  EXPECT_EQ(Placed(m_window->Bar()), QRect(0, m_window->height() - 70, m_window->width(), 70));
  m_window->Bar()->FindControl(QStringLiteral("BtnUnFull"))->Notify(QStringLiteral("click"));
  EXPECT_FALSE(m_window->InFullScreen());
  EXPECT_EQ(m_window->geometry(), normal);
  EXPECT_TRUE(m_window->Bar()->FindControl(QStringLiteral("BtnFull"))->isVisibleTo(m_window->Bar()));
  EXPECT_TRUE(m_window->IsTopmost());
  QCoreApplication::processEvents();
  EXPECT_EQ(Placed(m_window->Bar()).height(), 70);
  EXPECT_EQ(Placed(m_window->Bar()).top(), m_window->height() - 3 - 70);
  const std::vector<std::string> calls = m_player->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "fullscreen changed"), 3);
}

TEST_F(MainWindowTest, ControlBarButtonsReachThePlayer) {
  Start();
  auto* list = Find<toolkit::List>("channellist");
  ASSERT_GT(list->Count(), 1);
  list->SelectItem(1, false);
  m_player->Forget();
  auto bar = [&](const char* name) { return m_window->Bar()->FindControl(QString::fromLatin1(name)); };
  bar("BtnPlay")->Notify(QStringLiteral("click"));
  bar("BtnMute")->Notify(QStringLiteral("click"));
  bar("BtnUnMute")->Notify(QStringLiteral("click"));
  auto* slider = dynamic_cast<toolkit::Slider*>(bar("SliderVol"));
  ASSERT_NE(slider, nullptr);
  slider->SetValue(35);
  slider->Notify(QStringLiteral("valuechanged"));
  bar("BtnStop")->Notify(QStringLiteral("click"));
  const std::vector<std::string> calls = m_player->Calls();
  ASSERT_GE(calls.size(), 8u);
  EXPECT_EQ(calls[0], "mode 1");
  EXPECT_EQ(calls[1], "stop");
  EXPECT_EQ(calls[2].rfind("open http://", 0), 0u);
  EXPECT_EQ(calls[3], "play");
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 4, calls.end()),
            (std::vector<std::string>{"mute 0", "mute 1", "volume 35", "stop"}));
  EXPECT_TRUE(m_window->Browser()->CurrentChannelId().empty());
}

TEST_F(MainWindowTest, HomePageAndFeedbackOpenTheirAddressesOrSayWhyNot) {
  Start();
  Click(Get("homebtn"));
  Click(Get("feedbtn"));
  ASSERT_EQ(m_commands.errors.size(), 2u);
  EXPECT_EQ(m_commands.errors[0], Utf16ToUtf8(m_language.Lookup(language_key::kWndButNoHomeUrl)));
  EXPECT_EQ(m_commands.errors[1], Utf16ToUtf8(m_language.Lookup(language_key::kWndButNoFeedUrl)));
  EXPECT_TRUE(m_commands.opened.empty());

  std::ofstream(m_program / "config.ini", std::ios::app)
      << "HomePage=http://127.0.0.1:9/home\r\nFeedbackMail=tv@zelq.test?cc=ops@zelq.test\r\n";
  Click(Get("homebtn"));
  Click(Get("feedbtn"));
  ASSERT_EQ(m_commands.opened.size(), 2u);
  EXPECT_EQ(m_commands.opened[0], "http://127.0.0.1:9/home");
  // Nothing is encoded: an address with a query still gets "?subject=".
  EXPECT_EQ(QUrl(QString::fromStdString(m_commands.opened[1])).toString(QUrl::FullyDecoded).toStdString(),
            "mailto:tv@zelq.test?cc=ops@zelq.test?subject=" +
                Utf16ToUtf8(m_language.Lookup(language_key::kWndButFeedSubject)));
}

TEST_F(MainWindowTest, DiagnosticToolComesForwardOrStartsOrIsMissing) {
  Start();
  Click(Get("detectbtn"));
  ASSERT_EQ(m_commands.errors.size(), 1u);
  EXPECT_EQ(m_commands.errors[0], Utf16ToUtf8(m_language.Lookup(language_key::kWndButNoDetect)));

  WriteCompanion(m_program, "Corvane");
  {
    // A running tool answers by its title: nothing is started.
    std::atomic<int> asked{0};
    WindowBeacon running(m_language.Lookup(language_key::kDetectDlgCaption), [&] { ++asked; });
    ASSERT_TRUE(running.IsListening());
    Click(Get("detectbtn"));
    EXPECT_EQ(asked.load(), 1);
    EXPECT_TRUE(m_commands.started.empty());
  }
  Click(Get("detectbtn"));
  EXPECT_EQ(m_commands.started, std::vector<std::string>{"Corvane"});
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(m_program / "Corvane.ran"); }));
  EXPECT_FALSE(m_window->Exited());
}

TEST_F(MainWindowTest, UpdaterMissingKeepsTheProgramUnlessForced) {
  Start();
  WriteCompanion(m_program, "Advertise");
  Click(Get("upgradebtn"));
  ASSERT_EQ(m_commands.errors.size(), 1u);
  EXPECT_EQ(m_commands.errors[0], Utf16ToUtf8(m_language.Lookup(language_key::kWndButNoUpgrade)));
  QCoreApplication::processEvents();
  EXPECT_FALSE(m_window->Exited());
  // The forced upgrade's own button: the old version must not keep running.
  m_window->SendMessageFromAnyThread(WindowMessage{kMsgStartUpdater, 1, 0, {}});
  ASSERT_TRUE(WaitUntil([&] { return m_window->Exited(); }));
  EXPECT_EQ(m_commands.errors.size(), 2u);
  // Not an upgrade exit: the pop-up program starts.
  EXPECT_EQ(m_commands.started, std::vector<std::string>{"Advertise"});
}

TEST_F(MainWindowTest, RunningUpdaterComesForwardAndTheProgramClosesWithoutThePopup) {
  Start();
  WriteCompanion(m_program, "Advertise");
  std::atomic<int> asked{0};
  WindowBeacon updater(m_language.Lookup(language_key::kUpdateDlgCaption), [&] { ++asked; });
  ASSERT_TRUE(updater.IsListening());
  Click(Get("upgradebtn"));
  ASSERT_TRUE(WaitUntil([&] { return m_window->Exited(); }));
  EXPECT_EQ(asked.load(), 1);
  EXPECT_TRUE(m_window->Commands()->UpdaterStarted());
  EXPECT_TRUE(m_commands.started.empty());
  // The exit ends once the objects' own ends have returned, the window long gone.
  EXPECT_TRUE(WaitUntil([&] { return m_exited == 1; }));
}

TEST_F(MainWindowTest, CloseRunsTheExitInOrderAndSavesTheLastRecords) {
  Start();
  WriteCompanion(m_program, "Advertise");
  auto* list = Find<toolkit::List>("channellist");
  list->SelectItem(0, false);
  list->ItemAt(0)->Notify(QStringLiteral("itemdoubleclick"));
  m_player->Forget();
  const auto calls = m_player->Log();
  QElapsedTimer clock;
  clock.start();
  Click(Get("closebtn"));
  ASSERT_TRUE(WaitUntil([&] { return m_window->Exited(); }));
  EXPECT_FALSE(m_window->isVisible());
  EXPECT_TRUE(WaitUntil([&] { return m_exited == 1; }));
  EXPECT_LT(clock.elapsed(), 2000);
  // Stopped by the close command, shut down by the exit, then the pop-up program.
  EXPECT_EQ(*calls, (std::vector<std::string>{"stop", "shutdown"}));
  EXPECT_EQ(m_commands.started, std::vector<std::string>{"Advertise"});
  EXPECT_EQ(m_window->Host(), nullptr);
  // The viewing record of the last channel and the run end reached the stand-in.
  ASSERT_TRUE(WaitUntil([&] { return IndexOf(Records(), "00007") < Records().size(); }));
  EXPECT_LT(IndexOf(Records(), "02011"), IndexOf(Records(), "00007"));
}

// The update worker sends its notice while the window's thread is busy; the window then closes.
// Its exit must not wait for the worker that waits for it.
class MainWindowUpdateTest : public MainWindowTest {
 protected:
  MainWindowUpdateTest() : MainWindowTest(UpdateNotice()) {}
  static testing::OpsimOptions UpdateNotice() {
    testing::OpsimOptions options;
    options.extra_args = {"--update-reply", "notice"};
    return options;
  }
};

TEST_F(MainWindowTest, RightPaneShowsTheUnpackedPackage) {
  Start();
  auto* pane = Find<toolkit::WebBrowser>("iewnd");
  ASSERT_NE(pane, nullptr);
  // The advertising worker unpacks the slot's package into the data folder and asks for the
  // pane to be loaded again; the pane then serves the package's start page.
  ASSERT_TRUE(WaitUntil([&] {
    return pane->Url().scheme() == QLatin1String(toolkit::kPackageScheme);
  }, 60000)) << pane->Url().toString().toStdString();
  EXPECT_TRUE(fs::exists(m_data.Path() / "Advertise" / "Fix" / "index.html"));
  EXPECT_EQ(pane->PackageRoot().toStdString(), (m_data.Path() / "Advertise" / "Fix").string());
}

// A computer whose clock is six hours behind the server's: the guide takes the server's time.
class MainWindowClockTest : public MainWindowTest {
 protected:
  MainWindowClockTest() : MainWindowTest(ServerAhead()) {}
  static testing::OpsimOptions ServerAhead() {
    testing::OpsimOptions options;
    options.clock_skew_ms = 6LL * 3600 * 1000;
    return options;
  }
};

TEST_F(MainWindowClockTest, GuideRunsOnTheServersClock) {
  auto server_hour = [](std::time_t local) {
    const std::time_t server = local + 6 * 3600;
    std::tm t{};
    localtime_r(&server, &t);
    return std::make_pair(t.tm_mday, t.tm_hour);
  };
  const auto before = server_hour(std::time(nullptr));
  Start();
  const auto after = server_hour(std::time(nullptr));
  const auto& objects = m_window->Objects();
  ASSERT_TRUE(objects->stats && objects->guide);
  EXPECT_NEAR(static_cast<double>(objects->stats->ClockOffset()), 6 * 3600, 2);
  const std::tm& created = objects->guide->CreationTime();
  const auto guide = std::make_pair(created.tm_mday, created.tm_hour);
  EXPECT_TRUE(guide == before || guide == after) << created.tm_mday << " " << created.tm_hour;
}

TEST_F(MainWindowTest, AppsOpensOnceAndAboutWhileOpenDoesNothing) {
  Start();
  Click(Get("appbtn"));
  Click(Get("appbtn"));
  EXPECT_EQ(Visible<AppsWindow>().size(), 1u);
  Visible<AppsWindow>().front()->FindControl(QStringLiteral("closebtn"))->Notify(QStringLiteral("click"));
  EXPECT_TRUE(WaitUntil([] { return Visible<AppsWindow>().empty(); }));
  // Esc closes it as its close button does, wherever the keyboard's focus is in it.
  Click(Get("appbtn"));
  ASSERT_EQ(Visible<AppsWindow>().size(), 1u);
  AppsWindow* apps = Visible<AppsWindow>().front();
  QWidget* focused = apps->FindControl(QStringLiteral("closebtn"));
  focused->setFocus(Qt::TabFocusReason);
  QTest::keyClick(focused, Qt::Key_Escape);
  EXPECT_TRUE(WaitUntil([] { return Visible<AppsWindow>().empty(); }));

  size_t abouts = 0;
  auto act = WhenShown<AboutWindow>([&](AboutWindow* about) {
    m_window->OpenAbout();  // already open: nothing
    abouts = Visible<AboutWindow>().size();
    EXPECT_NE(about->FindControl(QStringLiteral("version"))->Text().indexOf(QLatin1String(build::kProgramVersion)), -1);
    about->FindControl(QStringLiteral("homepage"))->Notify(QStringLiteral("click"));
  });
  m_window->DispatchMessage(WindowMessage{kMsgAbout, 0, 0, {}});  // returns when the about window closed
  EXPECT_EQ(abouts, 1u);
  // The closed window goes at the next turn of the event loop, before a user can ask again.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  bool escaped = false;
  auto escape = WhenShown<AboutWindow>([&](AboutWindow* about) {
    QTest::keyClick(about, Qt::Key_Escape);
    escaped = !about->isVisible();
    if (!escaped) about->FindControl(QStringLiteral("closebtn"))->Notify(QStringLiteral("click"));
  });
  m_window->DispatchMessage(WindowMessage{kMsgAbout, 0, 0, {}});  // returns once it closed
  EXPECT_TRUE(escaped);
  EXPECT_TRUE(Visible<AboutWindow>().empty());
  // Its home page button asked the main window for the home page (none is set here).
  ASSERT_EQ(m_commands.errors.size(), 1u);
  EXPECT_EQ(m_commands.errors[0], Utf16ToUtf8(m_language.Lookup(language_key::kWndButNoHomeUrl)));
}

TEST_F(MainWindowTest, SecondaryWindowWithoutItsSkinSaysSoAndDoesNotOpen) {
  Start();
  testing::TempFolder skins;
  fs::copy(fs::path(ZELQ_SKIN_DIR), skins.Path(), fs::copy_options::recursive);
  fs::remove(skins.Path() / "AppSkin.xml");
  toolkit::SetResourcePath(QString::fromStdString(skins.Path().string()));
  Click(Get("appbtn"));
  toolkit::SetResourcePath(QStringLiteral(ZELQ_SKIN_DIR));
  EXPECT_TRUE(Visible<AppsWindow>().empty());
  ASSERT_EQ(m_commands.errors.size(), 1u);
  EXPECT_EQ(m_commands.errors[0], Utf16ToUtf8(m_language.Lookup(language_key::kAppsDlgXmlFail)));
}

// The update check demands an upgrade: whichever way its window closes, the old version ends,
// and only a started updater keeps the pop-up program from starting.
struct ForcedCase {
  const char* name;
  const char* button;  // nullptr: the window is closed otherwise (Alt+F4)
  bool updater_present;
  bool updater_started;
  bool error_shown;
};
std::ostream& operator<<(std::ostream& out, const ForcedCase& c) { return out << c.name; }

class MainWindowForcedTest : public MainWindowTest, public ::testing::WithParamInterface<ForcedCase> {
 protected:
  MainWindowForcedTest() : MainWindowTest(Forced()) {}
  static testing::OpsimOptions Forced() {
    testing::OpsimOptions options;
    options.extra_args = {"--update-reply", "forced"};
    return options;
  }
};

TEST_P(MainWindowForcedTest, TheOldVersionNeverKeepsRunning) {
  const ForcedCase& c = GetParam();
  WriteCompanion(m_program, "Advertise");
  if (c.updater_present) WriteCompanion(m_program, "Lofter");
  auto act = WhenShown<ForcedUpgradeWindow>([&](ForcedUpgradeWindow* window) {
    if (c.button != nullptr) {
      window->FindControl(QString::fromLatin1(c.button))->Notify(QStringLiteral("click"));
    } else {
      window->close();
    }
  });
  Start();
  ASSERT_TRUE(WaitUntil([&] { return m_window->Exited(); }, 60000));
  EXPECT_EQ(m_window->Commands()->UpdaterStarted(), c.updater_started);
  std::vector<std::string> expected;
  if (c.updater_started) expected.push_back("Lofter");
  if (!c.updater_started) expected.push_back("Advertise");
  EXPECT_EQ(m_commands.started, expected);
  EXPECT_EQ(m_commands.errors.size(), c.error_shown ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MainWindowForcedTest,
    ::testing::Values(ForcedCase{"CloseButton", "closebtn", true, false, false},
                      ForcedCase{"ClosedOtherwise", nullptr, true, false, false},
                      ForcedCase{"UpgradeStartsTheUpdater", "upgradebtn", true, true, false},
                      ForcedCase{"UpgradeWithoutTheUpdater", "upgradebtn", false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A directory that does not answer at start: the window still comes up, with the retry area,
// and the lists fill once a reload gets an answer.
class MainWindowNoDirectoryTest : public MainWindowTest {
 protected:
  MainWindowNoDirectoryTest() : MainWindowTest(FirstDirectoryRefused()) { m_tick_ms = 1000; }
  static testing::OpsimOptions FirstDirectoryRefused() {
    testing::OpsimOptions options;
    options.faults = {"tv=close*1"};
    return options;
  }
};

TEST_F(MainWindowNoDirectoryTest, ShowsTheRetryAreaThenTheReloadedLists) {
  Start();
  ASSERT_TRUE(Shown("listload"));
  EXPECT_FALSE(Shown("listlayout"));
  // Centred over the list column, as laid out before the window first showed.
  const QRect column = Placed(Get("listlayout"));
  const QRect box = Placed(Get("listload"));
  EXPECT_EQ(box.size(), QSize(100, 99));
  EXPECT_EQ(box.center(), column.center());
  EXPECT_EQ(column.width(), 112);
  Click(Get("listloadbtn"));  // reload now, without the count-down
  EXPECT_TRUE(WaitUntil([&] { return Shown("listlayout") && Find<toolkit::List>("channellist")->Count() > 0; }, 60000));
  EXPECT_FALSE(Shown("listload"));
}

// A server slow to answer any of the start's requests: the splash says what the start waits for,
// the window comes up before the answer (the channel list waiting in its retry area and asking
// nothing twice), and the answer fills it when it comes.
struct SlowServerCase {
  const char* name;
  const char* endpoint;
  bool stats_server;  // the endpoint is the statistics server's
};
std::ostream& operator<<(std::ostream& out, const SlowServerCase& c) { return out << c.name; }

class MainWindowSlowServerTest : public MainWindowTest, public ::testing::WithParamInterface<SlowServerCase> {
 protected:
  MainWindowSlowServerTest() : MainWindowTest(Slow()) {
    m_notice_after = std::chrono::milliseconds(100);
    m_show_after = std::chrono::milliseconds(600);
  }
  static testing::OpsimOptions Slow() {
    testing::OpsimOptions options;
    options.faults = {std::string(GetParam().endpoint) + "=delay:3000*1"};
    return options;
  }
  int Requests(const std::string& endpoint) const {
    const auto endpoints = Endpoints();
    return static_cast<int>(std::count(endpoints.begin(), endpoints.end(), endpoint));
  }
};

TEST_P(MainWindowSlowServerTest, TheSplashSaysWhatItWaitsForAndTheWindowComesUpBeforeTheAnswer) {
  ASSERT_NO_FATAL_FAILURE(CreateWindow());
  m_window->StartUp();
  ASSERT_TRUE(WaitUntil([&] { return m_window->isVisible() || m_window->StartFinished(); }, 60000));
  ASSERT_FALSE(m_window->StartFinished()) << "the slow answer came before the window showed";
  EXPECT_EQ(m_started, 1);
  const size_t said_before_the_show = m_waiting.size();
  ASSERT_FALSE(m_waiting.empty());
  const QString said = m_waiting.back();
  const int port = GetParam().stats_server ? m_opsim.StatsPort() : m_opsim.HttpPort();
  EXPECT_TRUE(said.startsWith(QString::fromStdU16String(m_language.Lookup(language_key::kSplashConnecting))))
      << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("\n127.0.0.1:%1").arg(port))) << said.toStdString();
  if (m_window->Browser()->Directory() == nullptr) {
    // No lists yet: the retry area, or the loading picture once it has counted down.
    EXPECT_FALSE(Shown("listlayout"));
    const auto* picture = m_window->findChild<QWidget*>(QStringLiteral("GifTvList"));
    EXPECT_TRUE(Shown("listload") || (picture != nullptr && picture->isVisible()));
  }
  ASSERT_TRUE(WaitUntil([&] { return m_window->StartFinished(); }, 60000));
  EXPECT_TRUE(WaitUntil([&] { return Shown("listlayout") && Find<toolkit::List>("channellist")->Count() > 0; }, 60000));
  EXPECT_EQ(m_started, 1);
  // The retry area waited for the start's request instead of asking again.
  EXPECT_EQ(Requests("tv"), 1);
  // Nothing more is said once the window shows: the splash is gone.
  EXPECT_EQ(m_waiting.size(), said_before_the_show);
}

INSTANTIATE_TEST_SUITE_P(Requests, MainWindowSlowServerTest,
                         ::testing::Values(SlowServerCase{"Clock", "getTime", true},
                                           SlowServerCase{"Handshake", "auth", false},
                                           SlowServerCase{"Directory", "tv", false},
                                           SlowServerCase{"Guide", "tvitem", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Settings that give no server (no file, one that is no file, garbage, values that do not
// decipher): the list panel says so and where the settings are looked for, and nothing counts
// down to ask an empty address.
struct NoServerCase {
  const char* name;
  std::function<void(const fs::path& config)> make;
};
std::ostream& operator<<(std::ostream& out, const NoServerCase& c) { return out << c.name; }

class MainWindowNoServerTest : public MainWindowTest, public ::testing::WithParamInterface<NoServerCase> {};

TEST_P(MainWindowNoServerTest, SaysTheSettingsAreMissingAndWhereAndAsksNothing) {
  const fs::path config = m_program / "config.ini";
  GetParam().make(config);
  m_window = std::make_unique<ZelqPlayerWnd>(*m_settings, m_language, Options());
  ASSERT_TRUE(m_window->Create());
  m_window->StartUp();
  ASSERT_TRUE(WaitUntil([&] { return m_window->StartFinished() && m_window->isVisible(); }, 60000));
  ASSERT_TRUE(Shown("listnote"));
  const QString note = Get("listnote")->Text();
  EXPECT_TRUE(note.startsWith(QString::fromStdU16String(m_language.Lookup(language_key::kWndNoSettings))))
      << note.toStdString();
  EXPECT_TRUE(note.contains(QString::fromStdString(config.string()))) << note.toStdString();
  EXPECT_FALSE(Shown("listload"));
  EXPECT_FALSE(Shown("listlayout"));
  // No count-down began (its first tick shows at once), and the guide asks no empty address.
  EXPECT_EQ(m_window->Browser()->CountDown(), 10);
  Click(Get("listloadbtn"));
  EXPECT_FALSE(Shown("listload"));
  EXPECT_EQ(m_window->Objects()->guide, nullptr);
  EXPECT_FALSE(Shown("noticeload"));
  // Placed over the list panel, inside the window.
  const QRect placed = Placed(Get("listnote"));
  EXPECT_TRUE(m_window->rect().contains(placed));
  EXPECT_GT(placed.width(), 300);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, MainWindowNoServerTest,
    ::testing::Values(NoServerCase{"Missing", [](const fs::path&) {}},
                      NoServerCase{"NotAFile", [](const fs::path& config) { fs::create_directories(config); }},
                      NoServerCase{"Garbage",
                                   [](const fs::path& config) {
                                     std::ofstream out(config, std::ios::binary);
                                     for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 7919) % 251));
                                   }},
                      NoServerCase{"Undecipherable",
                                   [](const fs::path& config) {
                                     std::ofstream(config) << "[ZELQ]\r\nServerUrl=http://127.0.0.1:9/\r\n"
                                                              "BIServer=http://127.0.0.1:9/\r\n";
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowUpdateTest, ExitDoesNotWaitForAWorkerBlockedInSend) {
  ASSERT_TRUE(m_opsim.Started()) << m_opsim.Error();
  WriteServerSettings();
  MainWindowOptions options = Options();
  m_window = std::make_unique<ZelqPlayerWnd>(*m_settings, m_language, options);
  ASSERT_TRUE(m_window->Create());
  m_window->StartUp();
  ASSERT_TRUE(WaitUntil([&] { return m_window->StartFinished(); }, 60000));
  // The GUI thread does not look at its queue while the reply arrives: the worker's Send waits.
  const auto udp = [&] {
    size_t n = 0;
    for (const auto& entry : m_opsim.ReadLog()) n += entry.endpoint == "update";
    return n;
  };
  QElapsedTimer waited;
  waited.start();
  while (udp() == 0 && waited.elapsed() < 10000) QThread::msleep(20);
  ASSERT_GT(udp(), 0u);
  QThread::msleep(300);
  QElapsedTimer clock;
  clock.start();
  m_window->close();
  EXPECT_TRUE(m_window->Exited());
  EXPECT_LT(clock.elapsed(), 2000);
}

// ---- tray -----------------------------------------------------------------------------------------

TrayMenu* OpenTrayMenu(ZelqPlayerWnd& window) {
  EXPECT_EQ(window.DispatchMessage(WindowMessage{kMsgTrayIcon, TrayIcon::kIconId, TrayIcon::kRightButtonUp, {}}), 1);
  const auto menus = Visible<TrayMenu>();
  return menus.size() == 1 ? menus.front() : nullptr;
}

TEST_F(MainWindowTest, TrayIconComesWithTheStartAndGoesWithTheClose) {
  Start();
  ASSERT_NE(m_window->Tray(), nullptr);
  EXPECT_TRUE(m_window->Tray()->Added());
  ASSERT_NE(OpenTrayMenu(*m_window), nullptr);
  m_window->DispatchMessage(WindowMessage{kMsgClose, 0, 0, {}});
  EXPECT_TRUE(WaitUntil([&] { return m_window->Exited(); }));
  // The close command took the icon away, and the menu with it.
  EXPECT_TRUE(Visible<TrayMenu>().empty());
}

TEST_F(MainWindowTest, TrayMenuOpensOnceAtThePointerAndStaysOnTheScreen) {
  Start();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  QCursor::setPos(screen.center());
  TrayMenu* menu = OpenTrayMenu(*m_window);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->size(), QSize(168, 226));
  // Its bottom-right corner at the pointer: the menu ends just before it.
  EXPECT_EQ(menu->geometry().bottomRight() + QPoint(1, 1), QCursor::pos());
  // A second right click moves the one menu instead of opening another.
  QCursor::setPos(screen.topLeft() + QPoint(10, 10));
  EXPECT_EQ(OpenTrayMenu(*m_window), menu);
  EXPECT_EQ(menu->geometry().topLeft(), screen.topLeft());

  struct Case {
    QPoint cursor;
    QRect expected;
  };
  const QRect area(0, 0, 1000, 800);
  const QSize size(168, 226);
  for (const Case& c : {Case{{500, 400}, QRect(QPoint(332, 174), size)},    // bottom-right at the pointer
                        Case{{100, 100}, QRect(QPoint(0, 0), size)},        // pushed back at the top-left
                        Case{{1200, 900}, QRect(QPoint(832, 574), size)}})  // and at the bottom-right
  {
    EXPECT_EQ(TrayMenu::PlaceAt(c.cursor, size, area), c.expected) << c.cursor.x() << "," << c.cursor.y();
  }
  // The caption drags except over buttons.
  const QPoint title = menu->FindControl(QStringLiteral("menuroot"))->geometry().topLeft() + QPoint(80, 15);
  EXPECT_EQ(menu->HitTest(title), toolkit::HitArea::kCaption);
  const QWidget* button = menu->FindControl(QStringLiteral("restorebtn"));
  EXPECT_EQ(menu->HitTest(button->mapTo(menu, QPoint(5, 5))), toolkit::HitArea::kClient);
}

// Each button of the menu posts its command; the menu is gone after any click.
struct TrayButtonCase {
  const char* button;
  const char* name;
};
std::ostream& operator<<(std::ostream& out, const TrayButtonCase& c) { return out << c.name; }

class MainWindowTrayMenuTest : public MainWindowTest, public ::testing::WithParamInterface<TrayButtonCase> {};

TEST_P(MainWindowTrayMenuTest, ButtonDoesItsCommand) {
  const std::string button = GetParam().button;
  WriteCompanion(m_program, "Lofter");
  Start();
  if (button == "restorebtn") m_window->showMinimized();
  TrayMenu* menu = OpenTrayMenu(*m_window);
  ASSERT_NE(menu, nullptr);
  bool about_seen = false;
  auto close_about = WhenShown<AboutWindow>([&](AboutWindow* about) {
    about_seen = true;
    about->close();
  });
  menu->FindControl(QString::fromStdString(button))->Notify(QStringLiteral("click"));
  EXPECT_TRUE(Visible<TrayMenu>().empty());
  if (button == "aboutbtn") {
    EXPECT_TRUE(WaitUntil([&] { return about_seen; }));
  } else if (button == "appsbtn") {
    EXPECT_TRUE(WaitUntil([&] { return Visible<AppsWindow>().size() == 1; }));
  } else if (button == "upgradebtn") {
    // The updater starts and the program makes way for it.
    EXPECT_TRUE(WaitUntil([&] { return m_window->Exited(); }));
    EXPECT_EQ(m_commands.started, std::vector<std::string>{"Lofter"});
  } else if (button == "restorebtn") {
    EXPECT_TRUE(WaitUntil([&] { return !m_window->isMinimized(); }));
  } else if (button == "closebtn") {
    EXPECT_TRUE(WaitUntil([&] { return m_window->Exited(); }));
    EXPECT_FALSE(m_window->Tray() != nullptr && m_window->Tray()->Added());
  }
  EXPECT_TRUE(m_commands.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Buttons, MainWindowTrayMenuTest,
                         ::testing::Values(TrayButtonCase{"aboutbtn", "About"}, TrayButtonCase{"appsbtn", "Apps"},
                                           TrayButtonCase{"upgradebtn", "Upgrade"},
                                           TrayButtonCase{"restorebtn", "Restore"},
                                           TrayButtonCase{"closebtn", "Close"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, TrayMenuClosesOnAPressOutsideIt) {
  Start();
  QCursor::setPos(QGuiApplication::primaryScreen()->geometry().center());
  TrayMenu* menu = OpenTrayMenu(*m_window);
  ASSERT_NE(menu, nullptr);
  // Through the window system, as a press under the menu's pointer grab arrives.
  QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, QPoint(-50, 40));
  EXPECT_TRUE(WaitUntil([] { return Visible<TrayMenu>().empty(); }));
  EXPECT_FALSE(m_window->Exited());
}

TEST_F(MainWindowTest, TrayIconMessageLeftClickBalloonClickAndStrangers) {
  Start();
  // Another icon's message is not ours.
  EXPECT_EQ(m_window->DispatchMessage(WindowMessage{kMsgTrayIcon, 7, TrayIcon::kRightButtonUp, {}}), 0);
  EXPECT_TRUE(Visible<TrayMenu>().empty());
  // Other events of our icon are taken and do nothing.
  EXPECT_EQ(m_window->DispatchMessage(WindowMessage{kMsgTrayIcon, TrayIcon::kIconId, 515, {}}), 1);
  EXPECT_TRUE(Visible<TrayMenu>().empty());
  // A left click brings a minimised window back.
  m_window->showMinimized();
  m_window->DispatchMessage(WindowMessage{kMsgTrayIcon, TrayIcon::kIconId, TrayIcon::kLeftButtonDown, {}});
  EXPECT_TRUE(WaitUntil([&] { return !m_window->isMinimized(); }));
  // A balloon click runs the updater without the close flag: missing, the program stays.
  m_window->DispatchMessage(WindowMessage{kMsgTrayIcon, TrayIcon::kIconId, TrayIcon::kBalloonClicked, {}});
  ASSERT_EQ(m_commands.errors.size(), 1u);
  EXPECT_EQ(m_commands.errors[0], Utf16ToUtf8(m_language.Lookup(language_key::kWndButNoUpgrade)));
  EXPECT_FALSE(m_window->Exited());
  // Present, it starts and the program makes way.
  WriteCompanion(m_program, "Lofter");
  m_window->DispatchMessage(WindowMessage{kMsgTrayIcon, TrayIcon::kIconId, TrayIcon::kBalloonClicked, {}});
  EXPECT_EQ(m_commands.started, std::vector<std::string>{"Lofter"});
  EXPECT_TRUE(WaitUntil([&] { return m_window->Exited(); }));
}

TEST_F(MainWindowTest, UpdateNoticeBalloonIsCutToItsFields) {
  Start();
  const std::u16string notice(300, u'新');
  m_window->DispatchMessage(WindowMessage{kMsgUpdateNotice, 0, 0, notice});
  const TrayIcon::Balloon& balloon = m_window->Tray()->LastBalloon();
  EXPECT_EQ(balloon.text, QString::fromStdU16String(notice.substr(0, 255)));
  EXPECT_EQ(balloon.title, QString::fromStdU16String(m_language.Lookup(language_key::kTrayTipTitle)));

  struct Case {
    QString text;
    int limit;
    QString expected;
  };
  const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units
  for (const Case& c : {Case{QStringLiteral("abc"), 3, QStringLiteral("abc")},
                        Case{QStringLiteral("abcd"), 3, QStringLiteral("abc")},
                        Case{QStringLiteral("ab") + face, 3, QStringLiteral("ab")},  // never half a character
                        Case{QStringLiteral("a") + face + QStringLiteral("b"), 3, QStringLiteral("a") + face},
                        Case{QString(), 3, QString()}}) {
    EXPECT_EQ(TrayIcon::Cut(c.text, c.limit), c.expected) << c.text.toStdString();
  }
}

TEST_F(MainWindowTest, TrayTipOf128CharactersMeansNoIcon) {
  Start();
  TrayIcon tray(*m_window, m_window->Target(), m_language, {});
  EXPECT_FALSE(tray.Add(QString(128, QLatin1Char('x'))));
  EXPECT_FALSE(tray.Added());
  EXPECT_TRUE(tray.Add(QString(127, QLatin1Char('x'))));
  EXPECT_TRUE(tray.Added());
  tray.Remove();
  EXPECT_FALSE(tray.Added());
}

TEST_F(MainWindowTest, TrayMenuWithoutItsSkinSaysSoAndDoesNotOpen) {
  Start();
  testing::TempFolder skins;
  fs::copy(fs::path(ZELQ_SKIN_DIR), skins.Path(), fs::copy_options::recursive);
  fs::remove(skins.Path() / "TrayMenuSkin.xml");
  toolkit::SetResourcePath(QString::fromStdString(skins.Path().string()));
  m_window->DispatchMessage(WindowMessage{kMsgTrayIcon, TrayIcon::kIconId, TrayIcon::kRightButtonUp, {}});
  toolkit::SetResourcePath(QStringLiteral(ZELQ_SKIN_DIR));
  EXPECT_TRUE(Visible<TrayMenu>().empty());
  ASSERT_EQ(m_commands.errors.size(), 1u);
  EXPECT_EQ(m_commands.errors[0], Utf16ToUtf8(m_language.Lookup(language_key::kTrayMenuXmlFail)));
}


// --- Keyboard and assistive technology ---

// The controls of a window a viewer acts on or reads, and whose accessible name is empty.
std::vector<std::string> Unnamed(QWidget& window) {
  std::vector<std::string> unnamed;
  // Controls have no meta-object of their own: found as widgets, told apart by their type.
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    auto* c = dynamic_cast<Control*>(widget);
    if (c == nullptr || !c->isVisibleTo(&window)) continue;
    const bool acts = dynamic_cast<toolkit::Button*>(c) || dynamic_cast<toolkit::Combo*>(c) ||
                      dynamic_cast<toolkit::List*>(c) || dynamic_cast<toolkit::Slider*>(c) ||
                      dynamic_cast<toolkit::ListLabelElement*>(c) || dynamic_cast<toolkit::WebBrowser*>(c);
    const bool reads = c->ClassName() == QLatin1String("LabelUI") && !c->Text().isEmpty();
    if (!acts && !reads && c->Name() != QLatin1String("videohost")) continue;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(c);
    if (accessible == nullptr || accessible->text(QAccessible::Name).isEmpty()) {
      unnamed.push_back(c->Name().toStdString() + " " + c->ClassName().toStdString());
    }
  }
  return unnamed;
}

TEST_F(MainWindowTest, EveryControlHasANameAndThePlayingEntrySaysSo) {
  Start();
  EXPECT_EQ(Unnamed(*m_window), std::vector<std::string>{});
  ASSERT_NE(m_window->Bar(), nullptr);
  EXPECT_EQ(Unnamed(*m_window->Bar()), std::vector<std::string>{});
  TrayMenu* menu = OpenTrayMenu(*m_window);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(Unnamed(*menu), std::vector<std::string>{});
  menu->close();

  // Names say what the control is; a tooltip that says more is the description.
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(Get("channellist"));
  EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("频道列表"));
  QAccessibleInterface* play = QAccessible::queryAccessibleInterface(m_window->Bar()->FindControl(QStringLiteral("BtnPlay")));
  EXPECT_EQ(play->text(QAccessible::Name), QStringLiteral("播放（空格）"));

  // The entry being played announces it; the one before stops saying so.
  auto* channels = Find<toolkit::List>("channellist");
  ASSERT_GE(channels->Count(), 2);
  auto description = [&](int i) { return QAccessible::queryAccessibleInterface(channels->ItemAt(i))->text(QAccessible::Description); };
  channels->SelectItem(0, false);
  m_window->Browser()->PlayFromChannelList();
  EXPECT_EQ(description(0), QStringLiteral("正在播放"));
  channels->SelectItem(1, false);
  m_window->Browser()->PlayFromChannelList();
  EXPECT_EQ(description(1), QStringLiteral("正在播放"));
  EXPECT_NE(description(0), QStringLiteral("正在播放"));
}

// The guide's days follow the channel being played however it was chosen (a double-click, the
// arrows, a number, Backspace), until the viewer picks the guide of a channel that is not playing.
TEST_F(MainWindowTest, TheGuideFollowsThePlayingChannelUntilAnotherGuideIsPicked) {
  Start();
  auto* list = Find<toolkit::List>("channellist");
  ASSERT_GE(list->Count(), 3);
  const auto id = [&](int i) { return list->ItemAt(i)->Name().toStdU16String(); };
  const auto guide = [&] { return m_window->Guide()->GuideChannelId(); };
  const auto playing = [&] { return m_window->Browser()->CurrentChannelId(); };
  const auto keys = [&](std::initializer_list<Qt::Key> pressed) {
    for (Qt::Key key : pressed) QTest::keyClick(m_window.get(), key);
  };
  list->SelectItem(0, false);
  list->ItemAt(0)->Notify(QStringLiteral("itemclick"));
  list->ItemAt(0)->Notify(QStringLiteral("itemdoubleclick"));
  ASSERT_EQ(playing(), id(0));
  ASSERT_EQ(guide(), id(0));

  keys({Qt::Key_Down});
  ASSERT_EQ(playing(), id(1));
  EXPECT_EQ(guide(), id(1));
  EXPECT_EQ(Get("channelname")->Text(), list->ItemAt(1)->Text());
  keys({Qt::Key_3, Qt::Key_Return});
  ASSERT_EQ(playing(), id(2));
  EXPECT_EQ(guide(), id(2));
  keys({Qt::Key_Backspace});
  ASSERT_EQ(playing(), id(1));
  EXPECT_EQ(guide(), id(1));
  EXPECT_EQ(Get("channelname")->Text(), list->ItemAt(1)->Text());

  // The first channel's guide picked while the second plays: zapping leaves it there.
  list->ItemAt(0)->Notify(QStringLiteral("itemclick"));
  keys({Qt::Key_3, Qt::Key_Return});
  ASSERT_EQ(playing(), id(2));
  EXPECT_EQ(guide(), id(0));
  EXPECT_EQ(Get("channelname")->Text(), list->ItemAt(0)->Text());
}

TEST_F(MainWindowTest, AKeyboardAloneCanZapOpenTheGuideAndClose) {
  Start();
  m_window->activateWindow();
  ASSERT_TRUE(WaitUntil([&] { return m_window->isActiveWindow(); }, 5000));
  auto focused = [&] { return QApplication::focusWidget() ? QApplication::focusWidget() : static_cast<QWidget*>(m_window.get()); };
  // Tab until `name` has the focus; the names met on the way are the order of the focus chain.
  std::vector<std::string> order;
  auto tab_to = [&](const char* name) {
    for (int i = 0; i < 200; ++i) {
      QTest::keyClick(focused(), Qt::Key_Tab);
      const auto* control = dynamic_cast<const Control*>(QApplication::focusWidget());
      if (control == nullptr) continue;
      order.push_back(control->Name().toStdString());
      if (control->Name() == QLatin1String(name)) return true;
    }
    return false;
  };

  m_player->Forget();
  QTest::keyClick(focused(), Qt::Key_Down);
  const auto calls = m_player->Calls();
  ASSERT_NE(std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("open ", 0) == 0; }), calls.end());

  ASSERT_TRUE(tab_to("guideplay"));
  // Focus shows: the focused control paints its ring.
  EXPECT_TRUE(QApplication::focusWidget()->hasFocus());
  QTest::keyClick(focused(), Qt::Key_Space);
  EXPECT_EQ(m_window->Guide()->CurrentList(), GuidePanel::GuideList::kUpcoming);
  // The channels and the guide first, then the player's controls, the caption's buttons last; the
  // web pane is passed by.
  ASSERT_TRUE(tab_to("closebtn")) << ::testing::PrintToString(order) << " then "
                                  << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
  const auto at = [&](const char* name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  EXPECT_LT(at("channellist"), at("guideplay"));
  EXPECT_LT(at("guideplay"), at("playlist"));
  EXPECT_LT(at("playlist"), at("BtnPlay"));
  EXPECT_LT(at("BtnPlay"), at("homebtn"));
  QTest::keyClick(focused(), Qt::Key_Space);
  ASSERT_TRUE(WaitUntil([&] { return m_exited == 1; }, 10000));
}

}  // namespace
}  // namespace zelq::ui

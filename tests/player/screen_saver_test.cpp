// The screen saver is kept away while a channel plays: the control asks the desktop's
// org.freedesktop.ScreenSaver service on a private session bus (a real dbus-daemon started for
// this test program) and lets go once playing has stopped.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "common/opsim_process.h"
#include "common/qt_test_support.h"
#include "player/mpv_player_control.h"
#include "player/start_channel.h"

namespace zelq {
namespace {

// A session bus of our own, started before anything in the process uses D-Bus: registered
// before the QApplication, it is gone only after the application.
class SessionBusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    m_pid = fork();
    if (m_pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(out[1], STDOUT_FILENO);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string address;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') address.push_back(c);
    close(out[0]);
    ASSERT_FALSE(address.empty()) << "dbus-daemon gave no address";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  void TearDown() override {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }

 private:
  pid_t m_pid = -1;
};
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new SessionBusEnvironment);
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment);

// Stands in for the desktop's screen saver service, on a thread of its own. Held, it answers
// Inhibit only once let go: a desktop slow to answer.
class FakeScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
 public:
  std::vector<std::string> Calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  void Hold(bool held) {
    std::lock_guard lock(m_mutex);
    m_held = held;
    m_changed.notify_all();
  }

 public slots:
  uint Inhibit(const QString& application, const QString&) {
    std::unique_lock lock(m_mutex);
    m_calls.push_back("Inhibit " + application.toStdString());
    // The limit only keeps a failing test from hanging.
    m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return !m_held; });
    return 42;
  }
  void UnInhibit(uint cookie) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("UnInhibit " + std::to_string(cookie));
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_held = false;
  std::vector<std::string> m_calls;
};

using testing::WaitUntil;

TEST(ScreenSaver, IsHeldAwayFromPlayUntilStopAndNotReleasedByAChannelChange) {
  // The service registers itself as its thread starts and leaves the bus as it ends, on that
  // thread: the thread's start and join order it against this one where a race detector sees
  // it (Qt's own queue hand-offs are invisible to ThreadSanitizer), and so does the atomic.
  QThread service_thread;
  auto* fake = new FakeScreenSaver;
  fake->moveToThread(&service_thread);
  std::atomic<int> registered{-1};
  QObject::connect(&service_thread, &QThread::started, fake, [fake, &registered] {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-desktop"));
    registered = bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")) &&
                 bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), fake, QDBusConnection::ExportAllSlots);
  }, Qt::DirectConnection);
  QObject::connect(&service_thread, &QThread::finished, fake, [fake] {
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-desktop"));
    delete fake;
  }, Qt::DirectConnection);
  service_thread.start();
  ASSERT_TRUE(WaitUntil([&] { return registered.load() >= 0; }, 10000));
  ASSERT_EQ(registered.load(), 1);

  testing::OpsimProcess opsim;
  ASSERT_TRUE(opsim.Started()) << opsim.Error();
  {
    // A release delay shorter than the wait after the channel change below: a change that let
    // the release run would be seen there.
    MpvPlayerOptions options;
    options.screen_saver_release_ms = 100;
    MpvPlayerControl player(nullptr, options);
    player.Resize(160, 90);
    const auto play = [&](const char* stream) {
      StartChannel(player, QString::fromStdString(opsim.HttpBase() + "live/" + stream + ".ts").toStdU16String(),
                   u"频道");
    };
    play("news");
    EXPECT_EQ(player.IsPlaying(), 1);
    EXPECT_TRUE(WaitUntil([&] { return !fake->Calls().empty(); }, 15000));
    EXPECT_EQ(fake->Calls(), std::vector<std::string>{"Inhibit ZELQ"});
    play("sports");
    QTest::qWait(200);
    EXPECT_EQ(fake->Calls(), std::vector<std::string>{"Inhibit ZELQ"});
    player.Stop();
    EXPECT_EQ(player.IsPlaying(), 0);
    EXPECT_TRUE(WaitUntil([&] { return fake->Calls().size() == 2; }, 15000));
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"Inhibit ZELQ", "UnInhibit 42"}));

    // A desktop slow to answer: playing starts without waiting for it, and when playing has
    // stopped before the answer came, the inhibition it grants is let go at once.
    fake->Hold(true);
    play("news");
    EXPECT_EQ(player.IsPlaying(), 1);
    EXPECT_TRUE(WaitUntil([&] { return fake->Calls().size() == 3; }, 15000));
    player.Stop();
    QTest::qWait(200);  // past the release delay, while the desktop still has not answered
    fake->Hold(false);
    EXPECT_TRUE(WaitUntil([&] { return fake->Calls().size() == 4; }, 15000));
    EXPECT_EQ(fake->Calls().back(), "UnInhibit 42");

    // The player goes (the program's exit) while the desktop still has not answered: the late
    // answer finds nobody, and nothing breaks.
    fake->Hold(true);
    play("sports");
    EXPECT_TRUE(WaitUntil([&] { return fake->Calls().size() == 5; }, 15000));
    player.Shutdown();
  }
  fake->Hold(false);
  QTest::qWait(200);  // the late answer arrives and is dropped with its watcher
  EXPECT_EQ(fake->Calls().size(), 5u);
  service_thread.quit();
  service_thread.wait();
}

}  // namespace
}  // namespace zelq

#include "screen_saver_test.moc"

#include "zelq/zelq_app.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLockFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

#include "app/crash_report.h"
#include "app/data_folder.h"
#include "app/language_table.h"
#include "app/settings_store.h"
#include "platform/program_paths.h"
#include "player/engine_preload.h"
#include "player/mpv_player_control.h"
#include "platform/window_locator.h"
#include "toolkit/image_cache.h"
#include "toolkit/message_box.h"
#include "toolkit/skin_loader.h"
#include "ui/splash_window.h"
#include "ui/tray_icon.h"
#include "ui/zelq_player_wnd.h"
#include "zelq/start_trace.h"

namespace zelq {

namespace {

// The signal handlers only write to this eventfd; the GUI thread reads it.
int g_session_end_fd = -1;

// How long the start waits for the splash to reach the screen before it goes on regardless.
constexpr int kSplashPaintWaitMs = 500;
// How often the program looks whether the playback engine's library has loaded, while it loads.
constexpr int kEngineLoadPollMs = 10;

void OnSessionEnd(int) {
  const std::uint64_t one = 1;
  if (g_session_end_fd >= 0) {
    [[maybe_unused]] ssize_t written = ::write(g_session_end_fd, &one, sizeof one);
  }
}

// Qt scales and converts large pictures on the threads of its global pool (the player's idle
// picture, on its first paint). A pool thread started while the engine's library loads waits
// for the loader, on the GUI thread (186 ms seen). Started before, they stay for the pool's
// expiry time (30 s without work), and the load takes a fraction of it.
void StartPoolThreads() {
  QThreadPool* pool = QThreadPool::globalInstance();
  struct Gate {
    std::mutex mutex;
    std::condition_variable all_in;
    int in = 0;
  };
  const int count = pool->maxThreadCount();
  auto gate = std::make_shared<Gate>();
  for (int i = 0; i < count; ++i) {
    // Each task holds its thread until every one has one, so each gets a thread of its own;
    // bounded, should the pool be busy with work of its own.
    pool->start([gate, count] {
      std::unique_lock lock(gate->mutex);
      ++gate->in;
      gate->all_in.notify_all();
      gate->all_in.wait_for(lock, std::chrono::milliseconds(100), [&] { return gate->in >= count; });
    });
  }
}

void ShowText(std::u16string_view key) {
  toolkit::ShowErrorMessage(nullptr, QString::fromStdU16String(LanguageTable::Shared().Lookup(key)));
}

}  // namespace

QString ZelqApp::InstanceLockPath() {
  const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!folder.isEmpty() && QDir(folder).exists()) return QDir(folder).filePath(QStringLiteral("ZELQ.lock"));
  // The shared temporary folder: one lock per user, so another user's copy never counts.
  return QDir(QDir::tempPath()).filePath(QStringLiteral("ZELQ-%1.lock").arg(::getuid()));
}

std::u16string ZelqApp::InstanceBeaconName(const QString& lock_path) {
  return u"ZELQ " + lock_path.toStdU16String();
}

int ZelqApp::Run() {
  const std::unique_ptr<StartTrace> trace = StartTrace::FromEnvironment();  // null unless asked for
  const std::filesystem::path program_folder = ProgramFolder();
  const std::filesystem::path data_folder = DataFolder();
  toolkit::SetResourcePath(QString::fromStdString((program_folder / "skin" / "Default").string()));
  QApplication::setWindowIcon(ui::ProgramIcon());  // the task bar's and the window list's

  // One copy per user: the lock says one runs; its beacon brings it forward.
  const QString lock_path = InstanceLockPath();
  QLockFile lock(lock_path);
  lock.setStaleLockTime(0);  // a dead owner's lock is taken over (checked by its process id)
  if (!lock.tryLock(0)) {
    if (lock.error() != QLockFile::LockFailedError) {
      ShowText(language_key::kAppMutexFailed);
      return 2;
    }
    if (BringWindowForward(InstanceBeaconName(lock_path))) return 0;
    ShowText(language_key::kAppSingleInstance);
    return 2;
  }

  // The engine finds its configuration beside the program and writes its logs into the data folder.
  ::setenv("PPP_CONF_PATH", program_folder.c_str(), 1);
  ::setenv("PPP_LOG_PATH", data_folder.c_str(), 1);
  PrepareDataFolder(program_folder, data_folder);
  // From here a fault is reported (the data folder takes the report when the current directory
  // cannot), and a fault of this thread starts the program again.
  CrashReportOptions crash_report;
  crash_report.fallback_folder = data_folder;
  if (!InstallCrashReport(crash_report)) std::fprintf(stderr, "ZELQ: the crash report could not be installed\n");

  // Session end: a logout or a kill asks for the close command, on the GUI thread.
  g_session_end_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  struct sigaction action = {};
  action.sa_handler = OnSessionEnd;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal_number, &action, nullptr);

  auto splash = std::make_unique<ui::SplashWindow>(toolkit::ResourcePath());
  if (trace) trace->WatchSplash(splash.get());
  // The main window is made once the splash is on the screen: making it takes a while.
  splash->ShowAndWaitForPaint(kSplashPaintWaitMs);
  // The playback engine's library loads once the main window is on the screen (after_shown):
  // opening its 200-odd libraries takes 150-220 ms, and all that time every thread the process
  // starts waits for the loader (the start sequence's worker, the web engine's). Its player
  // takes the engine when it has loaded.
  ExpectMpvPreload();

  ui::MainWindowOptions options;
  options.program_folder = program_folder;
  options.data_folder = data_folder;
  bool exited = false;
  options.after_shown = [](std::function<void()> done) {
    StartPoolThreads();
    PreloadMpv(&MpvPlayerControl::PrepareEngine);
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, done = std::move(done)] {
      if (!MpvLoadFinished()) return;
      poll->deleteLater();
      poll->stop();
      done();
    });
    poll->start(kEngineLoadPollMs);
  };
  options.on_waiting = [&splash, &trace](const QString& text) {
    if (splash) splash->ShowNotice(text);
    if (trace) trace->SplashNotice(text);
  };
  options.on_exited = [&exited] {
    exited = true;
    QCoreApplication::exit(0);
  };
  std::unique_ptr<WindowBeacon> beacon;
  ui::ZelqPlayerWnd* window_ptr = nullptr;
  options.on_started = [&] {
    if (splash) splash->Finish();
    // From now on a second start brings this window forward.
    QPointer<ui::ZelqPlayerWnd> target = window_ptr;
    beacon = std::make_unique<WindowBeacon>(InstanceBeaconName(lock_path), [target] {
      QMetaObject::invokeMethod(
          qApp, [target] {
            if (target) target->BringForward();
          },
          Qt::QueuedConnection);
    });
  };
  auto window = std::make_unique<ui::ZelqPlayerWnd>(SettingsStore::Shared(), LanguageTable::Shared(), options);
  window_ptr = window.get();
  if (!window->Create()) {
    splash->Finish();
    return 1;
  }
  if (trace) trace->WatchMainWindow(window.get());
  std::unique_ptr<QSocketNotifier> session_end;
  if (g_session_end_fd >= 0) {
    session_end = std::make_unique<QSocketNotifier>(g_session_end_fd, QSocketNotifier::Read);
    QObject::connect(session_end.get(), &QSocketNotifier::activated, [&window] {
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t got = ::read(g_session_end_fd, &count, sizeof count);
      if (window && !window->Exited()) window->CloseCommand();
    });
  }
  window->StartUp();
  const int code = exited ? 0 : QApplication::exec();
  // A start step may still wait on a server, or the engine's library still load on its thread
  // (the exit came within a moment of the window showing). What the exit had to save is saved;
  // neither holds anything that must be, and the process's static clean-up would pull the
  // libraries from under the loader, so the process ends without waiting for them.
  if (window->StartStepLeftRunning() || MpvPreloadPending()) {
    std::fflush(nullptr);
    ::_exit(code);
  }
  // An engine made ahead that no player took: its threads end before the statics go.
  MpvPlayerControl::DiscardPreparedEngine();
  beacon.reset();
  session_end.reset();
  window.reset();
  splash.reset();
  return code;
}

}  // namespace zelq

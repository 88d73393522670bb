#include "zelq/zelq_app.h"

#include <QApplication>
#include <QIcon>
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
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/crash_report.h"
#include "app/data_folder.h"
#include "app/language_table.h"
#include "app/settings_store.h"
#include "platform/instance_lock.h"
#include "platform/program_paths.h"
#include "player/engine_preload.h"
#include "player/mpv_player_control.h"
#include "platform/window_locator.h"
#include "support/unique_fd.h"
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
// How long a start waits for a copy that is ending (its exit is bounded well below this).
constexpr int kEndingCopyWaitMs = 10000;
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

std::filesystem::path ZelqApp::InstanceLockFile(const std::filesystem::path& data_folder) {
  return data_folder / "ZELQ.lock";
}

std::filesystem::path ZelqApp::FallbackInstanceLockFile() {
  // Fixed places, not the environment's: every copy of this user picks the same one.
  const std::filesystem::path runtime = "/run/user/" + std::to_string(::geteuid());
  std::error_code ec;
  if (std::filesystem::is_directory(runtime, ec) && ::access(runtime.c_str(), W_OK) == 0) return runtime / "ZELQ.lock";
  return "/tmp/ZELQ-" + std::to_string(::geteuid()) + ".lock";
}

std::u16string ZelqApp::InstanceBeaconName(const std::filesystem::path& lock_file) {
  return u"ZELQ " + lock_file.u16string();
}

namespace {

// Waits until process `pid` has ended, at most `timeout_ms`; true when it has (or is gone).
bool WaitForProcessEnd(pid_t pid, int timeout_ms) {
  const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!process.Valid()) return errno == ESRCH;
  pollfd ended{process.Get(), POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&ended, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace

int ZelqApp::Run() {
  const std::unique_ptr<StartTrace> trace = StartTrace::FromEnvironment();  // null unless asked for
  const std::filesystem::path program_folder = ProgramFolder();
  const std::filesystem::path data_folder = DataFolder();
  toolkit::SetResourcePath(QString::fromStdString((program_folder / "skin" / "Default").string()));
  QApplication::setWindowIcon(ui::ProgramIcon());  // the task bar's and the window list's

  // One copy per data folder (so per user, whatever the environment says): the lock beside the
  // store the copies would share; where that folder cannot take it (read-only), one fixed place
  // per user. Its beacon brings the running copy forward.
  std::error_code folder_error;
  std::filesystem::create_directories(data_folder, folder_error);
  auto lock = std::make_unique<InstanceLock>(InstanceLockFile(data_folder));
  if (lock->GetState() == InstanceLock::State::kFailed) lock = std::make_unique<InstanceLock>(FallbackInstanceLockFile());
  const std::u16string beacon_name = InstanceBeaconName(lock->File());
  if (lock->GetState() == InstanceLock::State::kFailed) {
    ShowText(language_key::kAppMutexFailed);
    return 2;
  }
  if (lock->GetState() == InstanceLock::State::kBusy) {
    const WindowReply reply = AskWindowForward(beacon_name);
    if (reply.answer == WindowAnswer::kRaised) return 0;
    // A copy that is ending: this start waits for it and goes on.
    if (reply.answer != WindowAnswer::kEnding || !WaitForProcessEnd(reply.pid, kEndingCopyWaitMs) ||
        lock->TryAgain() != InstanceLock::State::kHeld) {
      ShowText(language_key::kAppSingleInstance);
      return 2;
    }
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
    beacon = std::make_unique<WindowBeacon>(beacon_name, [target] {
      QMetaObject::invokeMethod(
          qApp, [target] {
            if (target) target->BringForward();
          },
          Qt::QueuedConnection);
    });
  };
  // From the close on, a second start hears that this copy is ending and waits for it.
  options.on_exit_started = [&beacon] {
    if (beacon) beacon->SetEnding();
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
  if (window->StartStepLeftRunning() || window->ExitLeftRunning() || MpvPreloadPending()) {
    if (trace) trace->Finish();
    std::fflush(nullptr);
    ::_exit(code);
  }
  // An engine made ahead that no player took: its threads end before the statics go.
  MpvPlayerControl::DiscardPreparedEngine();
  session_end.reset();
  window.reset();
  splash.reset();
  // Last: until here a second start hears "ending" and waits for this process to end.
  beacon.reset();
  return code;
}

}  // namespace zelq

#include "zelq/zelq_app.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QIcon>
#include <QLockFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>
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
// How often the splash looks whether the playback engine has loaded, and how long it waits for it
// at most (the window is made regardless then, its player waiting for the rest).
constexpr int kEngineLoadPollMs = 5;
constexpr int kEngineLoadWaitMs = 10000;

void OnSessionEnd(int) {
  const std::uint64_t one = 1;
  if (g_session_end_fd >= 0) {
    [[maybe_unused]] ssize_t written = ::write(g_session_end_fd, &one, sizeof one);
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
  // The playback engine's libraries load on their own thread, not before the splash, whose own
  // libraries would wait behind them. The window's player needs them: the splash animates while
  // they load rather than the GUI thread waiting inside the window's making.
  PreloadMpv(&MpvPlayerControl::PrepareEngine);
  // Meanwhile the GUI thread would only wait: it loads the main window's fonts, which its making
  // and first paint would otherwise load.
  toolkit::SkinLoader::LoadFontsAhead(QString::fromLatin1(ui::ZelqPlayerWnd::kSkinFile));
  {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&loop] {
      if (MpvLoadFinished()) loop.quit();
    });
    poll.start(kEngineLoadPollMs);
    QTimer::singleShot(kEngineLoadWaitMs, &loop, &QEventLoop::quit);
    if (!MpvLoadFinished()) loop.exec();
  }

  ui::MainWindowOptions options;
  options.program_folder = program_folder;
  options.data_folder = data_folder;
  bool exited = false;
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
  if (window->StartStepLeftRunning()) {
    // A start step still waits on a server. What the exit had to save is saved; the step holds
    // nothing that must be, so the process ends without waiting for it.
    std::fflush(nullptr);
    ::_exit(code);
  }
  beacon.reset();
  session_end.reset();
  window.reset();
  splash.reset();
  return code;
}

}  // namespace zelq

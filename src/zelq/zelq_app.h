// ZelqApp: the program. It makes sure one copy runs per user and runtime folder, prepares the
// folders and the engine's environment, shows the splash, creates the main window and runs the
// loop until the main window's exit handling has ended.
//
// Session end (SIGTERM, SIGINT, SIGHUP) runs the close command, so statistics are saved as
// after a click on close. GUI thread only; needs a QApplication.
#pragma once

#include <QString>
#include <filesystem>

namespace zelq {

class ZelqApp {
 public:
  // Runs the program; returns the process exit code: 0 after a normal exit (or when another copy
  // was brought forward), 1 when the main window could not be made, 2 when another copy runs but
  // cannot be reached or the instance lock cannot be made.
  int Run();

  // The instance lock file: $XDG_RUNTIME_DIR/ZELQ.lock, or ZELQ-<uid>.lock in the system's
  // temporary folder when the runtime folder is unset.
  static QString InstanceLockPath();
  // The name other copies bring this one forward by: derived from the lock path, so copies with
  // separate runtime folders (tests) never meet.
  static std::u16string InstanceBeaconName(const QString& lock_path);
};

}  // namespace zelq

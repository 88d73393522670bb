// ZelqApp: the program. It makes sure one copy runs per user and data folder, prepares the
// folders and the engine's environment, shows the splash, creates the main window and runs the
// loop until the main window's exit handling has ended.
//
// Session end (SIGTERM, SIGINT, SIGHUP) runs the close command, so statistics are saved as
// after a click on close. GUI thread only; needs a QApplication.
#pragma once

#include <filesystem>

namespace zelq {

class ZelqApp {
 public:
  // Runs the program; returns the process exit code: 0 after a normal exit (or when another copy
  // was brought forward), 1 when the main window could not be made, 2 when another copy runs but
  // cannot be reached or the instance lock cannot be made.
  int Run();

  // The instance lock file: ZELQ.lock in the data folder, beside the store the copies would
  // share; the environment's runtime folder plays no part.
  static std::filesystem::path InstanceLockFile(const std::filesystem::path& data_folder);
  // Where the lock goes when the data folder cannot take it (read-only): /run/user/<uid>/ZELQ.lock
  // when that folder is there for us, else /tmp/ZELQ-<uid>.lock.
  static std::filesystem::path FallbackInstanceLockFile();
  // The name other copies bring this one forward by: derived from the lock file, so copies with
  // separate data folders (tests) never meet. A copy that is ending answers "ending", and a start
  // that hears it waits (bounded) for that process to end and then starts.
  static std::u16string InstanceBeaconName(const std::filesystem::path& lock_file);
};

}  // namespace zelq

// InstanceLock: one copy of a program per lock file. The lock is the kernel's (flock), so it
// goes with the process however it ends (a kill, a crash): no stale lock is ever taken over by
// guessing, and no environment variable decides whether two copies meet.
//
// The file is opened without following a symbolic link and refused unless it is a regular file
// owned by this user, so a file planted in a shared folder cannot stand in for ours. Its
// descriptor is close-on-exec: programs started by this one never hold the lock.
//
// Threads: one owner. Never throws.
#pragma once

#include <filesystem>

#include "support/unique_fd.h"

namespace zelq {

class InstanceLock {
 public:
  enum class State {
    kHeld,    // this process holds the lock
    kBusy,    // another process holds it
    kFailed,  // the file cannot be made or opened, or is not ours
  };

  // Opens (or makes, mode 0600) `file` and tries the lock once, without waiting. An existing
  // file in a folder this user may no longer write is opened for reading: it locks all the same.
  explicit InstanceLock(std::filesystem::path file);
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Tries the lock once more (after a holder was seen to end); the new state.
  State TryAgain();

  State GetState() const { return m_state; }
  const std::filesystem::path& File() const { return m_file; }

 private:
  std::filesystem::path m_file;
  UniqueFd m_fd;
  State m_state = State::kFailed;
};

}  // namespace zelq

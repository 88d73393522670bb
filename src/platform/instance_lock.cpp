/*
 * Takes the lock on one open descriptor that the object keeps: the constructor stores it only
 * after the file passes its checks, and TryAgain, called there and later by the owner, works on
 * that same descriptor.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zelq {

InstanceLock::InstanceLock(std::filesystem::path file) : m_file(std::move(file)) {
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  UniqueFd fd(::open(m_file.c_str(), O_RDWR | O_CREAT | kFlags, 0600));
  // A folder that became read-only still has its lock file, and a lock needs no write access.
  if (!fd.Valid() && (errno == EACCES || errno == EROFS)) fd = UniqueFd(::open(m_file.c_str(), O_RDONLY | kFlags));
  if (!fd.Valid()) return;
  // Looks at the open descriptor, not the path, so the file judged is the one that gets locked.
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return;
  m_fd = std::move(fd);
  TryAgain();
}

InstanceLock::State InstanceLock::TryAgain() {
  if (!m_fd.Valid()) return m_state = State::kFailed;
  if (m_state == State::kHeld) return m_state;
  int result = 0;
  do {
    result = ::flock(m_fd.Get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return m_state = State::kHeld;
  return m_state = errno == EWOULDBLOCK ? State::kBusy : State::kFailed;
}

}  // namespace zelq

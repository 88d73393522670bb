// Owner of one POSIX file descriptor: closes it once, when the owner goes or is reset.
//
// Any thread; no locking (one owner at a time, like the descriptor itself). Moving hands the
// descriptor over and leaves the source empty (-1). Closing is best effort in the destructor;
// Close() reports what close(2) said, for writers that must know a delayed write failed.
#pragma once

#include <unistd.h>

#include <cerrno>

namespace zelq {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes `fd`; a negative value (a failed open or socket call) holds nothing.
  explicit UniqueFd(int fd) : m_fd(fd < 0 ? -1 : fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }

  // Gives the descriptor up without closing it.
  int Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }

  // Closes what is held and takes `fd` (default: nothing).
  void Reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd < 0 ? -1 : fd;
  }

  // Closes now: 0, or the errno of a failed close (EIO: an earlier write did not reach the
  // disk). Holding nothing gives 0.
  int Close() {
    const int fd = Release();
    if (fd < 0) return 0;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int m_fd = -1;
};

}  // namespace zelq

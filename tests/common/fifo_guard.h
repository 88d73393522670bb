// Runs a file read against a named pipe that no one writes, and tells whether it came back by
// itself. A read that waits on the pipe (the fault) is released by opening the pipe for writing,
// so the test fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <utility>

namespace zelq::testing {

// Makes a named pipe at `path`; false when it cannot be made.
inline bool MakeFifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// Runs `read` on a thread; true when it returned within `limit` with the pipe left alone.
template <typename F>
bool ReturnsWithoutAWriter(const std::filesystem::path& fifo, F&& read,
                           std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto done = std::async(std::launch::async, std::forward<F>(read));
  if (done.wait_for(limit) == std::future_status::ready) {
    done.get();
    return true;
  }
  // Stuck in open() or read(): a writer that comes and goes ends both.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
  done.wait();
  return false;
}

}  // namespace zelq::testing

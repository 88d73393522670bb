#include "stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace zelq::opsim {

StopSignal::StopSignal() {
  if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    m_pipe[0] = m_pipe[1] = -1;
  }
}

StopSignal::~StopSignal() {
  for (int fd : m_pipe) {
    if (fd >= 0) close(fd);
  }
}

void StopSignal::Request() {
  if (m_requested.exchange(true)) return;
  if (m_pipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(m_pipe[1], &byte, 1);
  }
}

bool StopSignal::WaitFor(std::chrono::milliseconds duration) const {
  if (Requested()) return true;
  pollfd pfd{m_pipe[0], POLLIN, 0};
  auto ms = duration.count();
  if (ms < 0) ms = 0;
  while (true) {
    int rc = poll(&pfd, 1, static_cast<int>(ms > 2'000'000'000 ? 2'000'000'000 : ms));
    if (rc > 0) return true;
    if (rc == 0) return Requested();
    // EINTR: wait again for the same span; a delay that runs a little long is harmless here.
  }
}

}  // namespace zelq::opsim

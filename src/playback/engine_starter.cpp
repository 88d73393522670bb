/*
 * Calls the start operation until it returns 0, first on the caller's thread and then on a retry
 * thread. m_mutex guards the stop flag and is not held during a call, so Stop can set the flag
 * while one runs.
 */
#include "playback/engine_starter.h"

namespace zelq {

EngineStarter::EngineStarter(std::u16string start_text, StartOperation start,
                             std::chrono::milliseconds retry_interval)
    : m_text(std::move(start_text)), m_start(std::move(start)), m_retry_interval(retry_interval) {}

EngineStarter::~EngineStarter() { Stop(); }

int EngineStarter::Start() {
  if (!m_start) return -1;
  int result = m_start(m_text);
  if (result != 0 && !m_thread.joinable()) m_thread = std::thread([this] { Retry(); });
  return result;
}

void EngineStarter::Stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  // A thread cannot join itself, so a Stop made from within a retried call skips the join.
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void EngineStarter::Retry() {
  for (;;) {
    {
      std::lock_guard lock(m_mutex);
      if (m_stop) return;
    }
    if (m_start(m_text) == 0) return;
    std::unique_lock lock(m_mutex);
    // A deadline rather than a relative wait: spurious wake-ups do not shorten the pause.
    const auto deadline = std::chrono::steady_clock::now() + m_retry_interval;
    // The predicate is tested before sleeping, so a Stop made during the call above ends the loop
    // without a pause.
    if (m_wake.wait_until(lock, deadline, [this] { return m_stop; })) return;
  }
}

}  // namespace zelq

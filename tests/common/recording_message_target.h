// A MessageTarget double that records every message, for tests of core workers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/message_target.h"

namespace zelq::testing {

class RecordingMessageTarget : public MessageTarget {
 public:
  bool Post(WindowMessage message) override { return Record(std::move(message)); }
  bool Send(WindowMessage message) override { return Record(std::move(message)); }
  // After Close nothing more is recorded and Post/Send return false, as with a window.
  void Close() override {
    std::lock_guard lock(m_mutex);
    m_closed = true;
  }
  bool Closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
  }

  std::vector<WindowMessage> Messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
  }

  // Waits until at least `count` messages arrived; false on time-out.
  bool WaitFor(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, timeout, [&] { return m_messages.size() >= count; });
  }

 private:
  bool Record(WindowMessage message) {
    {
      std::lock_guard lock(m_mutex);
      if (m_closed) return false;
      m_messages.push_back(std::move(message));
    }
    m_arrived.notify_all();
    return true;
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::vector<WindowMessage> m_messages;
  bool m_closed = false;
};

}  // namespace zelq::testing

// Starts the streaming engine and keeps trying once a second until it reports started.
//
// Start() makes the first call on the calling thread (the main window's start sequence); when
// it does not return 0, a thread repeats the call, waiting `retry_interval` between calls, until
// one returns 0 or Stop() is called. Stop() ends the wait at once and joins the thread; a call
// already running is finished first, so the start operation must not wait for the thread that
// calls Stop(). The object owns the text and the operation, so the thread never uses anything
// its owner frees. Not copyable; Start() once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zelq {

class EngineStarter {
 public:
  // Returns 0 when the engine reports started.
  using StartOperation = std::function<int(const std::u16string& start_text)>;

  EngineStarter(std::u16string start_text, StartOperation start,
                std::chrono::milliseconds retry_interval = std::chrono::milliseconds(1000));
  ~EngineStarter();
  EngineStarter(const EngineStarter&) = delete;
  EngineStarter& operator=(const EngineStarter&) = delete;

  // The first call's result; a non-zero result has started the retry thread.
  int Start();

  // Sets the stop flag under the lock, wakes the thread and waits for it. Idempotent.
  void Stop();

  bool RetryThreadStarted() const { return m_thread.joinable(); }
  const std::u16string& StartText() const { return m_text; }

 private:
  void Retry();

  const std::u16string m_text;
  const StartOperation m_start;
  const std::chrono::milliseconds m_retry_interval;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace zelq

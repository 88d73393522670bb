// A process-wide stop request that blocking waits can select on.
//
// Every wait in the stand-in (delays, stalled connections, pacing of live streams) must end
// promptly when the server stops, so they poll this pipe together with their socket instead of
// sleeping. Any thread.
#pragma once

#include <atomic>
#include <chrono>

namespace zelq::opsim {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Request();
  bool Requested() const { return m_requested.load(); }

  // Readable once a stop was requested; for poll() sets.
  int Fd() const { return m_pipe[0]; }

  // Waits up to `duration`; true when the stop came first.
  bool WaitFor(std::chrono::milliseconds duration) const;

 private:
  int m_pipe[2] = {-1, -1};
  std::atomic<bool> m_requested{false};
};

}  // namespace zelq::opsim

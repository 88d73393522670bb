// CancelSignal: a stop request that reaches blocked work at once.
//
// An owner that must stop a worker promptly holds one and calls Cancel(). The worker's blocking
// calls (HttpFetch, ...) look at Cancelled() and, while they wait, hold a Registration whose wake
// function Cancel() calls: a transfer waiting on a silent server ends at once, not at its next
// look at a flag.
//
// Threads: every member from any thread. Cancel is one-way (a cancelled signal stays so) and
// never blocks longer than the wake functions registered at that moment take; each must return
// at once (curl_multi_wakeup, a condition variable's notify) and must not touch the signal. The
// signal must outlive every registration made on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace zelq {

class CancelSignal {
 public:
  CancelSignal() = default;
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  // Sets the signal and calls every registered wake function once, on the calling thread.
  // Later calls do nothing.
  void Cancel();
  bool Cancelled() const { return m_cancelled.load(std::memory_order_acquire); }

  // Keeps `wake` registered with `signal` for its own lifetime. When the signal is cancelled
  // already, `wake` is called at once, on the constructing thread. A null `signal` makes an inert
  // registration. The destructor returns only when no call of `wake` is under way, so `wake` may
  // use what the registration's owner destroys after it.
  class Registration {
   public:
    Registration(const CancelSignal* signal, std::function<void()> wake);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    const CancelSignal* m_signal;
    std::uint64_t m_id = 0;
  };

 private:
  std::atomic<bool> m_cancelled{false};
  // Registrations do not change what the signal says, only whom it wakes: callers pass the
  // signal as const.
  mutable std::mutex m_mutex;
  mutable std::vector<std::pair<std::uint64_t, std::function<void()>>> m_wakes;
  mutable std::uint64_t m_next_id = 1;
};

}  // namespace zelq

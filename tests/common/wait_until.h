// The wait of tests that run no Qt event loop: the Qt-free core tests, which cannot link Qt, and
// the tests that watch other programs (windows under X, files they write). Tests with a
// QApplication use the WaitUntil of qt_test_support.h instead, which keeps the event loop
// running while it waits; the two have the same contract, and a file includes only one.
#pragma once

#include <chrono>
#include <thread>

namespace zelq::testing {

// Looks at `done` every 20 ms until it holds (true) or `limit_ms` passed (false). The limit only
// notices a hang; it is never a speed check.
template <typename Predicate>
bool WaitUntil(Predicate done, int limit_ms = 20000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace zelq::testing

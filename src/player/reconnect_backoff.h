// Delays between the attempts to reopen a live stream that stalled, ended or failed: by default
// 1, 2, 4 and 8 seconds, then every 10 seconds, for as long as the viewer wants the channel.
// Pure, any thread.
#pragma once

namespace zelq {

// The first attempt waits `first_ms`; each later one twice the one before, at most `longest_ms`.
struct ReconnectDelays {
  int first_ms = 1000;
  int longest_ms = 10000;
};

class ReconnectBackoff {
 public:
  explicit ReconnectBackoff(ReconnectDelays delays = {}) : m_delays(delays) {}

  // Delay before the next attempt, and counts that attempt (the first call gives attempt 1).
  int NextDelayMs();
  // Number of attempts made since the last Reset.
  int Attempts() const { return m_attempts; }
  // The stream played again: the next failure starts from the shortest delay.
  void Reset() { m_attempts = 0; }

  static int DelayForAttemptMs(int attempt, const ReconnectDelays& delays = {});

 private:
  ReconnectDelays m_delays;
  int m_attempts = 0;
};

}  // namespace zelq

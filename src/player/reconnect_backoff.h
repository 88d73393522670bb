// Delays between the attempts to reopen a live stream that stalled, ended or failed:
// 1, 2, 4 and 8 seconds, then every 10 seconds, for as long as the viewer wants the channel.
// Pure, any thread.
#pragma once

namespace zelq {

class ReconnectBackoff {
 public:
  // Delay before the next attempt, and counts that attempt (the first call gives attempt 1).
  int NextDelayMs();
  // Number of attempts made since the last Reset.
  int Attempts() const { return m_attempts; }
  // The stream played again: the next failure starts from the shortest delay.
  void Reset() { m_attempts = 0; }

  static int DelayForAttemptMs(int attempt);

 private:
  int m_attempts = 0;
};

}  // namespace zelq

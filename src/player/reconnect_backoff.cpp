#include "player/reconnect_backoff.h"

#include <algorithm>

namespace zelq {

int ReconnectBackoff::DelayForAttemptMs(int attempt, const ReconnectDelays& delays) {
  const int longest = std::max(delays.longest_ms, 0);
  long long delay = std::clamp(delays.first_ms, 0, longest);
  // Doubling stops at the longest delay, long before the count could overflow.
  for (int i = 1; i < attempt && delay > 0 && delay < longest; ++i) delay *= 2;
  return static_cast<int>(std::min<long long>(delay, longest));
}

int ReconnectBackoff::NextDelayMs() {
  if (m_attempts < 1000000) ++m_attempts;
  return DelayForAttemptMs(m_attempts, m_delays);
}

}  // namespace zelq

#include "player/reconnect_backoff.h"

namespace zelq {

int ReconnectBackoff::DelayForAttemptMs(int attempt) {
  if (attempt <= 1) return 1000;
  if (attempt >= 5) return 10000;
  return 1000 << (attempt - 1);  // 2, 4, 8 s
}

int ReconnectBackoff::NextDelayMs() {
  if (m_attempts < 1000000) ++m_attempts;
  return DelayForAttemptMs(m_attempts);
}

}  // namespace zelq

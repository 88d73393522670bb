#include "player/stall_watch.h"

#include <algorithm>
#include <cmath>

namespace zelq {

void StallWatch::Restart(std::int64_t now_ms) {
  *this = StallWatch(m_stall_timeout_ms);
  m_last_progress_ms = now_ms;
}

void StallWatch::OnReceived(std::int64_t now_ms, std::uint64_t received_bytes) {
  if (received_bytes == m_last_received) return;
  m_last_received = received_bytes;
  m_last_progress_ms = now_ms;
  m_burst_allowance_ms = 0;
}

void StallWatch::OnCache(std::int64_t now_ms, double cache_end_s, std::int64_t ahead_bytes,
                         double ahead_s) {
  const bool new_end = cache_end_s >= 0 && cache_end_s != m_last_cache_end_s && m_last_cache_end_s >= 0;
  const bool more_ahead = ahead_bytes >= 0 && m_last_ahead_bytes >= 0 && ahead_bytes > m_last_ahead_bytes;
  const bool first_look = m_last_cache_end_s < 0 && m_last_ahead_bytes < 0;
  if (new_end || more_ahead) {
    // A burst runs over the looks that each saw new data; it brought what the cached
    // duration rose by since the look before it began.
    if (!m_in_burst) {
      m_in_burst = true;
      m_burst_start_ahead_s = m_last_ahead_s;
    }
    m_last_progress_ms = now_ms;
    if (m_burst_start_ahead_s >= 0 && ahead_s >= 0) {
      const double brought_ms = std::max(0.0, (ahead_s - m_burst_start_ahead_s) * 1000.0);
      m_burst_allowance_ms = std::min<std::int64_t>(kMaxBurstAllowanceMs, std::llround(brought_ms));
    }
  } else if (first_look) {
    // What is held when watching begins came in one burst: it plays while the next is due.
    if (ahead_s > 0) m_burst_allowance_ms = std::min<std::int64_t>(kMaxBurstAllowanceMs, std::llround(ahead_s * 1000.0));
  } else {
    m_in_burst = false;
  }
  if (cache_end_s >= 0) m_last_cache_end_s = cache_end_s;
  m_last_ahead_bytes = ahead_bytes;
  m_last_ahead_s = ahead_s;
}

}  // namespace zelq

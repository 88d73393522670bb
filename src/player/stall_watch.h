// Tells when a playing live stream has stalled: no new data for the stall time.
//
// New data is what arrives, never what is played: bytes our reader received, or, on the
// engine's own transports, the end of the demuxer's cached range moving (back too, where time
// stamps jump back) or more bytes held ahead. A cache that only drains is no progress.
//
// Live HLS brings a whole segment at a time and then nothing until the next one is listed, so
// a stream with 6 s segments is silent for about 6 s between bursts although it is healthy.
// The media time the last burst brought (the rise of the cached duration over that burst,
// at most kMaxBurstAllowanceMs) is allowed on top of the stall time. Our reader carries
// continuous streams only and gets no such allowance.
//
// Pure and single-threaded; times are milliseconds of one monotonic clock the caller owns.
#pragma once

#include <cstdint>

namespace zelq {

class StallWatch {
 public:
  static constexpr std::int64_t kMaxBurstAllowanceMs = 10000;

  explicit StallWatch(int stall_timeout_ms) : m_stall_timeout_ms(stall_timeout_ms) {}

  int StallTimeoutMs() const { return m_stall_timeout_ms; }

  // A load began or its first picture showed: the clock starts again, nothing is known.
  void Restart(std::int64_t now_ms);

  // One look at our reader: the bytes it received so far.
  void OnReceived(std::int64_t now_ms, std::uint64_t received_bytes);

  // One look at the engine's demuxer cache; a negative value is unknown.
  // cache_end_s: end of the cached range; ahead_bytes: bytes held ahead of playback;
  // ahead_s: media seconds held ahead of playback.
  void OnCache(std::int64_t now_ms, double cache_end_s, std::int64_t ahead_bytes, double ahead_s);

  // True once no new data came for the stall time plus the last burst's allowance.
  bool Stalled(std::int64_t now_ms) const { return now_ms - m_last_progress_ms > LimitMs(); }

  // The silence allowed now: the stall time plus the last burst's allowance.
  std::int64_t LimitMs() const { return m_stall_timeout_ms + m_burst_allowance_ms; }

 private:
  int m_stall_timeout_ms;
  std::int64_t m_last_progress_ms = 0;
  std::int64_t m_burst_allowance_ms = 0;
  std::uint64_t m_last_received = 0;
  double m_last_cache_end_s = -1;
  std::int64_t m_last_ahead_bytes = -1;
  double m_last_ahead_s = -1;
  double m_burst_start_ahead_s = -1;  // cached duration before the current burst began
  bool m_in_burst = false;
};

}  // namespace zelq

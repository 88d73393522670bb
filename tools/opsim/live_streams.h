// Live test streams: /live/<name>.ts sends <media>/<name>.ts over and over as one endless HTTP
// response, paced at the file's own bit rate the way a unicast IPTV head end sends it. The
// first second is sent at once so a player can start without waiting a full GOP.
//
// The same content as live HLS: /live/<name>.m3u8 is a sliding-window live playlist whose
// segments /live/<name>/<sequence>.ts come from <media>/<name>.hls/ (the file cut at its key
// frames at build time, listed in list.csv). See hls_playlist.h for how the window moves.
#pragma once

#include <atomic>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "faulty_server.h"
#include "hls_playlist.h"

namespace zelq::opsim {

struct MediaFile {
  std::vector<char> bytes;
  double bytes_per_second = 0;
};

// The play time of an MPEG-TS byte sequence in seconds, from the PCRs of its first PCR-carrying
// PID (across a wrap of the 33-bit clock; jumps of over 5 s are not counted); 0 when there is none.
double TransportStreamSeconds(const std::vector<char>& bytes);

// The rate at which the stand-in sends a looped file: its bytes over its play time, or a
// fallback rate when the play time cannot be told.
double PacingBytesPerSecond(const std::vector<char>& bytes);

// Makes whole packets of a looped stream continue the ones sent before: continuity counters
// run on per PID (`last_cc`, -1 = none sent yet), and on a repeated pass (`looped`) the first
// packet with a clock reference gets the discontinuity flag, once per pass (`marked`).
void ContinueStream(std::vector<char>& packets, std::array<int, 8192>& last_cc, bool looped, bool& marked);

// One stream's HLS segments, loaded once.
struct HlsStream {
  std::vector<HlsSegment> segments;
  // Per segment, whole TS packets, continuity counters running on from the segment before
  // (the segmenter starts them afresh in every file, which a player sees as lost packets).
  std::vector<std::vector<char>> bytes;
  // Per PID, how far its continuity counter moves over one pass of the loop (mod 16).
  std::array<std::uint8_t, 8192> pass_step{};
};

// Reads `<folder>/list.csv` and the segments it names; nullptr when the list is missing or
// malformed, or a segment is missing, empty, larger than 64 MiB or not a transport stream.
std::shared_ptr<const HlsStream> LoadHlsStream(const std::string& folder);

// The bytes of live segment `sequence` (>= 0): its file segment with the continuity counters of
// its pass of the loop, so that consecutive live segments join without a gap, and the first
// clock reference flagged as a discontinuity where the loop starts again.
std::vector<char> LiveSegmentBytes(const HlsStream& stream, std::int64_t sequence);

class LiveStreams {
 public:
  // The live HLS clock starts here.
  explicit LiveStreams(std::string media_folder);

  // Registers GET /live/<name>.ts, /live/<name>.m3u8 and /live/<name>/<sequence>.ts on `server`,
  // and GET /control/cut?ms=N: every live stream is cut for N milliseconds (the endless streams
  // under way end at once, live requests meanwhile get 503), as when the head end goes away.
  void Register(FaultyServer& server);
  void Cut(std::chrono::milliseconds length);
  bool CutNow() const;

  const std::string& Folder() const { return m_folder; }

 private:
  // Loads and caches one file; nullptr when the name is not a plain file name or the file is
  // missing or empty.
  std::shared_ptr<const MediaFile> Find(const std::string& name);
  // The same for the HLS segments of a stream.
  std::shared_ptr<const HlsStream> FindHls(const std::string& name);
  // Seconds since the server started, for the live HLS window.
  double Elapsed() const;

  std::string m_folder;
  std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> m_cut_until_ns{0};  // steady clock
  std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<const MediaFile>> m_cache;
  std::map<std::string, std::shared_ptr<const HlsStream>> m_hls_cache;
};

}  // namespace zelq::opsim

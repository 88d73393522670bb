// Live HLS for the test streams: a looped file cut into short segments (made at build time) is
// published as an endless live stream. Segment k of the live stream (k = 0, 1, 2, ... since the
// server started) is file segment k mod n; it becomes available once the wall time since the
// start covers it. The playlist is a sliding window over the newest segments, with a
// discontinuity wherever the loop starts again (time stamps jump back there).
//
// Pure functions, no I/O; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelq::opsim {

// One file segment of a looped stream, as listed by ffmpeg's segment muxer.
struct HlsSegment {
  std::string file;       // plain file name in the stream's segment folder
  double seconds = 0;     // play time
};

// Segments in the live playlist, and how far back an old segment is still served.
constexpr int kHlsWindow = 4;
constexpr int kHlsHistory = 30;

// Parses the CSV segment list "file,start,end" per line (ffmpeg -segment_list_type csv).
// nullopt when a line is malformed, a name is not a plain "*.ts" file name, a duration is not
// in [0.01, 30] s, or there are none or more than 10000 segments.
std::optional<std::vector<HlsSegment>> ParseSegmentList(std::string_view csv);

// The live stream at `elapsed_s` seconds since the start: the first sequence number of the
// playlist window (segments first .. first + kHlsWindow - 1 are published). The window is full
// from the start: at 0 s it holds segments 0..kHlsWindow-1, and it moves on by one each time
// the wall time passes the end of another segment. `segments` must not be empty.
std::int64_t FirstLiveSequence(const std::vector<HlsSegment>& segments, double elapsed_s);

// The live media playlist at `elapsed_s`. Segment URIs are `<uri_prefix><sequence>.ts`.
std::string LivePlaylist(const std::vector<HlsSegment>& segments, double elapsed_s, const std::string& uri_prefix);

// True when live segment `sequence` may be fetched at `elapsed_s`: published already and not
// older than kHlsHistory segments before the window.
bool LiveSegmentServed(const std::vector<HlsSegment>& segments, double elapsed_s, std::int64_t sequence);

}  // namespace zelq::opsim

// A live HLS media playlist, read as far as a reader of its segments needs it.
//
// What the reader follows: #EXT-X-MEDIA-SEQUENCE, #EXT-X-TARGETDURATION, #EXTINF with the
// segment line after it, #EXT-X-DISCONTINUITY and #EXT-X-ENDLIST. What it does not follow makes
// the playlist `unsupported`, so that the caller leaves it to a fuller reader: a master playlist
// (#EXT-X-STREAM-INF), segments behind a key (#EXT-X-KEY other than METHOD=NONE), segments in
// parts of files (#EXT-X-BYTERANGE) or with a separate header (#EXT-X-MAP). Pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelq {

struct HlsSegmentRef {
  std::int64_t sequence = 0;
  std::string uri;  // as written: absolute, or relative to the playlist's address
  double duration_s = 0;
};

struct HlsMediaPlaylist {
  bool unsupported = false;
  bool ended = false;  // #EXT-X-ENDLIST: no segment will be added
  double target_duration_s = 0;
  std::vector<HlsSegmentRef> segments;  // in sequence order
};

// nullopt: not a playlist (no #EXTM3U first line).
std::optional<HlsMediaPlaylist> ParseHlsMediaPlaylist(std::string_view text);

// Where a reader of a live playlist starts: the third segment from the end (the newest ones
// may not be whole at every server yet), or the first of a shorter list.
std::size_t HlsStartIndex(const HlsMediaPlaylist& playlist);

}  // namespace zelq

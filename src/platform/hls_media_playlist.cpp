/*
 * Reads an HLS media playlist line by line and picks the segment to start from. Tags set state
 * that the next URI line uses up: #EXTINF announces a segment and its duration, and the running
 * sequence numbers it. Content the parser cannot handle only sets `unsupported` and parsing goes
 * on; a missing #EXTM3U is what gives no playlist at all.
 */
#include "platform/hls_media_playlist.h"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace zelq {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

double Seconds(std::string_view text) {
  // strtod needs a terminated string, hence the copy. It stops at the first character that is not
  // part of the number, so "9.009,title" gives 9.009; negative, huge or NaN values give 0.
  const std::string copy(text.substr(0, 32));
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  return end != copy.c_str() && value >= 0 && value < 86400 ? value : 0;
}

}  // namespace

std::optional<HlsMediaPlaylist> ParseHlsMediaPlaylist(std::string_view text) {
  // A UTF-8 byte order mark would make the comparison with #EXTM3U fail.
  if (StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  HlsMediaPlaylist playlist;
  std::int64_t sequence = 0;
  bool first = true;
  bool pending_segment = false;
  double pending_duration = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (first) {
      if (line != "#EXTM3U") return std::nullopt;
      first = false;
      continue;
    }
    if (line.empty()) continue;
    if (StartsWith(line, "#EXT-X-MEDIA-SEQUENCE:")) {
      const std::string_view digits = line.substr(22);
      std::int64_t value = 0;
      const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // Only before the first segment: the numbers of a list only ever rise.
      if (error == std::errc() && value >= 0 && playlist.segments.empty()) sequence = value;
    } else if (StartsWith(line, "#EXT-X-TARGETDURATION:")) {
      playlist.target_duration_s = Seconds(line.substr(22));
    } else if (StartsWith(line, "#EXTINF:")) {
      // Stays set across other tags until a URI line takes it.
      pending_segment = true;
      pending_duration = Seconds(line.substr(8));
    } else if (line == "#EXT-X-ENDLIST") {
      playlist.ended = true;
    } else if (StartsWith(line, "#EXT-X-STREAM-INF") || StartsWith(line, "#EXT-X-BYTERANGE") ||
               StartsWith(line, "#EXT-X-MAP")) {
      playlist.unsupported = true;
    } else if (StartsWith(line, "#EXT-X-KEY:")) {
      if (line.find("METHOD=NONE") == std::string_view::npos) playlist.unsupported = true;
    } else if (line.front() != '#') {
      if (!pending_segment) {
        playlist.unsupported = true;  // a line without its #EXTINF: not a media playlist we know
        continue;
      }
      // Checked before the increment below, which would overflow a signed integer.
      if (sequence == std::numeric_limits<std::int64_t>::max()) {
        playlist.unsupported = true;  // numbers past the largest a reader can follow
        continue;
      }
      // With a media sequence of 7, the first two segments get 7 and 8.
      playlist.segments.push_back({sequence++, std::string(line), pending_duration});
      pending_segment = false;
    }
  }
  // Still set only when the text had no line at all.
  if (first) return std::nullopt;
  return playlist;
}

std::size_t HlsStartIndex(const HlsMediaPlaylist& playlist) {
  const std::size_t n = playlist.segments.size();
  // Ten segments give index 7, leaving the last three to play. An empty list also gives 0, which
  // is then no valid index.
  return n > 3 ? n - 3 : 0;
}

}  // namespace zelq

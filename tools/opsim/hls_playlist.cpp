/*
 * Computes a looped live HLS stream purely from a segment list and the elapsed time, with no
 * stored state. A CSV list is parsed into segments whose bounded durations keep the later
 * arithmetic in range. Elapsed time is then turned into the first sequence number of the window,
 * from which both the playlist text and the check on which segments may be fetched are derived.
 * Using the same calculation keeps the two in agreement for a given time.
 */
#include "hls_playlist.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace zelq::opsim {
namespace {

constexpr size_t kMaxSegments = 10000;
constexpr double kMinSegmentSeconds = 0.01;  // keeps sequence numbers far inside 64 bits
constexpr double kMaxSegmentSeconds = 30;
// About 30 000 years: keeps every sequence number far inside 64 bits.
constexpr double kMaxElapsedSeconds = 1e12;

// Slashes are outside the allowed set and a leading dot is refused, so the name stays a single
// path component.
bool PlainSegmentName(std::string_view name) {
  if (name.size() < 4 || name.size() > 64 || !name.ends_with(".ts") || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

std::optional<double> ParseSeconds(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The loop's segment that live segment `sequence` shows.
const HlsSegment& SegmentOf(const std::vector<HlsSegment>& segments, std::int64_t sequence) {
  // Needs a non-empty list, since the size is the divisor, and a sequence of at least 0.
  return segments[static_cast<size_t>(sequence % static_cast<std::int64_t>(segments.size()))];
}

bool StartsLoopAgain(const std::vector<HlsSegment>& segments, std::int64_t sequence) {
  // Sequence 0 is excluded because nothing plays before it. With 3 segments this holds for 3, 6, 9
  // and so on.
  return sequence > 0 && sequence % static_cast<std::int64_t>(segments.size()) == 0;
}

}  // namespace

std::optional<std::vector<HlsSegment>> ParseSegmentList(std::string_view csv) {
  std::vector<HlsSegment> segments;
  while (!csv.empty()) {
    const size_t eol = csv.find('\n');
    std::string_view line = csv.substr(0, eol);
    csv = eol == std::string_view::npos ? std::string_view() : csv.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const size_t c1 = line.find(',');
    const size_t c2 = c1 == std::string_view::npos ? c1 : line.find(',', c1 + 1);
    // A line must have exactly two commas, as in "a.ts,0,2.5".
    if (c2 == std::string_view::npos || line.find(',', c2 + 1) != std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, c1);
    const auto start = ParseSeconds(line.substr(c1 + 1, c2 - c1 - 1));
    const auto end = ParseSeconds(line.substr(c2 + 1));
    if (!PlainSegmentName(name) || !start || !end) return std::nullopt;
    const double seconds = *end - *start;
    // An end before its start gives a negative duration and fails the lower bound.
    if (!(seconds >= kMinSegmentSeconds) || seconds > kMaxSegmentSeconds) return std::nullopt;
    if (segments.size() == kMaxSegments) return std::nullopt;
    segments.push_back(HlsSegment{std::string(name), seconds});
  }
  if (segments.empty()) return std::nullopt;
  return segments;
}

// Whole loops are counted by division and only the remainder is walked. With segments of 2, 2 and
// 1 s at 7.5 s, one loop gives 3, the remaining 2.5 s covers one more segment, and the result is
// 4.
std::int64_t FirstLiveSequence(const std::vector<HlsSegment>& segments, double elapsed_s) {
  if (segments.empty() || !(elapsed_s > 0)) return 0;
  elapsed_s = std::min(elapsed_s, kMaxElapsedSeconds);
  double loop_s = 0;
  for (const auto& s : segments) loop_s += s.seconds;
  const double loops = std::floor(elapsed_s / loop_s);
  double rest = elapsed_s - loops * loop_s;
  std::int64_t done = static_cast<std::int64_t>(loops) * static_cast<std::int64_t>(segments.size());
  for (const auto& s : segments) {
    // A little slack so that a segment ending exactly now counts as done despite rounding.
    if (rest + 1e-9 < s.seconds) break;
    rest -= s.seconds;
    ++done;
  }
  return done;
}

std::string LivePlaylist(const std::vector<HlsSegment>& segments, double elapsed_s, const std::string& uri_prefix) {
  if (segments.empty()) return {};
  const std::int64_t first = FirstLiveSequence(segments, elapsed_s);
  const auto n = static_cast<std::int64_t>(segments.size());
  long target = 1;
  // HLS requires each duration, rounded to the nearest integer, not to exceed the target. Starting
  // from 1 keeps a list of 0.4 s segments from announcing 0.
  for (const auto& s : segments) target = std::max(target, std::lround(s.seconds));
  // Discontinuities before the first listed segment: one per loop start before it.
  const std::int64_t discontinuities = first == 0 ? 0 : (first - 1) / n;

  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n";
  text += "#EXT-X-TARGETDURATION:" + std::to_string(target) + "\n";
  text += "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
  text += "#EXT-X-DISCONTINUITY-SEQUENCE:" + std::to_string(discontinuities) + "\n";
  for (std::int64_t k = first; k < first + kHlsWindow; ++k) {
    if (StartsLoopAgain(segments, k)) text += "#EXT-X-DISCONTINUITY\n";
    char extinf[64];
    std::snprintf(extinf, sizeof extinf, "#EXTINF:%.3f,\n", SegmentOf(segments, k).seconds);
    text += extinf;
    text += uri_prefix + std::to_string(k) + ".ts\n";
  }
  return text;
}

bool LiveSegmentServed(const std::vector<HlsSegment>& segments, double elapsed_s, std::int64_t sequence) {
  if (segments.empty() || sequence < 0) return false;
  const std::int64_t first = FirstLiveSequence(segments, elapsed_s);
  // With the window starting at 40, sequences 10 to 43 are served.
  return sequence < first + kHlsWindow && sequence >= first - kHlsHistory;
}

}  // namespace zelq::opsim

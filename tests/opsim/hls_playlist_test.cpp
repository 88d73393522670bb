// The live HLS window of the stand-in: how it moves with time, its sequence numbers and its
// discontinuities where the loop starts again.
#include "hls_playlist.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <limits>
#include <sstream>

namespace zelq::opsim {
namespace {

// A loop of 4 s in three segments, the last one longer.
std::vector<HlsSegment> Loop() { return {{"000.ts", 1.0}, {"001.ts", 1.0}, {"002.ts", 2.0}}; }

// The defaults matter: a playlist that lacks a sequence line leaves -1 behind, which no expected
// value matches.
struct ListedSegment {
  std::int64_t sequence = -1;
  double seconds = 0;
  bool discontinuity = false;
};

struct ParsedPlaylist {
  std::int64_t media_sequence = -1;
  std::int64_t discontinuity_sequence = -1;
  long target = -1;
  bool ended = false;
  std::vector<ListedSegment> segments;
};

// Reads what a player reads; the URI must be "p/<sequence>.ts".
ParsedPlaylist Parse(const std::string& text) {
  ParsedPlaylist out;
  std::istringstream in(text);
  std::string line;
  // Collects the tags that precede a URI line. It is reset after each URI, so a discontinuity or a
  // length applies to one segment only.
  ListedSegment next;
  bool first = true;
  while (std::getline(in, line)) {
    if (first) {
      EXPECT_EQ(line, "#EXTM3U");
      first = false;
    } else if (line.starts_with("#EXT-X-MEDIA-SEQUENCE:")) {
      out.media_sequence = std::stoll(line.substr(22));
    } else if (line.starts_with("#EXT-X-DISCONTINUITY-SEQUENCE:")) {
      out.discontinuity_sequence = std::stoll(line.substr(30));
    } else if (line.starts_with("#EXT-X-TARGETDURATION:")) {
      out.target = std::stol(line.substr(22));
    } else if (line == "#EXT-X-ENDLIST") {
      out.ended = true;
    } else if (line == "#EXT-X-DISCONTINUITY") {
      next.discontinuity = true;
    } else if (line.starts_with("#EXTINF:")) {
      // stod stops at the comma that ends the duration, so the title after it needs no cutting.
      next.seconds = std::stod(line.substr(8));
    } else if (!line.empty() && line[0] != '#') {
      EXPECT_TRUE(line.starts_with("p/") && line.ends_with(".ts")) << line;
      // Drops the two characters of p/ and the three of .ts: for p/12.ts the length is 7, leaving
      // 2 characters, 12.
      next.sequence = std::stoll(line.substr(2, line.size() - 5));
      out.segments.push_back(next);
      next = ListedSegment{};
    }
  }
  return out;
}

struct WindowCase {
  double elapsed_s;
  std::int64_t first;
};
std::ostream& operator<<(std::ostream& out, const WindowCase& c) { return out << c.elapsed_s << " s"; }

class LiveWindow : public ::testing::TestWithParam<WindowCase> {};

// Checks the number and the playlist text against each other, so a playlist whose window is
// computed differently from FirstLiveSequence fails.
TEST_P(LiveWindow, StartsFullAndMovesOnAsEachSegmentEnds) {
  const auto& c = GetParam();
  EXPECT_EQ(FirstLiveSequence(Loop(), c.elapsed_s), c.first) << c.elapsed_s;
  const auto playlist = Parse(LivePlaylist(Loop(), c.elapsed_s, "p/"));
  EXPECT_EQ(playlist.media_sequence, c.first);
  ASSERT_EQ(playlist.segments.size(), static_cast<size_t>(kHlsWindow));
  for (size_t i = 0; i < playlist.segments.size(); ++i) {
    EXPECT_EQ(playlist.segments[i].sequence, c.first + static_cast<std::int64_t>(i));
  }
}

// The first sequence equals the number of segments that have ended. Ends fall at 1, 2, 4, 5, 6 and
// 8 s, so 3.999 s gives 2 and 4.0 s gives 3. At 41 s ten loops give 30 and the next segment makes
// 31.
INSTANTIATE_TEST_SUITE_P(
    Times, LiveWindow,
    ::testing::Values(WindowCase{0.0, 0}, WindowCase{0.999, 0}, WindowCase{1.0, 1}, WindowCase{1.5, 1},
                      WindowCase{2.0, 2}, WindowCase{3.999, 2}, WindowCase{4.0, 3}, WindowCase{5.0, 4},
                      WindowCase{8.0, 6}, WindowCase{41.0, 31},
                      // A clock that makes no sense reads as the start.
                      WindowCase{-3.0, 0}, WindowCase{std::numeric_limits<double>::quiet_NaN(), 0}));

TEST(LivePlaylist, IsLiveWithTheLoopsSegmentsAndADiscontinuityAtEachWrap) {
  // Over many loops, every listed segment must show the right file segment, the discontinuity
  // must sit exactly where the loop starts again, and the discontinuity sequence must count the
  // wraps that already left the window.
  const auto loop = Loop();
  std::int64_t last_first = 0;
  // 0.25 is exact in binary, so t gathers no rounding error and lands precisely on the segment
  // ends.
  for (double t = 0; t < 60; t += 0.25) {
    const auto playlist = Parse(LivePlaylist(loop, t, "p/"));
    SCOPED_TRACE(t);
    EXPECT_FALSE(playlist.ended);
    // The longest segment lasts 2 s, and no segment may exceed the target duration.
    EXPECT_EQ(playlist.target, 2);
    EXPECT_GE(playlist.media_sequence, last_first);
    last_first = playlist.media_sequence;
    std::int64_t wraps_before = 0;
    // Counts the wraps strictly before the window; one at its first segment is still listed and
    // must not be counted. A window starting at 3 gives 0, one starting at 4 gives 1.
    for (std::int64_t k = 1; k < playlist.media_sequence; ++k) wraps_before += k % 3 == 0;
    EXPECT_EQ(playlist.discontinuity_sequence, wraps_before);
    for (const auto& s : playlist.segments) {
      // Sequence 0 is the start of the stream, not a restart, so it carries no discontinuity
      // although 0 % 3 is 0.
      EXPECT_EQ(s.discontinuity, s.sequence > 0 && s.sequence % 3 == 0) << s.sequence;
      EXPECT_DOUBLE_EQ(s.seconds, loop[static_cast<size_t>(s.sequence % 3)].seconds);
    }
  }
  // Guards against a window that stands still: 59.75 s is 14 loops, or 42 segments, plus two ended
  // ones, so 44.
  EXPECT_EQ(last_first, FirstLiveSequence(loop, 59.75));
}

TEST(LivePlaylist, RunsForYearsWithoutOverflow) {
  // That is 1,576,800,000 s, or 394,200,000 loops of three segments, which puts the window near
  // sequence 1,182,600,000.
  const double years = 50.0 * 365 * 24 * 3600;
  const auto playlist = Parse(LivePlaylist(Loop(), years, "p/"));
  EXPECT_GT(playlist.media_sequence, 0);
  ASSERT_EQ(playlist.segments.size(), static_cast<size_t>(kHlsWindow));
  EXPECT_EQ(playlist.segments.back().sequence, playlist.media_sequence + kHlsWindow - 1);
  // Converting an infinite double to an integer is undefined, so the elapsed time has to be
  // bounded before it becomes a sequence number.
  EXPECT_GT(FirstLiveSequence(Loop(), std::numeric_limits<double>::infinity()), 0);
}

// With a single segment each sequence after 0 is a wrap. At 10.5 s ten segments have ended, so the
// window starts at 10 and the wraps 1 to 9 have left it.
TEST(LivePlaylist, OneSegmentLoopWrapsOnEverySegment) {
  const std::vector<HlsSegment> one = {{"000.ts", 1.0}};
  const auto playlist = Parse(LivePlaylist(one, 10.5, "p/"));
  EXPECT_EQ(playlist.media_sequence, 10);
  EXPECT_EQ(playlist.discontinuity_sequence, 9);
  for (const auto& s : playlist.segments) EXPECT_TRUE(s.discontinuity);
}

struct ServedCase {
  double elapsed_s;
  std::int64_t sequence;
  bool served;
};
std::ostream& operator<<(std::ostream& out, const ServedCase& c) {
  return out << "segment " << c.sequence << " at " << c.elapsed_s << " s";
}

class LiveSegments : public ::testing::TestWithParam<ServedCase> {};

TEST_P(LiveSegments, ServesThePublishedAndRecentOnly) {
  const auto& c = GetParam();
  EXPECT_EQ(LiveSegmentServed(Loop(), c.elapsed_s, c.sequence), c.served) << c.elapsed_s << " " << c.sequence;
}

// Segments are served from kHlsHistory before the window up to its last entry, so a player with a
// slightly old playlist can still fetch. Future and negative numbers are refused. The largest
// 64-bit number is included because adding anything to it would overflow.
INSTANTIATE_TEST_SUITE_P(
    Sequences, LiveSegments,
    ::testing::Values(ServedCase{0, 0, true}, ServedCase{0, kHlsWindow - 1, true}, ServedCase{0, kHlsWindow, false},
                      ServedCase{0, -1, false}, ServedCase{100, 74, true},  // 100 s: window 75..78
                      ServedCase{100, 78, true}, ServedCase{100, 79, false},
                      ServedCase{100, 75 - kHlsHistory, true}, ServedCase{100, 74 - kHlsHistory, false},
                      ServedCase{100, std::numeric_limits<std::int64_t>::max(), false}));

struct ListCase {
  const char* name;
  const char* csv;
  size_t segments;  // 0: rejected
};
std::ostream& operator<<(std::ostream& out, const ListCase& c) { return out << c.name; }

class SegmentList : public ::testing::TestWithParam<ListCase> {};

TEST_P(SegmentList, Parses) {
  const auto& c = GetParam();
  const auto list = ParseSegmentList(c.csv);
  // Rejection is an empty optional, never an empty list; the size is therefore read only when a
  // list came back.
  ASSERT_EQ(list.has_value(), c.segments > 0);
  if (list) {
    EXPECT_EQ(list->size(), c.segments);
  }
}

// Each line holds a file name, a start and an end, and the length is end minus start: 1.080000 to
// 2.080000 gives 1 s. Blank lines are skipped, but a text with no segment is rejected. Names must
// be plain .ts files without a folder, since they come from a file and lead to other files. The
// case names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Lists, SegmentList,
    ::testing::Values(ListCase{"ffmpeg", "000.ts,0.000000,1.080000\n001.ts,1.080000,2.080000\n", 2},
                      ListCase{"crlf_no_final_newline", "a.ts,0,1\r\nb.ts,1,2", 2},
                      ListCase{"blank_lines", "\na.ts,0,1\n\n", 1},
                      ListCase{"empty", "", 0},
                      ListCase{"parent_folder", "../a.ts,0,1\n", 0},
                      ListCase{"sub_folder", "x/a.ts,0,1\n", 0},
                      ListCase{"absolute", "/etc/a.ts,0,1\n", 0},
                      ListCase{"not_ts", "a.mp4,0,1\n", 0},
                      ListCase{"hidden", ".ts,0,1\n", 0},
                      ListCase{"zero_length", "a.ts,1,1\n", 0},
                      ListCase{"backwards", "a.ts,2,1\n", 0},
                      ListCase{"too_long", "a.ts,0,31\n", 0},
                      ListCase{"too_short", "a.ts,0,0.000001\n", 0},
                      ListCase{"not_a_number", "a.ts,0,x\n", 0},
                      ListCase{"nan", "a.ts,0,nan\n", 0},
                      ListCase{"two_fields", "a.ts,1\n", 0},
                      ListCase{"four_fields", "a.ts,0,1,2\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SegmentList, RefusesEndlessLists) {
  std::string csv;
  // The same line on its own is accepted in the blank_lines case. A list this long is refused
  // outright, not shortened to a limit.
  for (int i = 0; i < 10001; ++i) csv += "a.ts,0,1\n";
  EXPECT_FALSE(ParseSegmentList(csv).has_value());
}

}  // namespace
}  // namespace zelq::opsim

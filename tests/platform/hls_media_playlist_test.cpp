// The live HLS playlist as our segment reader reads it.
#include "platform/hls_media_playlist.h"

#include <gtest/gtest.h>

namespace zelq {
namespace {

TEST(HlsMediaPlaylist, ALiveListGivesItsSegmentsNumberedFromItsSequence) {
  // The text mixes what servers send: a byte order mark, CRLF breaks, a blank line, an empty and a
  // filled title, and blanks around an address. The discontinuity tag is passed over and must not
  // mark the list unsupported.
  const auto playlist = ParseHlsMediaPlaylist(
      "\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-TARGETDURATION:2\r\n#EXT-X-MEDIA-SEQUENCE:41\r\n"
      "#EXTINF:1.5,\r\nnews/41.ts\r\n#EXT-X-DISCONTINUITY\r\n#EXTINF:2.0,title\r\nhttp://cdn.example/42.ts\r\n"
      "\r\n#EXTINF:1.9,\r\n  news/43.ts  \r\n");
  ASSERT_TRUE(playlist.has_value());
  EXPECT_FALSE(playlist->unsupported);
  EXPECT_FALSE(playlist->ended);
  EXPECT_DOUBLE_EQ(playlist->target_duration_s, 2.0);
  ASSERT_EQ(playlist->segments.size(), 3u);
  // The sequence tag numbers the first segment and each later one adds one, so the three are 41,
  // 42 and 43.
  EXPECT_EQ(playlist->segments[0].sequence, 41);
  // Addresses come back as written; a relative one is not joined to any base here.
  EXPECT_EQ(playlist->segments[0].uri, "news/41.ts");
  EXPECT_DOUBLE_EQ(playlist->segments[0].duration_s, 1.5);
  EXPECT_EQ(playlist->segments[1].uri, "http://cdn.example/42.ts");
  EXPECT_EQ(playlist->segments[2].sequence, 43);
  EXPECT_EQ(playlist->segments[2].uri, "news/43.ts");
}

TEST(HlsMediaPlaylist, WhatTheReaderDoesNotFollowIsMarked) {
  // A false `parsed` means no playlist at all, and `unsupported` is then not looked at. Of the key
  // tags, METHOD=NONE stays readable while AES-128 does not. In the last case a.ts would take the
  // largest signed 64-bit number, leaving none for b.ts.
  const struct {
    const char* name;
    const char* text;
    bool parsed;
    bool unsupported;
  } cases[] = {
      {"not a playlist", "<html>", false, false},
      {"empty", "", false, false},
      {"master", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8\n", true, true},
      {"key", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXTINF:1,\na.ts\n", true, true},
      {"no key", "#EXTM3U\n#EXT-X-KEY:METHOD=NONE\n#EXTINF:1,\na.ts\n", true, false},
      {"byte ranges", "#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:100@0\na.ts\n", true, true},
      {"separate header", "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:1,\na.m4s\n", true, true},
      {"a line without its length", "#EXTM3U\na.ts\n", true, true},
      {"ended", "#EXTM3U\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n", true, false},
      // Numbers past the largest a reader can count on would wrap.
      {"numbers at their end", "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:9223372036854775807\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n",
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto playlist = ParseHlsMediaPlaylist(c.text);
    // This must be fatal: on a mismatch there may be no playlist to look into.
    ASSERT_EQ(playlist.has_value(), c.parsed);
    if (playlist) {
      EXPECT_EQ(playlist->unsupported, c.unsupported);
    }
  }
}

// A sequence number given again after the first segment would number a list backwards.
TEST(HlsMediaPlaylist, ALateSequenceNumberIsIgnored) {
  // a.ts is numbered 7 before the second tag arrives, so b.ts goes on to 8 instead of falling back
  // to 2.
  const auto playlist = ParseHlsMediaPlaylist("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n#EXTINF:1,\na.ts\n#EXT-X-MEDIA-SEQUENCE:2\n#EXTINF:1,\nb.ts\n");
  ASSERT_TRUE(playlist);
  ASSERT_EQ(playlist->segments.size(), 2u);
  EXPECT_EQ(playlist->segments[0].sequence, 7);
  EXPECT_EQ(playlist->segments[1].sequence, 8);
}

TEST(HlsMediaPlaylist, AReaderStartsThreeSegmentsBeforeTheNewest) {
  HlsMediaPlaylist playlist;
  EXPECT_EQ(HlsStartIndex(playlist), 0u);
  for (int i = 0; i < 6; ++i) {
    playlist.segments.push_back({i, "s.ts", 1});
    // One to three segments start at index 0; four start at 1, five at 2 and six at 3. The
    // subtraction is made only above three, so the cast gets no negative number.
    EXPECT_EQ(HlsStartIndex(playlist), i + 1 > 3 ? static_cast<std::size_t>(i + 1 - 3) : 0u) << i + 1 << " segments";
  }
}

}  // namespace
}  // namespace zelq

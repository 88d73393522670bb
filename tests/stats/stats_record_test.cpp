/*
 * Checks the exact text of stats records: bodies of several kinds, the header and the line that
 * joins the two. The body cases share one comparison, and each case already holds the text its
 * body function produced. The header and line tests call their functions directly and also check
 * the length limits.
 */
#include "stats/stats_record.h"

#include <gtest/gtest.h>

#include <ostream>

namespace zelq {
namespace {

struct BodyCase {
  std::string title;
  std::u16string body;
  std::u16string expected;
};
std::ostream& operator<<(std::ostream& out, const BodyCase& c) { return out << c.title; }

class StatsBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(StatsBodyTest, Formats) { EXPECT_EQ(GetParam().body, GetParam().expected); }

// Seconds come out as their low 32 bits, unsigned: -1 gives 4294967295 and 2^32 + 7 gives 7.
// Quotes inside a name are copied without escaping, so Say "hi" keeps them bare between the
// field's own quotes.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StatsBodyTest,
    ::testing::Values(
        BodyCase{"RunStart", RunStartBody(), u"{\"00006\",{\"240001\",\"3.0.6\",\"zh_CN\"}}"},
        BodyCase{"DirectoryLoad", DirectoryLoadBody(3), u"{\"02008\",{\"240001\",\"3\"}}"},
        BodyCase{"RunReady", RunReadyBody(12), u"{\"06001\",{\"240001\",\"3.0.6\",\"zh_CN\",\"12\"}}"},
        BodyCase{"ChannelWatched", ChannelWatchedBody(0, u"cctv1", u"CCTV-1 \u7efc\u5408", 95, u"2", u"\u592e\u89c6"),
                 u"{\"02011\",{\"0\",\"240001\",\"cctv1\",\"CCTV-1 \u7efc\u5408\",\"95\",\"2\",\"\u592e\u89c6\"}}"},
        BodyCase{"QuoteInsertedUnchanged", ChannelWatchedBody(0, u"x", u"Say \"hi\"", 1, u"", u""),
                 u"{\"02011\",{\"0\",\"240001\",\"x\",\"Say \"hi\"\",\"1\",\"\",\"\"}}"},
        BodyCase{"SecondsAreLow32BitsUnsigned", DirectoryLoadBody(-1), u"{\"02008\",{\"240001\",\"4294967295\"}}"},
        BodyCase{"SecondsWrapAt32Bits", RunReadyBody((std::int64_t{1} << 32) + 7),
                 u"{\"06001\",{\"240001\",\"3.0.6\",\"zh_CN\",\"7\"}}"},
        BodyCase{"RunEnd", RunEndBody(), u"{\"00007\",{\"240001\",\"3.0.6\",\"zh_CN\"}}"}),
    [](const auto& info) { return info.param.title; });

TEST(StatsHeader, Formats) {
  std::tm when{};
  // std::tm counts years from 1900 and months from 0, so 126 and 0 must print as 2026 and 01.
  when.tm_year = 2026 - 1900;
  when.tm_mon = 0;
  when.tm_mday = 5;
  when.tm_hour = 7;
  when.tm_min = 3;
  when.tm_sec = 9;
  EXPECT_EQ(StatsHeader(u"00-1B-21-3C-4D-5E", u"Debian GNU/Linux 12 (bookworm)", when),
            u"{\"PC\",\"00-1B-21-3C-4D-5E\",\"linux\",\"Debian GNU/Linux 12 (bookworm)\",\"zh_CN\","
            u"\"2026-01-05 07:03:09\",\"1\"}");
  EXPECT_EQ(StatsHeader(u"", u"", when),
            u"{\"PC\",\"\",\"linux\",\"\",\"zh_CN\",\"2026-01-05 07:03:09\",\"1\"}");
  // A first argument of 2000 characters overruns the limit, so the result is cut to exactly the
  // maximum.
  EXPECT_EQ(StatsHeader(std::u16string(2000, u'x'), u"", when).size(), kStatsHeaderMaxChars);
}

TEST(StatsLine, WrapsAndCaps) {
  EXPECT_EQ(StatsLine(u"{h}", u"{b}"), u"{{h},{b}}");
  EXPECT_EQ(StatsLine(u"h", std::u16string(9000, u'b')).size(), kStatsLineMaxChars);
}

}  // namespace
}  // namespace zelq

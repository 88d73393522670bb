/*
 * Checks the client side of the statistics upload: joining lines into batches, encoding a batch as
 * a "mes=" form body, decoding it again, and reading host and port from the server URL. In use a
 * batch made by SplitStatsBatches is what EncodeStatsBody takes, with "^^" between its lines, and
 * DecodeStatsBody undoes both steps. The transport test stops at an empty host, so nothing here
 * needs a server.
 */
#include "stats/stats_upload.h"

#include <gtest/gtest.h>

#include <ostream>

namespace zelq {
namespace {

TEST(StatsBody, PlusTravelsAsEncodedMinusAndPaddingAsPercent3D) {
  // 0xFB 0xEF encodes to "++8=": both "+" become "-" and then %2D; "=" becomes %3D.
  EXPECT_EQ(EncodeStatsBody("\xfb\xef"), "mes=%2D%2D8%3D");
  // "/" stays as it is.
  EXPECT_EQ(EncodeStatsBody("\xff\xff"), "mes=//8%3D");
  EXPECT_EQ(EncodeStatsBody(""), "mes=");
}

TEST(StatsBody, DecodesBackToTheLines) {
  // The last line holds bytes that are not valid UTF-8, so the round trip must carry raw bytes and
  // not convert them.
  std::string batch = "{a}^^{\xe4\xb8\xad\"x\"}^^{\xfb\xef}";
  auto lines = DecodeStatsBody(EncodeStatsBody(batch));
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (std::vector<std::string>{"{a}", "{\xe4\xb8\xad\"x\"}", "{\xfb\xef}"}));
  // A body without data is valid and gives zero lines, not one empty line; only a malformed body
  // gives no value.
  EXPECT_EQ(DecodeStatsBody("mes="), std::vector<std::string>{});
  // After the empty body and the wrong field name come a cut escape, an escape that is not hex, a
  // lone Base64 digit (too few bits for a byte), padding before data, and a character outside the
  // alphabet.
  for (const char* bad : {"", "msg=QQ%3D%3D", "mes=QQ%3", "mes=QQ%ZZ", "mes=Q", "mes=Q=QQ", "mes=*AAA"}) {
    EXPECT_FALSE(DecodeStatsBody(bad)) << bad;
  }
}

struct AddressCase {
  std::u16string url;
  std::string host;
  std::uint16_t port;
};
std::ostream& operator<<(std::ostream& out, const AddressCase& c) { return out << ::testing::PrintToString(c.url); }
class StatsAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(StatsAddressTest, Parses) {
  auto address = ParseStatsServerAddress(GetParam().url);
  EXPECT_EQ(address.host, GetParam().host);
  EXPECT_EQ(address.port, GetParam().port);
}

// Without a port the scheme decides: 80 for http, 443 for https. An IPv6 host keeps its brackets.
// Port 99999 does not fit in 16 bits, and that empties the host too.
INSTANTIATE_TEST_SUITE_P(
    Urls, StatsAddressTest,
    ::testing::Values(AddressCase{u"http://127.0.0.1:8081/bi/", "127.0.0.1", 8081},
                      AddressCase{u"http://stats.example.com/", "stats.example.com", 80},
                      AddressCase{u"https://stats.example.com/x", "stats.example.com", 443},
                      AddressCase{u"http://[::1]:9000/", "[::1]", 9000},
                      AddressCase{u"", "", 0}, AddressCase{u"not a url", "", 0},
                      AddressCase{u"ftp://files.example.com/", "", 0},
                      AddressCase{u"http://host:99999/", "", 0}));

TEST(StatsBatches, SplitWithoutDroppingALine) {
  std::vector<std::u16string> lines;
  for (int i = 0; i < 10; ++i) lines.push_back(std::u16string(30, static_cast<char16_t>(u'a' + i)));
  // A fourth line would need 94 + 2 + 30 = 126 bytes, so the ten lines split 3, 3, 3, 1.
  auto batches = SplitStatsBatches(lines, 100);  // three lines of 30 joined by "^^" take 94 bytes
  ASSERT_EQ(batches.size(), 4u);
  std::size_t total = 0;
  std::string joined;
  for (const auto& batch : batches) {
    EXPECT_LE(batch.utf8.size(), 100u);
    total += batch.line_count;
    // The separator between two batches belongs to neither, so it is put back here before
    // comparing with the unsplit text.
    joined += (joined.empty() ? "" : "^^") + batch.utf8;
  }
  EXPECT_EQ(total, lines.size());
  EXPECT_EQ(joined, SplitStatsBatches(lines, 1 << 20)[0].utf8);
}

TEST(StatsBatches, LongLineTravelsAloneAndNoLinesMakeOneEmptyBatch) {
  // The limit does not cut a line: 200 bytes go out whole, and the short lines on either side
  // cannot share a batch without changing the order.
  auto batches = SplitStatsBatches({u"{a}", std::u16string(200, u'x'), u"{b}"}, 100);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[1].line_count, 1u);
  EXPECT_EQ(batches[1].utf8.size(), 200u);
  auto empty = SplitStatsBatches({});
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].line_count, 0u);
  EXPECT_EQ(empty[0].utf8, "");
}

TEST(HttpStatsTransport, EmptyHostFailsWithoutARequest) {
  HttpStatsTransport transport(StatsServerAddress{});
  const CancelSignal never;
  EXPECT_FALSE(transport.Post("mes=", &never));
}

}  // namespace
}  // namespace zelq

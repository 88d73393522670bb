/*
 * Checks how a raw HTTP reply becomes a clock offset in seconds. ServerTimeBody takes the body out
 * of the reply, ServerClockOffsetFromBody compares its milliseconds with the local time t0, and
 * FetchServerClockOffset is tried only with unusable hosts.
 */
#include "directory/server_time.h"

#include <gtest/gtest.h>

#include <ostream>

namespace zelq {
namespace {

struct BodyCase {
  const char* name;
  std::string reply;
  std::time_t t0;
  std::int64_t offset;
};
std::ostream& operator<<(std::ostream& out, const BodyCase& c) { return out << c.name; }

class ServerTimeReply : public ::testing::TestWithParam<BodyCase> {};

TEST_P(ServerTimeReply, GivesTheOffset) {
  const auto& c = GetParam();
  EXPECT_EQ(ServerClockOffsetFromBody(ServerTimeBody(c.reply), c.t0), c.offset);
}

// Milliseconds are cut toward zero before t0 is subtracted: 1000010999 becomes 1000010, minus
// 1000000 gives 10, and -5999 gives -5, not -6. A missing, unreadable or zero number yields 0
// instead of a huge negative offset.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ServerTimeReply,
    ::testing::Values(
        BodyCase{"ahead_cut_not_rounded", "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n1000010999", 1000000, 10},
        BodyCase{"behind", "HTTP/1.0 200 OK\r\n\r\n999990000", 1000000, -10},
        BodyCase{"leading_space_and_lines", "HTTP/1.0 200 OK\r\n\r\n \r\n\t1000005000", 1000000, 5},
        BodyCase{"digits_then_text", "HTTP/1.0 200 OK\r\n\r\n1000003000abc", 1000000, 3},
        BodyCase{"zero", "HTTP/1.0 200 OK\r\n\r\n0", 1000000, 0},
        BodyCase{"no_body", "HTTP/1.0 200 OK\r\n\r\n", 1000000, 0},
        BodyCase{"not_a_number", "HTTP/1.0 200 OK\r\n\r\n<html>", 1000000, 0},
        BodyCase{"nothing", "", 1000000, 0},
        BodyCase{"no_header_block", "1000002000", 1000000, 2},
        BodyCase{"negative_millis", "HTTP/1.0 200 OK\r\n\r\n-5999", 0, -5},
        BodyCase{"blank_line_in_body", "HTTP/1.0 200 OK\r\n\r\n1000001000\r\n\r\n77", 1000000, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerTimeRequestText, ExactForm) {
  EXPECT_EQ(ServerTimeRequest("stats.example", 8080),
            "GET /getTime HTTP/1.0\r\nAccept: */*\r\nCache-Control: no-cache\r\nConnection: close\r\n"
            "Host: stats.example:8080\r\nUser-Agent: xxx\r\n\r\n");
}

TEST(ServerTimeBodyCap, KeepsAtMost2047Bytes) {
  // The five header bytes do not count toward the cap; only the 5000 sevens after the blank line
  // are cut.
  EXPECT_EQ(ServerTimeBody("H\r\n\r\n" + std::string(5000, '7')).size(), kServerTimeMaxBody);
}

TEST(ServerTimeFailures, UnusableHostGivesZeroWithoutConnecting) {
  // Failure looks the same as a clock that agrees, since both give 0.
  EXPECT_EQ(FetchServerClockOffset("", 80), 0);
  EXPECT_EQ(FetchServerClockOffset(std::string(64, 'a'), 80), 0);
}

}  // namespace
}  // namespace zelq

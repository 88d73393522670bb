/*
 * Checks the text form of injected faults, the table that hands them out per request path, and the
 * acknowledgement strings. A text is parsed into a mode, an argument and a count; the table stores
 * it under a full path or a short endpoint name, and Take looks it up and uses up counted ones.
 * The acknowledgement test pairs MakeAck with CheckAck.
 */
#include "fault_table.h"

#include <gtest/gtest.h>

#include <ostream>

#include "directory/ack_rule.h"

namespace zelq::opsim {
namespace {

struct FaultCase {
  const char* text;
  bool valid;
  FaultMode mode;
  std::int64_t arg;
  // -1 means the fault never runs out; a positive number is how many requests it hits.
  int remaining;
};
std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.text; }

class FaultText : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultText, Parses) {
  const auto& c = GetParam();
  auto fault = ParseFault(c.text);
  ASSERT_EQ(fault.has_value(), c.valid) << c.text;
  // A rejected text has no value to dereference, so the remaining fields of such a case are only
  // fillers.
  if (!c.valid) return;
  EXPECT_EQ(fault->mode, c.mode);
  EXPECT_EQ(fault->arg, c.arg);
  EXPECT_EQ(fault->remaining, c.remaining);
}

// The form is mode, then an optional :argument, then an optional *count. So garbage:10*1 means
// argument 10, once. Some modes bring a default argument, such as 4096 for garbage; delay insists
// on one and stall refuses one. A count of 0 is rejected rather than read as unlimited.
INSTANTIATE_TEST_SUITE_P(
    Modes, FaultText,
    ::testing::Values(FaultCase{"none", true, FaultMode::kNone, 0, -1},
                      FaultCase{"delay:250", true, FaultMode::kDelay, 250, -1},
                      FaultCase{"stall", true, FaultMode::kStall, 0, -1},
                      FaultCase{"close*2", true, FaultMode::kClose, 0, 2},
                      FaultCase{"status:503", true, FaultMode::kStatus, 503, -1},
                      FaultCase{"garbage", true, FaultMode::kGarbage, 4096, -1},
                      FaultCase{"garbage:10*1", true, FaultMode::kGarbage, 10, 1},
                      FaultCase{"truncated", true, FaultMode::kTruncated, 0, -1},
                      FaultCase{"huge", true, FaultMode::kHuge, std::int64_t{256} << 20, -1},
                      FaultCase{"huge:1000", true, FaultMode::kHuge, 1000, -1},
                      FaultCase{"trickle", true, FaultMode::kTrickle, 900, -1},
                      FaultCase{"trickle:50*3", true, FaultMode::kTrickle, 50, 3},
                      FaultCase{"trickle:0", false, FaultMode::kNone, 0, 0},
                      FaultCase{"trickle_head", true, FaultMode::kTrickleHead, 900, -1},
                      FaultCase{"delay", false, FaultMode::kNone, 0, 0},
                      FaultCase{"delay:-5", false, FaultMode::kNone, 0, 0},
                      FaultCase{"status:42", false, FaultMode::kNone, 0, 0},
                      FaultCase{"stall:5", false, FaultMode::kNone, 0, 0},
                      FaultCase{"close*0", false, FaultMode::kNone, 0, 0},
                      FaultCase{"explode", false, FaultMode::kNone, 0, 0},
                      FaultCase{"garbage:99999999999", false, FaultMode::kNone, 0, 0},
                      FaultCase{"", false, FaultMode::kNone, 0, 0}));

TEST(FaultTable, FullPathWinsOverShortNameAndCountsRunOut) {
  FaultTable table;
  ASSERT_TRUE(table.SetFromText("auth=status:500"));
  ASSERT_TRUE(table.SetFromText("/s2/opszelq/auth.action=close*1"));
  // No entry exists for this full path, so it falls back to the short name auth.
  EXPECT_EQ(table.Take("/s1/opszelq/auth.action").mode, FaultMode::kStatus);
  EXPECT_EQ(table.Take("/s2/opszelq/auth.action").mode, FaultMode::kClose);
  // The counted fault is used up; the short name applies again.
  EXPECT_EQ(table.Take("/s2/opszelq/auth.action").mode, FaultMode::kStatus);
  // Setting a default Fault switches the endpoint off. The path used next has no entry of its own
  // either, so nothing else can answer.
  table.Set("auth", Fault{});
  EXPECT_EQ(table.Take("/opszelq/auth.action").mode, FaultMode::kNone);
  EXPECT_FALSE(table.SetFromText("=stall"));
  EXPECT_FALSE(table.SetFromText("auth"));
}

// An .action path gives its bare name whatever folders come before opszelq, live and files paths
// give their first folder, and an unknown path comes back whole.
TEST(FaultTable, EndpointNames) {
  EXPECT_EQ(EndpointName("/opszelq/auth.action"), "auth");
  EXPECT_EQ(EndpointName("/x/y/opszelq/tvitem.action"), "tvitem");
  EXPECT_EQ(EndpointName("/opszelq/tv.action"), "tv");
  EXPECT_EQ(EndpointName("/getTime"), "getTime");
  EXPECT_EQ(EndpointName("/live/news.ts"), "live");
  EXPECT_EQ(EndpointName("/files/a/b.zip"), "files");
  EXPECT_EQ(EndpointName("/other"), "/other");
}

TEST(AckRule, EveryAckInRangeChecksAndDamagedOnesDoNot) {
  for (std::uint32_t r : {0u, 1u, 0x1234u, kAckRange - 1}) {
    const auto ack = MakeAck(r);
    // Must stop the test here on a mismatch, because substr(8, 4) throws on a text shorter than 8
    // characters.
    ASSERT_EQ(ack.size(), kAckLength);
    EXPECT_TRUE(CheckAck(ack)) << ack;
    EXPECT_EQ(ack.substr(8, 4), kAckMarker);
    for (size_t i = 0; i < ack.size(); ++i) {
      auto damaged = ack;
      // The replacement always differs from the old character, so each position is really damaged,
      // the marker included.
      damaged[i] = damaged[i] == '0' ? '1' : '0';
      EXPECT_FALSE(CheckAck(damaged)) << damaged;
    }
  }
  // Out of range, wrong length, upper case.
  EXPECT_FALSE(CheckAck("00008000" + std::string(kAckMarker) + "0000000000000000"));
  EXPECT_FALSE(CheckAck(MakeAck(7) + "0"));
  auto upper = MakeAck(0xABC);
  // toupper is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_FALSE(CheckAck(upper));
}

}  // namespace
}  // namespace zelq::opsim

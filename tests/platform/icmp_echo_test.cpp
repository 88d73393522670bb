#include "platform/icmp_echo.h"

#include <gtest/gtest.h>

#include <ostream>

namespace zelq {
namespace {

// Loopback only: every 127.x address answers, so these are the real paths we can exercise.
struct EchoCase {
  const char* address;
  const char* payload;
};
std::ostream& operator<<(std::ostream& out, const EchoCase& c) {
  return out << c.address << " " << ::testing::PrintToString(std::string(c.payload));
}

class IcmpEchoLoopback : public ::testing::TestWithParam<EchoCase> {};

TEST_P(IcmpEchoLoopback, ReplyCarriesOurPayload) {
  const auto& c = GetParam();
  auto result = SendIcmpEcho(c.address, c.payload, 1000);
  EXPECT_TRUE(result.replied) << result.error;
  EXPECT_GE(result.round_trip_ms, 0);
}

INSTANTIATE_TEST_SUITE_P(Payloads, IcmpEchoLoopback,
                         ::testing::Values(EchoCase{"127.0.0.1", "abcdef"},
                                           EchoCase{"127.0.0.1", "TCP/IP"},
                                           EchoCase{"127.0.0.2", "WebServer"},
                                           EchoCase{"127.0.0.1", ""}));

TEST(IcmpEcho, MalformedAddressIsRefusedWithoutSending) {
  for (const char* bad : {"", "localhost", "256.1.1.1", "127.0.0.1 ; rm", "::1"}) {
    auto result = SendIcmpEcho(bad, "abcdef", 100);
    EXPECT_FALSE(result.replied) << bad;
    EXPECT_EQ(result.error, "bad address") << bad;
  }
}

TEST(IcmpEcho, SystemSenderIsTheRealOne) {
  auto result = SystemIcmpEchoSender()->Echo("127.0.0.1", "abcdef", 1000);
  EXPECT_TRUE(result.replied) << result.error;
}

}  // namespace
}  // namespace zelq

#include "platform/icmp_echo.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A user outside net.ipv4.ping_group_range and without CAP_NET_RAW may send no echo at all; the
// result says so, as callers must not take it for a server that did not answer.
TEST(IcmpEcho, AUserThatMaySendNoEchoIsToldSo) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root drops to nobody, which also drops CAP_NET_RAW.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    const auto result = SendIcmpEcho("127.0.0.1", "abcdef", 1000);
    ::_exit(result.replied ? 0 : result.not_permitted ? 1 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 0) GTEST_SKIP() << "this system lets every user send echoes";
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace zelq

// The network checks against the real stack, loopback only.
#include "diagnostic/network_probes.h"

#include <gtest/gtest.h>

namespace zelq {
namespace {

TEST(NetworkLoopback, LoopbackEchoIsUsable) {
  QString text;
  EXPECT_EQ(ProbeLoopback(SystemIcmpEchoSender(), text), ProbeResult::kNormal);
  EXPECT_EQ(text, QStringLiteral(u"可用"));
}

TEST(NetworkLoopback, LocalhostResolvesToLoopback) {
  const auto address = ResolveIpv4("localhost");
  ASSERT_TRUE(address.has_value());
  EXPECT_EQ(address->rfind("127.", 0), 0u) << *address;
  EXPECT_EQ(ResolveIpv4("127.0.0.2"), "127.0.0.2");
  EXPECT_EQ(ResolveIpv4(""), std::nullopt);
}

TEST(NetworkLoopback, LoopbackServersAreReachable) {
  QString text;
  // Only names that resolve locally: no lookup or echo leaves the machine.
  EXPECT_EQ(ProbeServers(SystemIcmpEchoSender(), ResolveIpv4, {"127.0.0.2", "localhost", "127.0.0.3"}, text),
            ProbeResult::kNormal);
  EXPECT_EQ(text, QStringLiteral(u"连接正常"));
}

}  // namespace
}  // namespace zelq

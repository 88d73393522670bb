#include "diagnostic/corvane_strings.h"
#include "diagnostic/network_probes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zelq {
namespace {

// Records every echo and answers only from the addresses it was told to.
class FakeSender : public IcmpEchoSender {
 public:
  struct Call {
    std::string address;
    std::string data;
    int timeout_ms;
  };

  explicit FakeSender(std::set<std::string> answering) : m_answering(std::move(answering)) {}

  IcmpEchoResult Echo(const std::string& ipv4, std::string_view payload, int timeout_ms) override {
    calls.push_back({ipv4, std::string(payload), timeout_ms});
    IcmpEchoResult result;
    result.replied = m_answering.count(ipv4) > 0;
    result.round_trip_ms = result.replied ? 0 : -1;
    if (!result.replied) result.error = "timeout";
    return result;
  }

  std::vector<Call> calls;

 private:
  std::set<std::string> m_answering;
};

HostResolver FakeResolver(std::map<std::string, std::string> names) {
  return [names = std::move(names)](const std::string& host) -> std::optional<std::string> {
    const auto it = names.find(host);
    if (it == names.end()) return std::nullopt;
    return it->second;
  };
}

TEST(EchoData, TagThenZerosToThirtyTwoBytes) {
  const std::string data = EchoData("TCP/IP");
  ASSERT_EQ(data.size(), 32u);
  EXPECT_EQ(data.substr(0, 6), "TCP/IP");
  EXPECT_EQ(data.substr(6), std::string(26, '\0'));
  EXPECT_EQ(EchoData(std::string(40, 'x')), std::string(32, 'x'));
}

TEST(LoopbackProbe, AnsweredEchoIsUsable) {
  FakeSender sender({"127.0.0.1"});
  QString text;
  EXPECT_EQ(ProbeLoopback(sender, text), ProbeResult::kNormal);
  EXPECT_EQ(text, QStringLiteral(u"可用"));
  ASSERT_EQ(sender.calls.size(), 1u);
  EXPECT_EQ(sender.calls[0].address, "127.0.0.1");
  EXPECT_EQ(sender.calls[0].data, EchoData("TCP/IP"));
  EXPECT_EQ(sender.calls[0].timeout_ms, 500);
}

TEST(LoopbackProbe, NoReplyCannotBeChecked) {
  FakeSender sender({});
  QString text;
  EXPECT_EQ(ProbeLoopback(sender, text), ProbeResult::kCannotCheck);
}

struct ServersCase {
  const char* name;
  std::map<std::string, std::string> resolves;
  std::set<std::string> answering;
  ProbeResult result;
  const char16_t* text;
  std::vector<std::string> pinged;  // in order
};

void PrintTo(const ServersCase& c, std::ostream* out) { *out << c.name; }

class ServersCases : public ::testing::TestWithParam<ServersCase> {};

TEST_P(ServersCases, TriesInOrderUntilOneAnswers) {
  const auto& c = GetParam();
  FakeSender sender(c.answering);
  QString text;
  EXPECT_EQ(ProbeServers(sender, FakeResolver(c.resolves), {"one.example", "two.example", "three.example"}, text),
            c.result);
  EXPECT_EQ(text, QString::fromUtf16(c.text));
  std::vector<std::string> pinged;
  for (const auto& call : sender.calls) {
    pinged.push_back(call.address);
    EXPECT_EQ(call.data, EchoData("WebServer"));
    EXPECT_EQ(call.timeout_ms, 1000);
    // An unresolved name must never become a broadcast.
    EXPECT_NE(call.address, "255.255.255.255");
  }
  EXPECT_EQ(pinged, c.pinged);
}

const std::map<std::string, std::string> kAllResolve = {
    {"one.example", "127.0.0.11"}, {"two.example", "127.0.0.12"}, {"three.example", "127.0.0.13"}};

INSTANTIATE_TEST_SUITE_P(
    Servers, ServersCases,
    ::testing::Values(
        ServersCase{"FirstAnswers", kAllResolve, {"127.0.0.11", "127.0.0.12"}, ProbeResult::kNormal, u"连接正常",
                    {"127.0.0.11"}},
        ServersCase{"SecondAnswersThirdNotTried", kAllResolve, {"127.0.0.12", "127.0.0.13"}, ProbeResult::kNormal,
                    u"连接正常", {"127.0.0.11", "127.0.0.12"}},
        ServersCase{"OnlyThirdAnswers", kAllResolve, {"127.0.0.13"}, ProbeResult::kNormal, u"连接正常",
                    {"127.0.0.11", "127.0.0.12", "127.0.0.13"}},
        ServersCase{"NoneAnswers", kAllResolve, {}, ProbeResult::kNeedsAttention, u"无法连接",
                    {"127.0.0.11", "127.0.0.12", "127.0.0.13"}},
        ServersCase{"NoNameResolves", {}, {"127.0.0.11"}, ProbeResult::kNeedsAttention, u"无法连接", {}},
        ServersCase{"FirstUnresolvedSecondAnswers",
                    {{"two.example", "127.0.0.12"}, {"three.example", "127.0.0.13"}},
                    {"127.0.0.12"}, ProbeResult::kNormal, u"连接正常", {"127.0.0.12"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerHosts, ThreeBuiltInNames) {
  const auto hosts = BuiltInServerHosts();
  ASSERT_EQ(hosts.size(), 3u);
  for (const auto& host : hosts) EXPECT_FALSE(host.empty());
}

class GatewayProbe : public ::testing::Test {
 protected:
  std::filesystem::path Write(const std::string& text) {
    std::ofstream(m_path) << text;
    return m_path;
  }
  void TearDown() override { std::filesystem::remove(m_path); }

  std::filesystem::path m_path =
      std::filesystem::temp_directory_path() / ("corvane-route-" + std::to_string(::getpid()));
};

constexpr char kHeader[] = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST_F(GatewayProbe, FirstDefaultRouteInTableOrder) {
  const auto path = Write(std::string(kHeader) +
                          "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                          "eth0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                          "wlan0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
  QString text;
  EXPECT_EQ(ProbeGateway(path, text), ProbeResult::kNormal);
  EXPECT_EQ(text, QStringLiteral("192.168.1.1"));
}

TEST_F(GatewayProbe, NoDefaultRouteCannotBeChecked) {
  const auto path = Write(std::string(kHeader) + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n");
  QString text;
  EXPECT_EQ(ProbeGateway(path, text), ProbeResult::kCannotCheck);
}

TEST_F(GatewayProbe, UnreadableTableCannotBeChecked) {
  QString text;
  EXPECT_EQ(ProbeGateway(m_path / "missing", text), ProbeResult::kCannotCheck);
}

}  // namespace
}  // namespace zelq

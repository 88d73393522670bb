#include "diagnostic/corvane_strings.h"
#include "diagnostic/network_probes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace zelq {
namespace {

// Records every echo and answers only from the addresses it was told to. Echoes are made on
// threads of their own, hence the lock.
class FakeSender : public IcmpEchoSender {
 public:
  struct Call {
    std::string address;
    std::string data;
    int timeout_ms;
  };

  explicit FakeSender(std::set<std::string> answering) : m_answering(std::move(answering)) {}

  IcmpEchoResult Echo(const std::string& ipv4, std::string_view payload, int timeout_ms) override {
    {
      std::lock_guard lock(m_mutex);
      m_calls.push_back({ipv4, std::string(payload), timeout_ms});
    }
    IcmpEchoResult result;
    result.replied = m_answering.count(ipv4) > 0;
    result.round_trip_ms = result.replied ? 0 : -1;
    if (!result.replied) result.error = "timeout";
    return result;
  }

  std::vector<Call> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

 private:
  const std::set<std::string> m_answering;
  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;
};

HostResolver FakeResolver(std::map<std::string, std::string> names) {
  return [names = std::move(names)](const std::string& host) -> std::optional<std::string> {
    const auto it = names.find(host);
    if (it == names.end()) return std::nullopt;
    return it->second;
  };
}

// Stands for what cannot be made to hang for real here: a lookup (getaddrinfo with no name
// server answering) or an echo that overstays its time-out. Whoever waits on it stays until
// Release() or for a minute, far longer than any check's time; then it ends, touching only
// what it shares.
class Hang {
 public:
  void Wait() const {
    std::unique_lock lock(m_state->mutex);
    ++m_state->waiting;
    m_state->changed.notify_all();
    m_state->changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_state->released; });
  }
  // Waits until someone is hanging; the limit only guards against a hang of the test.
  bool Entered() const {
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_state->waiting > 0; });
  }
  void Release() const {
    std::lock_guard lock(m_state->mutex);
    m_state->released = true;
    m_state->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool released = false;
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Resolves like FakeResolver, except that the names in `hanging` hang.
HostResolver HangingResolver(Hang hang, std::set<std::string> hanging, std::map<std::string, std::string> names) {
  return [hang, hanging = std::move(hanging), resolve = FakeResolver(std::move(names))](const std::string& host) {
    if (hanging.count(host)) {
      hang.Wait();
      return std::optional<std::string>();
    }
    return resolve(host);
  };
}

// An echo that never comes back in time.
class HangingSender : public IcmpEchoSender {
 public:
  explicit HangingSender(Hang hang) : m_hang(std::move(hang)) {}
  IcmpEchoResult Echo(const std::string&, std::string_view, int) override {
    m_hang.Wait();
    return {};
  }

 private:
  Hang m_hang;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(EchoData, TagThenZerosToThirtyTwoBytes) {
  const std::string data = EchoData("TCP/IP");
  ASSERT_EQ(data.size(), 32u);
  EXPECT_EQ(data.substr(0, 6), "TCP/IP");
  EXPECT_EQ(data.substr(6), std::string(26, '\0'));
  EXPECT_EQ(EchoData(std::string(40, 'x')), std::string(32, 'x'));
}

TEST(LoopbackProbe, AnsweredEchoIsUsable) {
  auto sender = std::make_shared<FakeSender>(std::set<std::string>{"127.0.0.1"});
  QString text;
  EXPECT_EQ(ProbeLoopback(sender, text), ProbeResult::kNormal);
  EXPECT_EQ(text, QStringLiteral(u"可用"));
  const auto calls = sender->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].address, "127.0.0.1");
  EXPECT_EQ(calls[0].data, EchoData("TCP/IP"));
  EXPECT_GT(calls[0].timeout_ms, 0);
  EXPECT_LE(calls[0].timeout_ms, 500);
}

TEST(LoopbackProbe, NoReplyCannotBeChecked) {
  QString text;
  EXPECT_EQ(ProbeLoopback(std::make_shared<FakeSender>(std::set<std::string>{}), text), ProbeResult::kCannotCheck);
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
  auto sender = std::make_shared<FakeSender>(c.answering);
  QString text;
  EXPECT_EQ(ProbeServers(sender, FakeResolver(c.resolves), {"one.example", "two.example", "three.example"}, text),
            c.result);
  EXPECT_EQ(text, QString::fromUtf16(c.text));
  std::vector<std::string> pinged;
  for (const auto& call : sender->Calls()) {
    pinged.push_back(call.address);
    EXPECT_EQ(call.data, EchoData("WebServer"));
    // What is left of the server's second after its name was resolved.
    EXPECT_GT(call.timeout_ms, 0);
    EXPECT_LE(call.timeout_ms, 1000);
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

// A system that lets this user send no echo (outside net.ipv4.ping_group_range, no CAP_NET_RAW).
class ForbiddenSender : public IcmpEchoSender {
 public:
  IcmpEchoResult Echo(const std::string&, std::string_view, int) override {
    ++calls;
    IcmpEchoResult r;
    r.error = "Operation not permitted";
    r.not_permitted = true;
    return r;
  }
  std::atomic<int> calls{0};
};

// There a connection over the loopback shows the stack works.
TEST(LoopbackProbe, NoEchoAllowedIsUsableByALoopbackConnection) {
  QString text;
  EXPECT_EQ(ProbeLoopback(std::make_shared<ForbiddenSender>(), text), ProbeResult::kNormal);
  EXPECT_EQ(text, QStringLiteral(u"可用"));
}

// But it cannot tell whether the servers are reachable: the line says the check failed rather
// than that no server could be reached.
TEST(ServersProbe, NoEchoAllowedCannotBeChecked) {
  auto sender = std::make_shared<ForbiddenSender>();
  QString text;
  EXPECT_EQ(ProbeServers(sender, FakeResolver(kAllResolve), {"one.example", "two.example", "three.example"}, text),
            ProbeResult::kCannotCheck);
  EXPECT_EQ(sender->calls.load(), 1);
}

// Name resolution cannot be cancelled: a lookup that hangs costs its server's time and no more.
class HangingServers : public ::testing::Test {
 protected:
  void TearDown() override { m_hang.Release(); }
  Hang m_hang;
};

TEST_F(HangingServers, AHangingNameCostsItsServerSecondAndCountsAsUnreachable) {
  auto sender = std::make_shared<FakeSender>(std::set<std::string>{"127.0.0.1"});
  QString text;
  const auto start = std::chrono::steady_clock::now();
  // The product's own bound of one second per server.
  const ProbeResult result =
      ProbeServers(sender, HangingResolver(m_hang, {"hang.example"}, {}), {"hang.example"}, text);
  // Generous: only a hang (a minute here, 30 s seen with three names) is noticed.
  EXPECT_LT(SecondsSince(start), 5.0);
  EXPECT_EQ(result, ProbeResult::kNeedsAttention);
  EXPECT_EQ(text, QStringLiteral(u"无法连接"));
  EXPECT_TRUE(sender->Calls().empty());
}

struct HangCase {
  const char* name;
  std::set<std::string> hanging_names;
  bool echo_hangs;
  ProbeResult result;
  const char16_t* text;
  std::vector<std::string> pinged;
};

void PrintTo(const HangCase& c, std::ostream* out) { *out << c.name; }

class HangCases : public HangingServers, public ::testing::WithParamInterface<HangCase> {};

TEST_P(HangCases, EachServerWithinItsTime) {
  const auto& c = GetParam();
  auto fake = std::make_shared<FakeSender>(std::set<std::string>{"127.0.0.12", "127.0.0.13"});
  std::shared_ptr<IcmpEchoSender> sender = fake;
  if (c.echo_hangs) sender = std::make_shared<HangingSender>(m_hang);
  QString text;
  const auto start = std::chrono::steady_clock::now();
  const ProbeResult result = ProbeServers(sender, HangingResolver(m_hang, c.hanging_names, kAllResolve),
                                          {"one.example", "two.example", "three.example"}, text, {},
                                          std::chrono::milliseconds(100));
  EXPECT_LT(SecondsSince(start), 5.0);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(text, QString::fromUtf16(c.text));
  std::vector<std::string> pinged;
  for (const auto& call : fake->Calls()) pinged.push_back(call.address);
  EXPECT_EQ(pinged, c.pinged);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, HangCases,
    ::testing::Values(
        HangCase{"NoNameResolvesInTime", {"one.example", "two.example", "three.example"}, false,
                 ProbeResult::kNeedsAttention, u"无法连接", {}},
        HangCase{"FirstHangsSecondAnswers", {"one.example"}, false, ProbeResult::kNormal, u"连接正常",
                 {"127.0.0.12"}},
        HangCase{"EchoesOverstayTheirTime", {}, true, ProbeResult::kNeedsAttention, u"无法连接", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Closing the dialog stops a check that waits on a hanging lookup or echo at once, not after
// its servers' time (a minute each here).
TEST_F(HangingServers, AStopEndsTheWaitAtOnce) {
  for (const bool echo_hangs : {false, true}) {
    SCOPED_TRACE(echo_hangs ? "echo hangs" : "lookup hangs");
    Hang hang;
    std::shared_ptr<IcmpEchoSender> sender = std::make_shared<FakeSender>(std::set<std::string>{});
    if (echo_hangs) sender = std::make_shared<HangingSender>(hang);
    std::set<std::string> hanging_names;
    if (!echo_hangs) hanging_names.insert("one.example");
    const HostResolver resolve = HangingResolver(hang, hanging_names, kAllResolve);
    QString text;
    ProbeResult result = ProbeResult::kNormal;
    // Destroyed (stopped and joined) before what it uses, also when an assertion fails.
    std::jthread check([&](std::stop_token stop) {
      result = ProbeServers(sender, resolve, {"one.example"}, text, stop, std::chrono::minutes(1));
    });
    ASSERT_TRUE(hang.Entered());
    const auto start = std::chrono::steady_clock::now();
    check.request_stop();
    check.join();
    EXPECT_LT(SecondsSince(start), 2.0);
    EXPECT_EQ(result, ProbeResult::kCannotCheck);
    hang.Release();
  }
}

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

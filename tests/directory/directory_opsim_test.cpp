// The directory services against zelq-opsim over loopback: start-up load, rotation to the next
// server, reloads, the guide's three days and its on-demand fetch, the server clock, and every
// fault mode of the stand-in.
#include <gtest/gtest.h>

#include <ostream>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>

#include "common/fixed_noon.h"
#include "common/opsim_process.h"
#include "common/recording_message_target.h"
#include "common/wait_until.h"
#include "directory/channel_directory.h"
#include "directory/guide_service.h"
#include "directory/server_access.h"
#include "directory/server_time.h"
#include "support/text_converter.h"

namespace zelq {
namespace {

using testing::FixedNoon;

using testing::OpsimProcess;

// Fails the first `silent` echoes, then answers; every loopback address answers a real echo,
// so this is how a server "does not answer".
class ScriptedPinger : public IcmpEchoSender {
 public:
  explicit ScriptedPinger(int silent) : m_silent(silent) {}
  IcmpEchoResult Echo(const std::string&, std::string_view, int) override {
    IcmpEchoResult r;
    r.replied = m_calls.fetch_add(1) >= m_silent;
    return r;
  }
  int Calls() const { return m_calls.load(); }

 private:
  int m_silent;
  std::atomic<int> m_calls{0};
};

std::u16string U16(const std::string& s) { return Utf8ToUtf16(s); }

ChannelDirectory::Services Services(int silent_echoes = 0) {
  ChannelDirectory::Services services;
  services.pinger = std::make_shared<ScriptedPinger>(silent_echoes);
  services.failed_echo_pause_ms = 10;      // a silent server is moved past without the product's pause
  services.http.stall_timeout_s = 1;       // stalled servers are given up quickly here
  services.http.total_timeout_ms = 2000;   // and trickling ones
  services.http.max_body_bytes = 1 << 20;  // and huge bodies early
  return services;
}

// Day 0 only (no background thread), at a fixed noon, with the quick limits of Services().
GuideService::Options GuideOptions() {
  GuideService::Options options;
  options.local_now = FixedNoon;
  options.background = false;
  options.http = Services().http;
  return options;
}

class DirectoryOpsim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_opsim.Started()) << m_opsim.Error();
    SetServerIndex(0);
  }
  std::vector<std::u16string> Servers(std::initializer_list<const char*> prefixes) const {
    std::vector<std::u16string> list;
    for (const char* p : prefixes) list.push_back(U16(m_opsim.HttpBase() + p));
    return list;
  }
  OpsimProcess m_opsim;
};

TEST_F(DirectoryOpsim, StartUpLogsInLoadsTheDemoAndThreeGuideDays) {
  auto window = std::make_shared<testing::RecordingMessageTarget>();
  ChannelDirectory directory(u"1", window, 1725, Servers({""}), Services());
  ASSERT_TRUE(directory.Loaded());
  EXPECT_EQ(directory.Groups().size(), 5u);
  EXPECT_GE(directory.AllChannels().size(), 24u);
  EXPECT_EQ(directory.ServerAddress(), u"127.0.0.1");
  EXPECT_EQ(directory.CurrentServerUrl(), U16(m_opsim.HttpBase()));
  EXPECT_EQ(directory.SessionId().size(), 32u);
  auto news = directory.FindChannel(u"101");
  ASSERT_TRUE(news);
  EXPECT_EQ(news->address, U16(m_opsim.HttpBase() + "live/news.ts"));
  EXPECT_EQ(directory.FindGroupOfChannel(u"105")->name, u"地方");

  auto auth = m_opsim.Requests("auth");
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(auth[0].query.substr(0, 11), "type=1&ack=");
  EXPECT_EQ(auth[0].query.size(), 11u + 28u);
  auto tv = m_opsim.Requests("tv");
  ASSERT_EQ(tv.size(), 1u);
  EXPECT_EQ(tv[0].query, "type=1&uuid=" + Utf16ToUtf8(directory.SessionId()));

  // The guide: day 0 now, days 1 and 2 on the background thread.
  {
    GuideService guide(directory.CurrentServerUrl(), directory.SessionId(), u"1");
    guide.SetWindow(window);
    EXPECT_TRUE(guide.DayLoaded(0));
    std::vector<GuideListing> rows;
    for (int day = 0; day < 3; ++day) {
      // A day not fetched yet answers 2 with the no-fetch flag; ask until the background has it.
      testing::WaitUntil([&] { return guide.DayLoaded(day); }, 30000);
      rows.clear();
      EXPECT_EQ(guide.DayProgrammes(day, u"101", rows, true), GuideService::kRows) << day;
      EXPECT_GE(rows.size(), 5u);
    }
    rows.clear();
    EXPECT_EQ(guide.UpcomingProgrammes(rows, true), GuideService::kRows);
    EXPECT_GE(rows.size(), 24u);
  }
  auto items = m_opsim.Requests("tvitem");
  ASSERT_EQ(items.size(), 3u);
  std::set<std::string> dates;
  for (auto& e : items) dates.insert(e.query.substr(e.query.find("startdate=") + 10, 10));
  EXPECT_EQ(dates.size(), 3u);
}

struct FirstServerFailure {
  const char* name;
  int silent_echoes;
  std::vector<std::string> faults;
};
std::ostream& operator<<(std::ostream& out, const FirstServerFailure& c) { return out << c.name; }

class NextServer : public ::testing::TestWithParam<FirstServerFailure> {};

TEST_P(NextServer, AFailingFirstServerGivesWayToTheSecond) {
  const auto& c = GetParam();
  testing::OpsimOptions options;
  options.faults = c.faults;
  OpsimProcess opsim(options);
  ASSERT_TRUE(opsim.Started()) << opsim.Error();
  SetServerIndex(0);
  std::vector<std::u16string> list = {U16(opsim.HttpBase() + "s1/"), U16(opsim.HttpBase() + "s2/"),
                                      U16(opsim.HttpBase() + "s3/")};
  auto window = std::make_shared<testing::RecordingMessageTarget>();
  ChannelDirectory directory(u"1", window, 1725, list, Services(c.silent_echoes));
  EXPECT_FALSE(directory.Loaded());
  EXPECT_EQ(ServerIndex(), 1u);
  ASSERT_TRUE(directory.Reload());
  ASSERT_TRUE(window->WaitFor(1, std::chrono::seconds(60)));
  EXPECT_EQ(window->Messages()[0].id, 1725u);
  EXPECT_EQ(window->Messages()[0].wparam, 0u);
  EXPECT_TRUE(directory.Loaded());
  EXPECT_EQ(directory.CurrentServerUrl(), list[1]);
  auto tv = opsim.Requests("tv");
  ASSERT_FALSE(tv.empty());
  EXPECT_EQ(tv.back().path, "/s2/opszelq/tv.action");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, NextServer,
    ::testing::Values(FirstServerFailure{"no_echo", 1, {}},
                      FirstServerFailure{"auth_closes", 0, {"/s1/opszelq/auth.action=close"}},
                      FirstServerFailure{"auth_stalls", 0, {"/s1/opszelq/auth.action=stall"}},
                      FirstServerFailure{"auth_cut_off", 0, {"/s1/opszelq/auth.action=truncated"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectoryOpsim, ReloadAfterASessionSkipsTheHandshake) {
  ASSERT_TRUE(m_opsim.SetFault("tv", "close*1"));
  auto window = std::make_shared<testing::RecordingMessageTarget>();
  ChannelDirectory directory(u"1", window, 1725, Servers({""}), Services());
  EXPECT_FALSE(directory.Loaded());
  EXPECT_FALSE(directory.SessionId().empty());
  ASSERT_TRUE(directory.Reload());
  ASSERT_TRUE(window->WaitFor(1, std::chrono::seconds(30)));
  EXPECT_TRUE(directory.Loaded());
  EXPECT_EQ(m_opsim.Requests("auth").size(), 1u);
  EXPECT_EQ(m_opsim.Requests("tv").size(), 2u);
}

// The handshake's own limits, shorter than the directory request's: a server slower than them
// fails like a stalled one (the index moves on), while the directory request keeps its time.
TEST_F(DirectoryOpsim, AHandshakeSlowerThanItsLimitsMovesToTheNextServer) {
  auto services = Services();
  services.http.stall_timeout_s = 30;
  services.http.total_timeout_ms = 30000;
  services.handshake_total_timeout_ms = 500;
  ASSERT_TRUE(m_opsim.SetFault("auth", "delay:1500*1"));
  ChannelDirectory slow(u"1", nullptr, 1725, Servers({""}), services);
  EXPECT_FALSE(slow.Loaded());
  EXPECT_EQ(ServerIndex(), 1u);
  SetServerIndex(0);
  ASSERT_TRUE(m_opsim.SetFault("tv", "delay:1500*1"));
  ChannelDirectory patient(u"1", nullptr, 1725, Servers({""}), services);
  EXPECT_TRUE(patient.Loaded());
}

TEST_F(DirectoryOpsim, ErrorPageInsteadOfAHandshakeReplyEmptiesTheServerUrl) {
  // A server-side failure page that still carries the markers: stored, next handshake is free.
  ASSERT_TRUE(m_opsim.SetFault("auth", "status:500*1"));
  ChannelDirectory failed(u"1", nullptr, 1725, Servers({""}), Services());
  EXPECT_FALSE(failed.Loaded());
  // The error page has no markers: the current server URL is emptied, the index stays.
  EXPECT_TRUE(failed.CurrentServerUrl().empty());
  EXPECT_EQ(ServerIndex(), 0u);
  EXPECT_TRUE(failed.Load());
  EXPECT_EQ(m_opsim.Requests("auth").size(), 2u);
}

TEST(HandshakeResult, MarkersWithoutResultOneKeepTheSessionForTheNextLoad) {
  namespace fs = std::filesystem;
  const fs::path data = fs::temp_directory_path() / ("zelq-auth-data-" + std::to_string(getpid()));
  fs::remove_all(data);
  fs::copy(OpsimProcess::DemoData(), data, fs::copy_options::recursive);
  {
    std::ofstream(data / "auth.xml") << "<auth><Uuid>scripted-7</Uuid><Result>0</Result></auth>";
  }
  testing::OpsimOptions options;
  options.data_folder = data;
  OpsimProcess opsim(options);
  ASSERT_TRUE(opsim.Started()) << opsim.Error();
  SetServerIndex(0);
  ChannelDirectory directory(u"1", nullptr, 1725, {U16(opsim.HttpBase())}, Services());
  EXPECT_FALSE(directory.Loaded());
  EXPECT_EQ(directory.SessionId(), u"scripted-7");
  EXPECT_EQ(ServerIndex(), 0u);
  EXPECT_TRUE(opsim.Requests("tv").empty());
  // The stored session makes the next handshake succeed at once: no auth request, straight to tv.
  EXPECT_TRUE(directory.Load());
  EXPECT_EQ(opsim.Requests("auth").size(), 1u);
  auto tv = opsim.Requests("tv");
  ASSERT_EQ(tv.size(), 1u);
  EXPECT_EQ(tv[0].query, "type=1&uuid=scripted-7");
  fs::remove_all(data);
}

struct FaultCase {
  const char* name;
  const char* endpoint;
  const char* mode;
  bool loaded;
  unsigned index_after;     // the server index after the start-up load
  bool lists_kept;          // the lists of an earlier good load survive (checked with a second load)
};
std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.name; }

class DirectoryFault : public DirectoryOpsim, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DirectoryFault, LeavesTheStateItShould) {
  const auto& c = GetParam();
  if (std::string(c.endpoint) == "auth") {
    ASSERT_TRUE(m_opsim.SetFault(c.endpoint, c.mode));
    ChannelDirectory directory(u"1", nullptr, 1725, Servers({""}), Services());
    EXPECT_EQ(directory.Loaded(), c.loaded);
    EXPECT_EQ(ServerIndex(), c.index_after);
    return;
  }
  // tv: a first good load, then the fault on a second load of the same directory.
  ChannelDirectory directory(u"1", nullptr, 1725, Servers({""}), Services());
  ASSERT_TRUE(directory.Loaded());
  const auto before = directory.AllChannels().size();
  ASSERT_TRUE(m_opsim.SetFault(c.endpoint, c.mode));
  EXPECT_EQ(directory.Load(), c.loaded);
  // A failed exchange leaves the earlier lists and their loaded flag; a parsed reply replaces them.
  EXPECT_EQ(directory.Loaded(), c.lists_kept || c.loaded);
  EXPECT_EQ(ServerIndex(), c.index_after);
  EXPECT_EQ(directory.AllChannels().size(), c.lists_kept ? before : 0u);
  EXPECT_EQ(m_opsim.Requests("auth").size(), 1u);  // the session is reused
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DirectoryFault,
    ::testing::Values(FaultCase{"auth_delay", "auth", "delay:300", true, 0, true},
                      FaultCase{"auth_stall", "auth", "stall", false, 1, true},
                      FaultCase{"auth_close", "auth", "close", false, 1, true},
                      FaultCase{"auth_status", "auth", "status:404", false, 0, true},
                      FaultCase{"auth_garbage", "auth", "garbage", false, 0, true},
                      FaultCase{"auth_truncated", "auth", "truncated", false, 1, true},
                      FaultCase{"auth_huge", "auth", "huge:4000000", false, 1, true},
                      FaultCase{"auth_trickle", "auth", "trickle:100", false, 1, true},
                      FaultCase{"tv_delay", "tv", "delay:300", true, 0, true},
                      FaultCase{"tv_stall", "tv", "stall", false, 1, true},
                      FaultCase{"tv_close", "tv", "close", false, 1, true},
                      FaultCase{"tv_status", "tv", "status:500", false, 0, false},
                      FaultCase{"tv_garbage", "tv", "garbage", false, 0, false},
                      FaultCase{"tv_truncated", "tv", "truncated", false, 1, true},
                      FaultCase{"tv_huge", "tv", "huge:4000000", false, 1, true},
                      FaultCase{"tv_trickle", "tv", "trickle:100", false, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct GuideFaultCase {
  const char* name;
  const char* mode;
  bool fetched;
  bool empty;
};
std::ostream& operator<<(std::ostream& out, const GuideFaultCase& c) { return out << c.name; }

class GuideFault : public DirectoryOpsim, public ::testing::WithParamInterface<GuideFaultCase> {};

TEST_P(GuideFault, DayStateAfterTheFault) {
  const auto& c = GetParam();
  ChannelDirectory directory(u"1", nullptr, 1725, Servers({""}), Services());
  ASSERT_TRUE(directory.Loaded());
  ASSERT_TRUE(m_opsim.SetFault("tvitem", c.mode));
  GuideService::Options options = GuideOptions();
  GuideService guide(directory.CurrentServerUrl(), directory.SessionId(), u"1", options);
  EXPECT_EQ(guide.DayLoaded(0), c.fetched);
  EXPECT_EQ(guide.DayEmpty(0), c.empty);
  std::vector<GuideListing> rows;
  const int code = guide.CurrentProgrammes(rows, true);
  EXPECT_EQ(code, !c.fetched ? GuideService::kNotFetched : c.empty ? GuideService::kNothing : GuideService::kRows);
  if (c.empty) {
    // A day fetched and found empty answers -1 at once, also when fetching is allowed.
    const auto requests = m_opsim.Requests("tvitem").size();
    EXPECT_EQ(guide.CurrentProgrammes(rows, false), GuideService::kNothing);
    EXPECT_EQ(guide.DayProgrammes(0, u"101", rows, false), GuideService::kNothing);
    EXPECT_EQ(m_opsim.Requests("tvitem").size(), requests);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, GuideFault,
                         ::testing::Values(GuideFaultCase{"delay", "delay:200", true, false},
                                           GuideFaultCase{"stall", "stall", false, false},
                                           GuideFaultCase{"close", "close", false, false},
                                           // An error page is a failed fetch, not a day without programmes.
                                           GuideFaultCase{"status", "status:503", false, false},
                                           GuideFaultCase{"not_found", "status:404", false, false},
                                           GuideFaultCase{"trickle", "trickle:100", false, false},
                                           GuideFaultCase{"garbage", "garbage", true, true},
                                           GuideFaultCase{"truncated", "truncated", false, false},
                                           GuideFaultCase{"huge", "huge:4000000", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectoryOpsim, OnDemandFetchPostsOnceAndDropsASecondRequest) {
  ChannelDirectory directory(u"1", nullptr, 1725, Servers({""}), Services());
  ASSERT_TRUE(directory.Loaded());
  // Day 0 fails at creation, so the queries find it not fetched.
  ASSERT_TRUE(m_opsim.SetFault("tvitem", "close*1"));
  GuideService::Options options = GuideOptions();
  GuideService guide(directory.CurrentServerUrl(), directory.SessionId(), u"1", options);
  ASSERT_FALSE(guide.DayLoaded(0));
  auto window = std::make_shared<testing::RecordingMessageTarget>();
  guide.SetWindow(window);
  // Slow the next reply down so the second request surely meets the running fetch.
  ASSERT_TRUE(m_opsim.SetFault("tvitem", "delay:800*1"));
  std::vector<GuideListing> rows;
  EXPECT_EQ(guide.CurrentProgrammes(rows, false), GuideService::kFetching);
  EXPECT_EQ(guide.CurrentProgrammes(rows, false), GuideService::kFetching);
  ASSERT_TRUE(window->WaitFor(1, std::chrono::seconds(30)));
  auto messages = window->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].id, 1625u);
  EXPECT_EQ(messages[0].wparam, 1u);
  EXPECT_EQ(messages[0].lparam, 0);
  EXPECT_EQ(m_opsim.Requests("tvitem").size(), 2u);  // creation's and one on-demand fetch
  // Day 0 holds channels now: the query answers from it without another fetch.
  const int code = guide.CurrentProgrammes(rows, false);
  EXPECT_TRUE(code == GuideService::kRows || code == GuideService::kNothing) << code;
  EXPECT_EQ(m_opsim.Requests("tvitem").size(), 2u);
}

// The creation's fetch holds up the start-up: a guide server slower than its own short limits
// leaves day 0 to the panel's on-demand fetch, which has the service's whole time limits.
TEST_F(DirectoryOpsim, ASlowGuideAtCreationLeavesDayZeroToTheOnDemandFetch) {
  ChannelDirectory directory(u"1", nullptr, 1725, Servers({""}), Services());
  ASSERT_TRUE(directory.Loaded());
  ASSERT_TRUE(m_opsim.SetFault("tvitem", "delay:1500*2"));
  GuideService::Options options = GuideOptions();
  options.http.stall_timeout_s = 30;
  options.http.total_timeout_ms = 30000;
  options.first_day_total_timeout_ms = 500;
  GuideService guide(directory.CurrentServerUrl(), directory.SessionId(), u"1", options);
  EXPECT_FALSE(guide.DayLoaded(0));
  auto window = std::make_shared<testing::RecordingMessageTarget>();
  guide.SetWindow(window);
  std::vector<GuideListing> rows;
  EXPECT_EQ(guide.CurrentProgrammes(rows, false), GuideService::kFetching);
  ASSERT_TRUE(window->WaitFor(1, std::chrono::seconds(30)));
  EXPECT_EQ(window->Messages()[0].wparam, 1u);
  EXPECT_TRUE(guide.DayLoaded(0));
}

TEST_F(DirectoryOpsim, AFailedPageLeavesTheDayForTheRetry) {
  ChannelDirectory directory(u"1", nullptr, 1725, Servers({""}), Services());
  ASSERT_TRUE(directory.Loaded());
  ASSERT_TRUE(m_opsim.SetFault("tvitem", "status:500*1"));
  GuideService::Options options = GuideOptions();
  GuideService guide(directory.CurrentServerUrl(), directory.SessionId(), u"1", options);
  EXPECT_FALSE(guide.DayLoaded(0));
  EXPECT_FALSE(guide.DayEmpty(0));
  auto window = std::make_shared<testing::RecordingMessageTarget>();
  guide.SetWindow(window);
  // The panel's retry: a query that may fetch, then the query again after the message.
  std::vector<GuideListing> rows;
  EXPECT_EQ(guide.UpcomingProgrammes(rows, false), GuideService::kFetching);
  ASSERT_TRUE(window->WaitFor(1, std::chrono::seconds(30)));
  EXPECT_EQ(window->Messages()[0].wparam, 1u);
  EXPECT_EQ(guide.UpcomingProgrammes(rows, true), GuideService::kRows);
  EXPECT_FALSE(rows.empty());
}

// A fetch of a day that already holds channels (the on-demand thread's, here) stalls; queries of
// that day on the window's thread answer from what it holds while the fetch still waits.
TEST_F(DirectoryOpsim, QueriesAnswerWhileAFetchOfTheirDayStalls) {
  ChannelDirectory directory(u"1", nullptr, 1725, Servers({""}), Services());
  ASSERT_TRUE(directory.Loaded());
  GuideService::Options options = GuideOptions();
  options.http.stall_timeout_s = 30;  // only the service's stop ends the fetch
  options.http.total_timeout_ms = 30000;
  auto window = std::make_shared<testing::RecordingMessageTarget>();
  {
    GuideService guide(directory.CurrentServerUrl(), directory.SessionId(), u"1", options);
    ASSERT_TRUE(guide.DayLoaded(0));
    guide.SetWindow(window);
    ASSERT_TRUE(m_opsim.SetFault("tvitem", "stall"));
    guide.StartDayFetch(0, 1627);
    testing::WaitUntil([&] { return m_opsim.Requests("tvitem").size() >= 2; }, 10000);
    ASSERT_EQ(m_opsim.Requests("tvitem").size(), 2u);
    std::vector<GuideListing> rows;
    EXPECT_EQ(guide.UpcomingProgrammes(rows, true), GuideService::kRows);
    const int current = guide.CurrentProgrammes(rows, true);
    EXPECT_TRUE(current == GuideService::kRows || current == GuideService::kNothing) << current;
    EXPECT_EQ(guide.DayProgrammes(0, u"101", rows, true), GuideService::kRows);
    // The fetch has not ended (it would have posted its message): the answers did not wait for it.
    EXPECT_TRUE(window->Messages().empty());
  }
  EXPECT_TRUE(window->Messages().empty());
}

TEST_F(DirectoryOpsim, GuideTakesALaterSession) {
  GuideService::Options options;
  options.local_now = FixedNoon;
  options.background = false;
  GuideService guide(U16(m_opsim.HttpBase()), u"", u"1", options);
  EXPECT_FALSE(guide.DayLoaded(0));
  ChannelDirectory directory(u"1", nullptr, 1725, Servers({""}), Services());
  ASSERT_TRUE(directory.Loaded());
  guide.UpdateSession(directory.SessionId(), directory.CurrentServerUrl());
  EXPECT_TRUE(guide.FetchDay(0));
  EXPECT_TRUE(guide.DayLoaded(0));
  guide.UpdateSession(u"other", directory.CurrentServerUrl());  // a held session is kept
  EXPECT_TRUE(guide.FetchDay(1));
  EXPECT_TRUE(guide.DayLoaded(1));
  EXPECT_FALSE(guide.DayEmpty(1));
}

TEST_F(DirectoryOpsim, DestructionDuringAStalledReloadIsPrompt) {
  auto window = std::make_shared<testing::RecordingMessageTarget>();
  {
    auto services = Services();
    services.http.stall_timeout_s = 30;  // only the stop can end it soon
    ChannelDirectory directory(u"1", window, 1725, Servers({""}), services);
    ASSERT_TRUE(directory.Loaded());
    directory.ParseDirectory(u"");
    ASSERT_TRUE(m_opsim.SetFault("tv", "stall"));
    ASSERT_TRUE(directory.Reload());
    EXPECT_FALSE(directory.Reload());  // one at a time
    // Wait until the stalled request reached the stand-in, then destroy.
    testing::WaitUntil([&] { return m_opsim.Requests("tv").size() >= 2; }, 10000);
  }
  EXPECT_TRUE(window->Messages().empty());
}

// Where the user may send no echo (a ping_group_range that leaves the user out, no CAP_NET_RAW)
// the channels still load: the handshake tells whether the server is there.
TEST_F(DirectoryOpsim, ASystemThatForbidsEchoesStillLoadsTheChannels) {
  class ForbiddenPinger : public IcmpEchoSender {
   public:
    IcmpEchoResult Echo(const std::string&, std::string_view, int) override {
      IcmpEchoResult r;
      r.error = "Permission denied";
      r.not_permitted = true;
      return r;
    }
  };
  ChannelDirectory::Services services = Services();
  services.pinger = std::make_shared<ForbiddenPinger>();
  ChannelDirectory directory(u"1", nullptr, 1725, Servers({""}), services);
  EXPECT_TRUE(directory.Loaded());
  EXPECT_EQ(m_opsim.Requests("auth").size(), 1u);
}

TEST(RealEcho, LoopbackServerPassesTheCheck) {
  ChannelDirectory directory(u"1", nullptr, 1725, {});
  directory.SetCurrentServerUrl(u"http://127.0.0.1:1/");
  EXPECT_TRUE(CheckServer(directory));
  EXPECT_EQ(directory.ServerAddress(), u"127.0.0.1");
}

TEST(ServerClock, OffsetFromTheStandIn) {
  testing::OpsimOptions options;
  options.clock_skew_ms = -7'200'000;
  OpsimProcess opsim(options);
  ASSERT_TRUE(opsim.Started()) << opsim.Error();
  const auto offset = FetchServerClockOffset("127.0.0.1", static_cast<std::uint16_t>(opsim.StatsPort()));
  // Two hours behind; the margin only absorbs a slow exchange on a loaded machine.
  EXPECT_GE(offset, -7210);
  EXPECT_LE(offset, -7190);
  auto log = opsim.Requests("getTime");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");

  // A failing server gives 0: error page, garbage, closed without reply, a refused port.
  for (const char* mode : {"status:500", "garbage", "close"}) {
    ASSERT_TRUE(opsim.SetFault("getTime", mode));
    EXPECT_EQ(FetchServerClockOffset("127.0.0.1", static_cast<std::uint16_t>(opsim.StatsPort())), 0) << mode;
  }
  EXPECT_EQ(FetchServerClockOffset("localhost", 1), 0);
}

}  // namespace
}  // namespace zelq

// zelq-opsim as a client sees it, over loopback, through our own HTTP layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "common/opsim_process.h"
#include "directory/ack_rule.h"
#include "platform/http_client.h"

namespace zelq {
namespace {

using testing::OpsimProcess;

// Starts a simulator process, drives it through HttpFetch and compares what the client gets with
// what the server logged. Get and Between fetch replies and cut values out of them, and Login
// chains both into a session id that the directory and guide requests then carry. The fixtures
// build on one another: the basic one owns the process, the HLS one also skips when test streams
// are absent, and the parameterized ones run one body over a table of cases. Where a fault
// matters, it is set before the request it should hit, and the log is read after the reply.
HttpResponse Get(const std::string& url, long stall_s = 5) {
  HttpRequest request;
  request.url = url;
  request.connect_timeout_ms = 2000;
  // Tests that provoke a stall pass a smaller value, so they need not sit out the default five
  // seconds.
  request.stall_timeout_s = stall_s;
  return HttpFetch(request);
}

// Returns the text between the first `open` and the first `close`. In "<Uuid>ab</Uuid>" a is 0 and
// b is 8, so 8 - 0 - 6 = 2 characters are taken from offset 6. A missing marker, or a first
// `close` that precedes `open`, gives an empty string, which callers read as "no such value".
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  auto a = text.find(open);
  auto b = text.find(close);
  if (a == std::string::npos || b == std::string::npos || b < a) return {};
  return text.substr(a + open.size(), b - a - open.size());
}

class Opsim : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_opsim.Started()) << m_opsim.Error(); }

  // Yields an empty string when the reply holds no session id, so callers assert on the result
  // before using it. The login is itself logged under "auth", which matters to a test that counts
  // those requests.
  std::string Login() {
    auto reply = Get(m_opsim.HttpBase() + "opszelq/auth.action?type=1&ack=" + MakeAck(77));
    return Between(reply.body, "<Uuid>", "</Uuid>");
  }

  // GoogleTest builds a new fixture object for each test, so each test has its own process with an
  // empty request log and no faults left by another test. The exact log sizes expected below
  // depend on that.
  OpsimProcess m_opsim;
};

TEST_F(Opsim, PortLineNamesThreeDistinctLoopbackPorts) {
  EXPECT_GT(m_opsim.StatsPort(), 0);
  EXPECT_GT(m_opsim.UdpPort(), 0);
  EXPECT_NE(m_opsim.HttpPort(), m_opsim.StatsPort());
}

struct AuthCase {
  const char* name;
  std::string query;
  bool session;
};
// GoogleTest prints a parameter through this operator; without it a failure would show the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const AuthCase& c) { return out << c.name; }

class OpsimAuth : public Opsim, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(OpsimAuth, HandsOutSessionsOnlyForAGoodAck) {
  const auto& c = GetParam();
  auto reply = Get(m_opsim.HttpBase() + "opszelq/auth.action?" + c.query);
  // A refused login is still a completed transfer with status 200. The refusal shows only in the
  // body, so the checks below look at the id and the result element.
  ASSERT_TRUE(reply.Ok()) << reply.error_text;
  const auto uuid = Between(reply.body, "<Uuid>", "</Uuid>");
  EXPECT_EQ(!uuid.empty(), c.session) << reply.body;
  EXPECT_EQ(reply.body.find("<Result>1</Result>") != std::string::npos, c.session) << reply.body;
  auto log = m_opsim.Requests("auth");
  // Exactly one entry also shows that a refused login is not sent a second time.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].query, c.query);
  EXPECT_EQ(log[0].status, 200);
}

// Each bad query breaks one thing: another type, no ack, an ack without its first character, or an
// ack whose first 12 characters are replaced while its tail stays valid. The names become part of
// the test names, where GoogleTest wants letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Acks, OpsimAuth,
    ::testing::Values(AuthCase{"good", "type=1&ack=" + MakeAck(5), true},
                      AuthCase{"good_high", "type=1&ack=" + MakeAck(kAckRange - 1), true},
                      AuthCase{"wrong_type", "type=2&ack=" + MakeAck(5), false},
                      AuthCase{"no_ack", "type=1", false},
                      AuthCase{"short_ack", "type=1&ack=" + MakeAck(5).substr(1), false},
                      AuthCase{"wrong_marker", "type=1&ack=00000005" + std::string("9999") + MakeAck(5).substr(12), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Opsim, DirectoryAndGuideNeedASessionItHandedOut) {
  // One session id was never handed out and the other is empty. Both replies arrive normally, so
  // only the absence of directory and guide elements shows that access was denied.
  for (const char* path : {"opszelq/tv.action?type=1&uuid=nosuch", "opszelq/tvitem.action?type=1&uuid=&startdate=2026-01-01"}) {
    auto reply = Get(m_opsim.HttpBase() + path);
    ASSERT_TRUE(reply.Ok());
    EXPECT_EQ(reply.body.find("<channels>"), std::string::npos);
    EXPECT_EQ(reply.body.find("<tv "), std::string::npos);
  }
  const auto uuid = Login();
  // Stops here if the login failed; otherwise the requests below would go out with an empty id and
  // fail for a misleading reason.
  ASSERT_FALSE(uuid.empty());
  auto directory = Get(m_opsim.HttpBase() + "opszelq/tv.action?type=1&uuid=" + uuid);
  ASSERT_TRUE(directory.Ok());
  EXPECT_NE(directory.body.find("<channels>"), std::string::npos);
  // Stream addresses point back at this stand-in.
  EXPECT_NE(directory.body.find("<item>" + m_opsim.HttpBase() + "live/news.ts</item>"), std::string::npos);
  auto guide = Get(m_opsim.HttpBase() + "opszelq/tvitem.action?type=1&uuid=" + uuid +
                   "&startdate=2026-02-28&enddate=2026-02-28");
  ASSERT_TRUE(guide.Ok());
  EXPECT_NE(guide.body.find("<startdate>2026-02-28</startdate>"), std::string::npos);
  EXPECT_TRUE(std::regex_search(guide.body, std::regex("<starttime>[0-2][0-9]:[0-5][0-9]:[0-5][0-9]</starttime>")));
}

TEST_F(Opsim, ServesOnePathFamilyUnderAnyPrefix) {
  auto reply = Get(m_opsim.HttpBase() + "s2/opszelq/auth.action?type=1&ack=" + MakeAck(9));
  EXPECT_NE(reply.body.find("<Uuid>"), std::string::npos);
  auto log = m_opsim.Requests("auth");
  ASSERT_EQ(log.size(), 1u);
  // The endpoint name finds the request whatever the prefix, while the logged path keeps the
  // prefix as sent.
  EXPECT_EQ(log[0].path, "/s2/opszelq/auth.action");
}

TEST(OpsimClock, GetTimeCarriesTheSkew) {
  testing::OpsimOptions options;
  options.clock_skew_ms = -3'600'000;
  // The skew has to be in the options before the process starts, so this test creates its own
  // server instead of using the fixture.
  OpsimProcess opsim(options);
  ASSERT_TRUE(opsim.Started()) << opsim.Error();
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  auto reply = Get(opsim.StatsBase() + "getTime");
  ASSERT_TRUE(reply.Ok()) << reply.error_text;
  const long long server = std::stoll(reply.body);
  // An hour behind, give or take the time the exchange took.
  EXPECT_LT(server, before - 3'600'000 + 60'000);
  // The two bounds leave a minute either way: a server without the skew would be 3,600 s ahead of
  // the expected value and miss the upper bound by far.
  EXPECT_GT(server, before - 3'600'000 - 60'000);
}

struct FaultCase {
  // Serves as the test name and also as the prefix expected in the logged fault.
  const char* name;
  const char* mode;
  HttpError error;
  long status;      // when the transfer succeeded
  size_t body_size; // when the transfer succeeded; 0 = any
  // The server's view, which can differ from the client's: a truncated reply is logged as 200
  // although the client reports a failed transfer.
  int logged_status;
};
std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.name; }

class OpsimFault : public Opsim, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(OpsimFault, EachModeReachesTheClientAndTheLog) {
  const auto& c = GetParam();
  ASSERT_TRUE(m_opsim.SetFault("auth", c.mode));
  HttpRequest request;
  request.url = m_opsim.HttpBase() + "opszelq/auth.action?type=1&ack=" + MakeAck(1);
  // Ends the stall case after about a second. The delay case waits only 200 ms, so it must stay
  // below this limit to succeed.
  request.stall_timeout_s = 1;
  // Caps the body at 1,048,576 bytes. The huge case runs into this and ends as kTooLarge, while
  // the 333 garbage bytes fit easily.
  request.max_body_bytes = 1 << 20;
  auto reply = HttpFetch(request);
  EXPECT_EQ(reply.error, c.error) << HttpErrorName(reply.error) << " " << reply.error_text;
  // Ok() speaks of the transfer, not of the HTTP status: the 503 case has kNone as its error and
  // is checked in here.
  if (reply.Ok()) {
    EXPECT_EQ(reply.status, c.status);
    if (c.body_size) {
      EXPECT_EQ(reply.body.size(), c.body_size);
    }
  }
  auto log = m_opsim.Requests("auth");
  ASSERT_EQ(log.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test: "delay" accepts a
  // logged "delay:200".
  EXPECT_EQ(log[0].fault.rfind(c.name, 0), 0u) << log[0].fault;
  EXPECT_EQ(log[0].status, c.logged_status);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OpsimFault,
    ::testing::Values(FaultCase{"delay", "delay:200", HttpError::kNone, 200, 0, 200},
                      FaultCase{"stall", "stall", HttpError::kStalled, 0, 0, 0},
                      FaultCase{"close", "close", HttpError::kTransfer, 0, 0, 0},
                      FaultCase{"status", "status:503", HttpError::kNone, 503, 0, 503},
                      FaultCase{"garbage", "garbage:333", HttpError::kNone, 200, 333, 200},
                      FaultCase{"truncated", "truncated", HttpError::kTransfer, 0, 0, 200},
                      FaultCase{"huge", "huge", HttpError::kTooLarge, 0, 0, 200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Opsim, CountedFaultClearsItselfAndCommandLineFaultsApply) {
  // The "*1" limits the fault to one request: the first fetch fails and the second succeeds with
  // no ClearFaults between them.
  ASSERT_TRUE(m_opsim.SetFault("tv", "close*1"));
  EXPECT_FALSE(Get(m_opsim.HttpBase() + "opszelq/tv.action").Ok());
  EXPECT_TRUE(Get(m_opsim.HttpBase() + "opszelq/tv.action").Ok());
  // An unknown mode is refused when it is set.
  EXPECT_FALSE(m_opsim.SetFault("tv", "explode"));

  testing::OpsimOptions options;
  options.faults = {"getTime=status:500"};
  OpsimProcess faulty(options);
  ASSERT_TRUE(faulty.Started()) << faulty.Error();
  EXPECT_EQ(Get(faulty.StatsBase() + "getTime").status, 500);
}

TEST_F(Opsim, FilesStayInsideTheirFolder) {
  auto ok = Get(m_opsim.HttpBase() + "files/index.html");
  EXPECT_EQ(ok.status, 200);
  // %2e is a dot and %2f a slash, so the first two decode to a path one level above the served
  // folder. They must look just like a name that does not exist.
  for (const char* bad : {"files/%2e%2e/channels.tsv", "files/..%2fchannels.tsv", "files/nosuch", "nothing/here"}) {
    EXPECT_EQ(Get(m_opsim.HttpBase() + bad).status, 404) << bad;
  }
}

TEST_F(Opsim, LiveStreamIsPacedTransportStream) {
  const auto file = OpsimProcess::MediaFolder() / "news.ts";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "test streams not made (./run media)";
  HttpRequest request;
  request.url = m_opsim.HttpBase() + "live/news.ts";
  request.total_timeout_ms = 1500;
  auto reply = HttpFetch(request);
  // The stream never ends by itself; the client's time limit ends it.
  EXPECT_EQ(reply.error, HttpError::kTimeout);
  // The reply keeps the body received before the time limit. At least 18,800 bytes, or 100
  // packets, must be there before the second packet's sync byte at offset 188 is read.
  ASSERT_GE(reply.body.size(), 188u * 100);
  EXPECT_EQ(reply.body[0], 0x47);
  EXPECT_EQ(reply.body[188], 0x47);
  // Paced: far less than the ten-second file went out in a second and a half.
  EXPECT_LT(reply.body.size(), std::filesystem::file_size(file));
  EXPECT_EQ(Get(m_opsim.HttpBase() + "live/nosuch.ts").status, 404);
  EXPECT_EQ(Get(m_opsim.HttpBase() + "live/..%2fnews.ts").status, 404);
}

// The media sequence number of a live playlist, -1 when there is none.
long long MediaSequence(const std::string& playlist) {
  // Static, so the expression is compiled once even though the polling loop below calls this
  // repeatedly.
  static const std::regex kSequence("#EXT-X-MEDIA-SEQUENCE:([0-9]+)");
  std::smatch match;
  return std::regex_search(playlist, match, kSequence) ? std::stoll(match[1]) : -1;
}

// The segment addresses of a playlist, in order.
std::vector<std::string> SegmentUris(const std::string& playlist) {
  std::vector<std::string> uris;
  std::istringstream in(playlist);
  std::string line;
  while (std::getline(in, line)) {
    // Playlist tags and comments begin with '#', so what remains of the non-empty lines are
    // addresses.
    if (!line.empty() && line[0] != '#') uris.push_back(line);
  }
  return uris;
}

class OpsimHls : public Opsim {
 protected:
  void SetUp() override {
    // The server must be up before the media check. A skip raised in SetUp keeps the test body
    // from running, in derived fixtures too.
    Opsim::SetUp();
    if (!std::filesystem::exists(OpsimProcess::MediaFolder() / "news.hls/list.csv")) {
      GTEST_SKIP() << "test streams not made (./run media)";
    }
  }
};

TEST_F(OpsimHls, LivePlaylistMovesOnWithTimeAndItsSegmentsAreTransportStream) {
  const auto first = Get(m_opsim.HttpBase() + "live/news.m3u8");
  ASSERT_EQ(first.status, 200) << first.error_text;
  EXPECT_TRUE(first.body.starts_with("#EXTM3U\n")) << first.body;
  EXPECT_EQ(first.body.find("#EXT-X-ENDLIST"), std::string::npos);
  const long long sequence = MediaSequence(first.body);
  ASSERT_GE(sequence, 0) << first.body;
  const auto uris = SegmentUris(first.body);
  ASSERT_FALSE(uris.empty());
  // Relative addresses beside the playlist, numbered from the media sequence on.
  for (size_t i = 0; i < uris.size(); ++i) {
    // With a media sequence of 500, the third address must be "news/502.ts".
    EXPECT_EQ(uris[i], "news/" + std::to_string(sequence + static_cast<long long>(i)) + ".ts");
  }
  // The two ends of the window: the oldest segment must still be served and the newest must
  // already be available.
  for (const auto& uri : {uris.front(), uris.back()}) {
    const auto segment = Get(m_opsim.HttpBase() + "live/" + uri);
    ASSERT_EQ(segment.status, 200) << uri;
    ASSERT_GE(segment.body.size(), 188u * 10) << uri;
    EXPECT_EQ(segment.body.size() % 188, 0u) << uri;
    EXPECT_EQ(segment.body[0], 0x47) << uri;
  }
  // Not yet published: a live head end has nothing from the future.
  const std::string future = "live/news/" + std::to_string(sequence + 1000) + ".ts";
  // At about a second per segment, 1000 further on is far beyond anything the test's run time
  // could reach.
  EXPECT_EQ(Get(m_opsim.HttpBase() + future).status, 404);

  // The window moves on with wall time (each segment is about a second).
  long long later = sequence;
  // Polls about every 100 ms, for roughly ten seconds plus request time, and stops at the first
  // advance. A failed fetch gives -1 and simply leads to another try.
  for (int i = 0; i < 100 && later <= sequence; ++i) {
    usleep(100'000);
    later = MediaSequence(Get(m_opsim.HttpBase() + "live/news.m3u8").body);
  }
  EXPECT_GT(later, sequence);
}

TEST_F(OpsimHls, UnknownOrUnsafeNamesAreNotFound) {
  // Covers unknown streams, an encoded slash, and segment numbers that are negative, not numeric
  // or too large for 64 bits. The last entry is the folder's name on disk, which is not a public
  // address.
  for (const char* bad : {"live/nosuch.m3u8", "live/nosuch/0.ts", "live/..%2fnews.m3u8", "live/news/-1.ts",
                          "live/news/x.ts", "live/news/99999999999999999999.ts", "live/.hls.m3u8",
                          "live/news.hls/000.ts"}) {
    EXPECT_EQ(Get(m_opsim.HttpBase() + bad).status, 404) << bad;
  }
}

struct HlsFaultCase {
  const char* name;
  // A plain name such as "live" hits both playlist and segments; a full path such as
  // "/live/news.m3u8" hits that address alone.
  const char* endpoint;  // fault set on this endpoint, then one playlist and one segment request
  const char* mode;
  long playlist_status;  // 0: no reply at all
  long segment_status;
};
std::ostream& operator<<(std::ostream& out, const HlsFaultCase& c) { return out << c.name; }

class OpsimHlsFaults : public OpsimHls, public ::testing::WithParamInterface<HlsFaultCase> {};

TEST_P(OpsimHlsFaults, LiveFaultsReachPlaylistAndSegments) {
  const auto& c = GetParam();
  const auto playlist = Get(m_opsim.HttpBase() + "live/news.m3u8");
  ASSERT_EQ(playlist.status, 200);
  // Taken before the fault is set, because a faulted playlist could no longer supply a segment
  // address.
  const std::string segment = m_opsim.HttpBase() + "live/" + SegmentUris(playlist.body).front();
  ASSERT_TRUE(m_opsim.SetFault(c.endpoint, c.mode));
  // The one-second stall limit keeps the stall case short, yet leaves room for the 50 ms delay
  // case to answer.
  EXPECT_EQ(Get(m_opsim.HttpBase() + "live/news.m3u8", 1).status, c.playlist_status);
  EXPECT_EQ(Get(segment, 1).status, c.segment_status);
  ASSERT_TRUE(m_opsim.ClearFaults());
  // The same process must serve normally again once its faults are cleared.
  EXPECT_EQ(Get(m_opsim.HttpBase() + "live/news.m3u8").status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OpsimHlsFaults,
    ::testing::Values(HlsFaultCase{"status_both", "live", "status:503", 503, 503},
                      HlsFaultCase{"status_playlist_only", "/live/news.m3u8", "status:404", 404, 200},
                      HlsFaultCase{"close", "live", "close", 0, 0},
                      HlsFaultCase{"stall", "live", "stall", 0, 0},
                      HlsFaultCase{"delay", "live", "delay:50", 200, 200}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelq

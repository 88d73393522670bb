// The endless-body HTTP reader against zelq-opsim (loopback only): what arrives, how failures
// are told apart, that a full buffer holds the server back without losing a byte, and that
// Cancel ends a read that waits on a silent server.
#include "platform/http_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "common/opsim_process.h"
#include "common/refusing_port.h"
#include "common/temp_folder.h"

namespace zelq {
namespace {

using testing::OpsimProcess;

// Reads until `want` bytes arrived or the stream ended; what was read and the last Read result.
std::pair<std::string, std::int64_t> ReadUpTo(HttpStream& stream, std::size_t want) {
  std::string data;
  char buffer[16384];
  std::int64_t n = 0;
  while (data.size() < want) {
    n = stream.Read(buffer, std::min(sizeof buffer, want - data.size()));
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return {data, n};
}

class HttpStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_opsim = std::make_unique<OpsimProcess>(); }
  static void TearDownTestSuite() { s_opsim.reset(); }
  void SetUp() override {
    ASSERT_TRUE(s_opsim->Started()) << s_opsim->Error();
    s_opsim->ClearFaults();
  }
  static HttpStreamRequest Request(const std::string& url) {
    HttpStreamRequest request;
    request.url = url;
    request.proxy = HttpProxy::kDirect;
    return request;
  }
  static std::unique_ptr<OpsimProcess> s_opsim;
};
std::unique_ptr<OpsimProcess> HttpStreamTest::s_opsim;

TEST_F(HttpStreamTest, ALiveChannelArrivesAsWholeTransportPackets) {
  if (!std::filesystem::exists(OpsimProcess::MediaFolder() / "news.ts")) GTEST_SKIP() << "test streams not made";
  HttpStream stream(Request(s_opsim->HttpBase() + "live/news.ts"));
  const auto [data, last] = ReadUpTo(stream, 188 * 400);
  ASSERT_EQ(data.size(), 188u * 400) << stream.Result().error_text;
  for (std::size_t at = 0; at < data.size(); at += 188) ASSERT_EQ(data[at], 0x47) << "at " << at;
  const HttpStreamResult result = stream.Result();
  EXPECT_FALSE(result.finished);
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.content_type, "video/mp2t");
}

TEST_F(HttpStreamTest, AFiniteBodyEndsWithZero) {
  HttpStream stream(Request(s_opsim->StatsBase() + "getTime"));
  const auto [data, last] = ReadUpTo(stream, 1 << 20);
  EXPECT_EQ(last, 0);
  EXPECT_FALSE(data.empty());
  const HttpStreamResult result = stream.Result();
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(result.error, HttpError::kNone);
  EXPECT_EQ(result.received, data.size());
}

TEST_F(HttpStreamTest, FailuresAreToldApartAndDeliverNoBody) {
  struct Case {
    const char* name;
    const char* fault;  // on "live", or nullptr
    bool refused_port;
    HttpError error;
    long status;
  };
  const Case cases[] = {
      {"error status", "status:404", false, HttpError::kTransfer, 404},
      {"server error", "status:503", false, HttpError::kTransfer, 503},
      {"closed without reply", "close", false, HttpError::kTransfer, 0},
      {"nobody listening", nullptr, true, HttpError::kConnect, 0},
  };
  testing::RefusingPort refusing;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_opsim->ClearFaults();
    if (c.fault != nullptr) {
      ASSERT_TRUE(s_opsim->SetFault("live", c.fault));
    }
    const std::string url = c.refused_port ? "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/live/news.ts"
                                           : s_opsim->HttpBase() + "live/news.ts";
    HttpStream stream(Request(url));
    char buffer[4096];
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), -1);
    const HttpStreamResult result = stream.Result();
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.error, c.error) << result.error_text;
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.received, 0u);
  }
}

TEST_F(HttpStreamTest, AFullBufferHoldsTheServerBackAndLosesNothing) {
  // An endless body of one repeated line, read slowly through the smallest buffer.
  ASSERT_TRUE(s_opsim->SetFault("live", "huge:67108864"));
  const std::string line = "<pad>0123456789abcdef0123456789abcdef0123456789</pad>\n";
  HttpStreamRequest request = Request(s_opsim->HttpBase() + "live/news.ts");
  request.buffer_bytes = 0;  // the smallest the reader allows
  HttpStream stream(request);
  char first[1];
  ASSERT_EQ(stream.Read(first, 1), 1);
  // The server could send 64 MiB in this time; the reader must not take more than its buffer.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::uint64_t held = stream.Result().received;
  EXPECT_LE(held, std::uint64_t{1} << 20);

  const auto [data, last] = ReadUpTo(stream, std::size_t{8} << 20);
  ASSERT_EQ(data.size(), std::size_t{8} << 20) << stream.Result().error_text;
  EXPECT_EQ(first[0], line[0]);
  for (std::size_t i = 0; i < data.size(); ++i) {
    ASSERT_EQ(data[i], line[(i + 1) % line.size()]) << "byte " << i + 1;
  }
  EXPECT_GT(stream.Result().received, held);
}

TEST_F(HttpStreamTest, CancelEndsAReadThatWaitsOnASilentServer) {
  ASSERT_TRUE(s_opsim->SetFault("live", "stall"));
  auto stream = std::make_unique<HttpStream>(Request(s_opsim->HttpBase() + "live/news.ts"));
  auto reading = std::async(std::launch::async, [&] {
    char buffer[4096];
    return stream->Read(buffer, sizeof buffer);
  });
  // The read waits: the server accepted and says nothing.
  EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  stream->Cancel();
  EXPECT_EQ(reading.get(), -1);
  EXPECT_EQ(stream->Result().error, HttpError::kCancelled);
  // Later reads fail at once too, and the destructor does not wait for the server.
  char buffer[16];
  EXPECT_EQ(stream->Read(buffer, sizeof buffer), -1);
  stream.reset();
}

// A frozen server (accepts, says nothing) and one that trickles its reply head: either way the
// open fails once the connect time has passed, long before the stall guard would notice.
TEST_F(HttpStreamTest, NoReplyHeadWithinTheConnectTimeFailsTheOpen) {
  for (const char* fault : {"stall", "trickle_head:100"}) {
    SCOPED_TRACE(fault);
    ASSERT_TRUE(s_opsim->SetFault("live", fault));
    HttpStreamRequest request = Request(s_opsim->HttpBase() + "live/news.ts");
    request.connect_timeout_ms = 800;
    request.stall_timeout_s = 30;
    HttpStream stream(request);
    auto reading = std::async(std::launch::async, [&] {
      char buffer[4096];
      return stream.Read(buffer, sizeof buffer);
    });
    // Only notices a hang; the open's own limit is far shorter.
    if (reading.wait_for(std::chrono::seconds(15)) != std::future_status::ready) stream.Cancel();
    EXPECT_EQ(reading.get(), -1);
    const HttpStreamResult result = stream.Result();
    EXPECT_EQ(result.error, HttpError::kConnect) << result.error_text;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.received, 0u);
  }
}

TEST_F(HttpStreamTest, DestroyingAStreamThatIsStillConnectingReturns) {
  ASSERT_TRUE(s_opsim->SetFault("live", "stall"));
  for (int i = 0; i < 5; ++i) HttpStream stream(Request(s_opsim->HttpBase() + "live/news.ts"));
}

// ---- live HLS: the playlist's segments as one stream ------------------------------------------

std::int64_t SegmentNumber(const std::string& path, const std::string& folder) {
  if (!path.starts_with(folder) || !path.ends_with(".ts")) return -1;
  return std::stoll(path.substr(folder.size(), path.size() - folder.size() - 3));
}

TEST_F(HttpStreamTest, ALiveHlsPlaylistArrivesAsItsSegmentsInOrder) {
  if (!std::filesystem::exists(OpsimProcess::MediaFolder() / "news.hls/list.csv")) GTEST_SKIP() << "test streams not made";
  const std::size_t before = s_opsim->Requests("live").size();
  HttpStreamRequest request = Request(s_opsim->HttpBase() + "live/news.m3u8");
  request.hls = true;
  HttpStream stream(request);
  const auto [data, last] = ReadUpTo(stream, 188 * 2000);  // about three segments
  ASSERT_EQ(data.size(), 188u * 2000) << stream.Result().error_text;
  for (std::size_t at = 0; at < data.size(); at += 188) ASSERT_EQ(data[at], 0x47) << "at " << at;
  const HttpStreamResult result = stream.Result();
  EXPECT_FALSE(result.finished);
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.content_type, "application/vnd.apple.mpegurl");
  stream.Cancel();

  const auto requests = s_opsim->Requests("live");
  ASSERT_GE(requests.size(), before + 3);
  EXPECT_EQ(requests[before].path, "/live/news.m3u8");
  std::int64_t previous = -1;
  for (std::size_t i = before; i < requests.size(); ++i) {
    const std::int64_t number = SegmentNumber(requests[i].path, "/live/news/");
    if (number < 0) continue;
    EXPECT_EQ(requests[i].status, 200) << requests[i].path;
    if (previous >= 0) {
      EXPECT_EQ(number, previous + 1) << requests[i].path;
    }
    previous = number;
  }
  EXPECT_GE(previous, 0);
}

// Playlists of a stand-in of the test's own, segments copied from the test streams.
class HlsReaderTest : public HttpStreamTest {
 protected:
  void SetUp() override {
    HttpStreamTest::SetUp();
    m_segments = OpsimProcess::MediaFolder() / "news.hls";
    if (!std::filesystem::exists(m_segments / "002.ts")) GTEST_SKIP() << "test streams not made";
    std::filesystem::create_directories(m_folder.Path() / "data/files/sub");
    for (const char* name : {"000.ts", "001.ts", "002.ts"}) {
      std::filesystem::copy_file(m_segments / name, m_folder.Path() / "data/files/sub" / name);
    }
  }
  void WritePlaylist(const std::string& name, const std::string& text) {
    std::ofstream(m_folder.Path() / "data/files" / name) << text;
  }
  std::uintmax_t SegmentBytes(std::size_t count) const {
    std::uintmax_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
      total += std::filesystem::file_size(m_segments / ("00" + std::to_string(i) + ".ts")) / 188 * 188;
    }
    return total;
  }
  testing::TempFolder m_folder;
  std::filesystem::path m_segments;
};

TEST_F(HlsReaderTest, PlaylistsItFollowsAndThoseItLeavesEndAsTheySay) {
  const std::string three = "#EXTINF:1.0,\nsub/000.ts\n#EXTINF:1.0,\nsub/001.ts\n#EXTINF:1.0,\nsub/002.ts\n";
  struct Case {
    const char* name;
    std::string playlist;
    bool ends;           // the stream ends by itself (else it waits for more segments)
    HttpError error;     // once ended or cancelled
    std::size_t segments;  // whole segments delivered
  };
  const Case cases[] = {
      {"ended list", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n" + three + "#EXT-X-ENDLIST\n", true, HttpError::kNone, 3},
      {"live list that stops growing", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n" + three, false, HttpError::kCancelled, 3},
      {"segment address from the root", "#EXTM3U\n#EXTINF:1,\n/files/sub/000.ts\n#EXT-X-ENDLIST\n", true,
       HttpError::kNone, 1},
      {"master playlist", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\nsub/000.m3u8\n", true, HttpError::kTransfer, 0},
      {"segments behind a key", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n" + three, true, HttpError::kTransfer,
       0},
      {"segments that are gone",
       "#EXTM3U\n#EXTINF:1,\nsub/gone1.ts\n#EXTINF:1,\nsub/gone2.ts\n#EXTINF:1,\nsub/gone3.ts\n", true,
       HttpError::kConnect, 0},
      {"not a playlist", "<html></html>\n", true, HttpError::kTransfer, 0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) WritePlaylist("list" + std::to_string(i) + ".m3u8", cases[i].playlist);
  testing::OpsimOptions options;
  options.data_folder = m_folder.Path() / "data";
  OpsimProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Error();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    HttpStreamRequest request = Request(server.HttpBase() + "files/list" + std::to_string(i) + ".m3u8");
    request.hls = true;
    auto stream = std::make_unique<HttpStream>(request);
    const std::size_t expected = SegmentBytes(c.segments);
    auto [data, last] = ReadUpTo(*stream, expected);
    EXPECT_EQ(data.size(), expected) << stream->Result().error_text;
    if (c.ends) {
      char more[188];
      EXPECT_EQ(stream->Read(more, sizeof more), c.error == HttpError::kNone ? 0 : -1);
    } else {
      // Nothing more will come: the read waits for the next playlist, and a cancel ends it.
      auto reading = std::async(std::launch::async, [&] {
        char buffer[4096];
        return stream->Read(buffer, sizeof buffer);
      });
      EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
      stream->Cancel();
      EXPECT_EQ(reading.get(), -1);
    }
    const HttpStreamResult result = stream->Result();
    EXPECT_EQ(result.error, c.error) << result.error_text;
    // What the reader did not follow still says it was a playlist: the player leaves it to the engine.
    if (c.error == HttpError::kTransfer && c.playlist.starts_with("#EXTM3U")) {
      EXPECT_EQ(result.content_type, "application/vnd.apple.mpegurl");
    }
    stream.reset();  // returns without waiting for the next playlist
  }
}

// A packager that restarts numbers its segments from the start again: the reader follows.
TEST_F(HlsReaderTest, ALiveListWhoseNumbersStartAgainIsFollowed) {
  const std::string three = "#EXTINF:1.0,\nsub/000.ts\n#EXTINF:1.0,\nsub/001.ts\n#EXTINF:1.0,\nsub/002.ts\n";
  WritePlaylist("live.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:500\n" + three);
  testing::OpsimOptions options;
  options.data_folder = m_folder.Path() / "data";
  OpsimProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Error();
  HttpStreamRequest request = Request(server.HttpBase() + "files/live.m3u8");
  request.hls = true;
  HttpStream stream(request);
  const std::size_t pass = SegmentBytes(3);
  ASSERT_EQ(ReadUpTo(stream, pass).first.size(), pass) << stream.Result().error_text;
  WritePlaylist("live.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n" + three);
  auto reading = std::async(std::launch::async, [&] { return ReadUpTo(stream, pass).first.size(); });
  // Only notices a hang: the next playlist is due within a second.
  if (reading.wait_for(std::chrono::seconds(15)) != std::future_status::ready) stream.Cancel();
  EXPECT_EQ(reading.get(), pass) << stream.Result().error_text;
}

}  // namespace
}  // namespace zelq

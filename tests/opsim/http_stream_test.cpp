// The endless-body HTTP reader against zelq-opsim (loopback only): what arrives, how failures
// are told apart, that a full buffer holds the server back without losing a byte, and that
// Cancel ends a read that waits on a silent server.
#include "platform/http_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "common/opsim_process.h"
#include "common/refusing_port.h"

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

}  // namespace
}  // namespace zelq

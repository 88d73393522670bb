// The engine's stream callbacks called in every order the engine may use: cancel before close,
// cancel after close, cancel twice, cancel from another thread while close runs. Streams are
// real HTTP streams on zelq-opsim (loopback) that never answer, so a read waits until cancelled.
// A use of a closed stream is a crash under AddressSanitizer.
#include "player/live_stream_cookie.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "common/opsim_process.h"

namespace zelq {
namespace {

using testing::OpsimProcess;

class LiveStreamCookieTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_opsim = std::make_unique<OpsimProcess>(); }
  static void TearDownTestSuite() { s_opsim.reset(); }
  void SetUp() override {
    ASSERT_TRUE(s_opsim->Started()) << s_opsim->Error();
    ASSERT_TRUE(s_opsim->SetFault("live", "stall"));
    m_open_before = live_stream_cookie::OpenCount();
  }
  void TearDown() override { EXPECT_EQ(live_stream_cookie::OpenCount(), m_open_before); }

  // A stream on a server that accepts and never answers.
  static std::shared_ptr<HttpStream> SilentStream() {
    HttpStreamRequest request;
    request.url = s_opsim->HttpBase() + "live/news.ts";
    request.proxy = HttpProxy::kDirect;
    return std::make_shared<HttpStream>(request);
  }

  static std::unique_ptr<OpsimProcess> s_opsim;
  std::size_t m_open_before = 0;
};
std::unique_ptr<OpsimProcess> LiveStreamCookieTest::s_opsim;

enum class Call { kCancel, kClose, kRead };

TEST_F(LiveStreamCookieTest, AnyOrderOfCancelAndCloseIsSafe) {
  struct Case {
    const char* label;
    std::vector<Call> calls;
  };
  const Case cases[] = {
      {"cancel before close", {Call::kCancel, Call::kClose}},
      {"cancel after close", {Call::kClose, Call::kCancel}},
      {"two cancels after close", {Call::kClose, Call::kCancel, Call::kCancel}},
      {"two cancels, then close", {Call::kCancel, Call::kCancel, Call::kClose}},
      {"read after close", {Call::kClose, Call::kRead, Call::kCancel}},
      {"close twice", {Call::kClose, Call::kClose, Call::kCancel}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::shared_ptr<HttpStream> stream = SilentStream();
    const std::weak_ptr<HttpStream> watch = stream;
    void* cookie = live_stream_cookie::Adopt(std::move(stream));
    EXPECT_EQ(live_stream_cookie::OpenCount(), m_open_before + 1);
    bool closed = false;
    for (const Call call : c.calls) {
      switch (call) {
        case Call::kCancel:
          live_stream_cookie::Cancel(cookie);
          // Cancelled, and still held until the engine closes it.
          EXPECT_EQ(watch.expired(), closed);
          if (const auto held = watch.lock()) {
            EXPECT_EQ(held->Result().error, HttpError::kCancelled);
          }
          break;
        case Call::kClose:
          live_stream_cookie::Close(cookie);
          closed = true;
          // The table held the only reference: the stream is cancelled and gone.
          EXPECT_TRUE(watch.expired());
          break;
        case Call::kRead: {
          char buffer[64];
          EXPECT_EQ(live_stream_cookie::Read(cookie, buffer, sizeof buffer), -1);
          break;
        }
      }
    }
    EXPECT_EQ(live_stream_cookie::OpenCount(), m_open_before);
  }
}

TEST_F(LiveStreamCookieTest, CancelFromAnotherThreadEndsAWaitingRead) {
  auto stream = SilentStream();
  const auto keep = stream;  // as the protocol's current load does
  void* cookie = live_stream_cookie::Adopt(std::move(stream));
  auto reading = std::async(std::launch::async, [cookie] {
    char buffer[4096];
    return live_stream_cookie::Read(cookie, buffer, sizeof buffer);
  });
  EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  live_stream_cookie::Cancel(cookie);
  EXPECT_EQ(reading.get(), -1);
  live_stream_cookie::Close(cookie);
  live_stream_cookie::Cancel(cookie);
  EXPECT_EQ(keep->Result().error, HttpError::kCancelled);
}

// The engine's own pattern at a channel change: the demuxer thread closes while the core thread
// cancels the same stream once or twice. Repeated so that the calls overlap in every way.
TEST_F(LiveStreamCookieTest, CancelsConcurrentWithCloseAreSafe) {
  for (int round = 0; round < 200; ++round) {
    void* cookie = live_stream_cookie::Adopt(SilentStream());
    std::latch start(2);
    std::thread core([&] {
      start.arrive_and_wait();
      live_stream_cookie::Cancel(cookie);
      live_stream_cookie::Cancel(cookie);
    });
    start.arrive_and_wait();
    live_stream_cookie::Close(cookie);
    core.join();
  }
}

}  // namespace
}  // namespace zelq

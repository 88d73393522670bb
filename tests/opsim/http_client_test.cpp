// Our HTTP layer against zelq-opsim and against ports nobody listens on (loopback only).
#include "platform/http_client.h"

#include <gtest/gtest.h>


#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "common/opsim_process.h"
#include "common/refusing_port.h"
#include "common/wait_until.h"

// The system resolver's test double: names under "hang.zelq.test" do not answer until the test
// releases them (or 20 s pass), every other name goes to the real resolver. Defined in the test
// program, it takes the place of the C library's getaddrinfo for libcurl's resolver thread too.
namespace {
std::mutex g_hang_mutex;
std::condition_variable g_hang_changed;
int g_hanging = 0;
bool g_hang_released = false;
}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node == nullptr || std::strstr(node, "hang.zelq.test") == nullptr) return real(node, service, hints, res);
  std::unique_lock lock(g_hang_mutex);
  ++g_hanging;
  g_hang_changed.notify_all();
  g_hang_changed.wait_for(lock, std::chrono::seconds(20), [] { return g_hang_released; });
  --g_hanging;
  g_hang_changed.notify_all();
  return EAI_NONAME;
}

namespace zelq {
namespace {

using Clock = std::chrono::steady_clock;

// Holds names under "hang.zelq.test" unresolved for the object's life, then lets them fail and
// waits for the resolver threads to leave the double.
class HangingNames {
 public:
  HangingNames() {
    std::lock_guard lock(g_hang_mutex);
    g_hang_released = false;
  }
  ~HangingNames() {
    std::unique_lock lock(g_hang_mutex);
    g_hang_released = true;
    g_hang_changed.notify_all();
    g_hang_changed.wait_for(lock, std::chrono::seconds(20), [] { return g_hanging == 0; });
  }
  bool WaitUntilResolving() {
    std::unique_lock lock(g_hang_mutex);
    return g_hang_changed.wait_for(lock, std::chrono::seconds(20), [] { return g_hanging > 0; });
  }
};

using testing::OpsimProcess;

class HttpLayer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_opsim.Started()) << m_opsim.Error(); }
  OpsimProcess m_opsim;
};

TEST_F(HttpLayer, GetAndPostReachTheServer) {
  HttpRequest get;
  get.url = m_opsim.StatsBase() + "getTime";
  auto reply = HttpFetch(get);
  ASSERT_TRUE(reply.Ok()) << reply.error_text;
  EXPECT_EQ(reply.status, 200);
  EXPECT_GT(std::atoll(reply.body.c_str()), 0);

  HttpRequest post;
  post.url = m_opsim.StatsBase() + "collected";
  post.method = "POST";
  post.body = "a=1&b=2";
  post.headers = {"Content-Type: application/x-www-form-urlencoded"};
  reply = HttpFetch(post);
  ASSERT_TRUE(reply.Ok()) << reply.error_text;
  // The collector's own lines for the records it decoded are not requests.
  std::vector<testing::OpsimLogEntry> log;
  for (auto& e : m_opsim.ReadLog()) {
    if (e.method != "RECORD") log.push_back(std::move(e));
  }
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].body, "a=1&b=2");
}

TEST(HttpLayerErrors, RefusedConnectionsAreRetriedAsAsked) {
  testing::RefusingPort refusing;
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/";
  request.connect_timeout_ms = 2000;
  request.connect_attempts = 3;
  auto reply = HttpFetch(request);
  EXPECT_EQ(reply.error, HttpError::kConnect) << reply.error_text;
  EXPECT_EQ(reply.attempts, 3);
  request.connect_attempts = 0;  // taken as one
  EXPECT_EQ(HttpFetch(request).attempts, 1);
}

TEST(HttpLayerErrors, OnlyHttpAndHttpsAreSpoken) {
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/", "", "http://"}) {
    HttpRequest request;
    request.url = url;
    auto reply = HttpFetch(request);
    EXPECT_FALSE(reply.Ok()) << url;
    EXPECT_TRUE(reply.body.empty()) << url;
  }
}

// A cancel wakes the transfer: it does not wait for libcurl's next look at the transfer (about
// once a second while a server says nothing), so an owner's join is prompt. Several rounds: a
// cancel may by chance fall just before such a look.
TEST_F(HttpLayer, CancelEndsAStalledTransferAtOnce) {
  ASSERT_TRUE(m_opsim.SetFault("auth", "stall"));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    CancelSignal cancel;
    const std::size_t seen = m_opsim.Requests("auth").size();
    Clock::time_point cancelled_at;
    std::thread stopper([&] {
      testing::WaitUntil([&] { return m_opsim.Requests("auth").size() > seen; }, 10000);
      cancelled_at = Clock::now();
      cancel.Cancel();
    });
    HttpRequest request;
    request.url = m_opsim.HttpBase() + "opszelq/auth.action";
    request.stall_timeout_s = 60;
    auto reply = HttpFetch(request, &cancel);
    const auto returned_at = Clock::now();
    stopper.join();
    EXPECT_EQ(reply.error, HttpError::kCancelled) << reply.error_text;
    EXPECT_LT(returned_at - cancelled_at, std::chrono::milliseconds(250));
  }
}

// A signal given before the call: no request goes out.
TEST_F(HttpLayer, CancelGivenBeforeSendsNothing) {
  CancelSignal cancel;
  cancel.Cancel();
  HttpRequest request;
  request.url = m_opsim.HttpBase() + "opszelq/auth.action";
  EXPECT_EQ(HttpFetch(request, &cancel).error, HttpError::kCancelled);
  EXPECT_TRUE(m_opsim.Requests("auth").empty());
}

TEST(HttpLayerCancel, CancelDuringNameResolutionDoesNotWaitForTheResolver) {
  HangingNames hanging;
  CancelSignal cancel;
  std::thread stopper([&] {
    hanging.WaitUntilResolving();
    cancel.Cancel();
  });
  HttpRequest request;
  request.url = "http://hang.zelq.test:9/";
  request.proxy = HttpProxy::kDirect;
  const auto start = Clock::now();
  auto reply = HttpFetch(request, &cancel);
  const auto took = Clock::now() - start;
  stopper.join();
  EXPECT_EQ(reply.error, HttpError::kCancelled) << reply.error_text;
  // The resolver holds the name for 20 s; only a fetch that abandons it returns this soon.
  EXPECT_LT(took, std::chrono::seconds(5));
}

// A server that sends a byte now and then keeps the stall guard quiet; the overall limit ends
// the request all the same.
TEST_F(HttpLayer, TricklingServerEndsAtTheOverallLimit) {
  ASSERT_TRUE(m_opsim.SetFault("auth", "trickle:100"));
  CancelSignal cancel;
  HttpRequest request;
  request.url = m_opsim.HttpBase() + "opszelq/auth.action";
  request.stall_timeout_s = 1;
  request.total_timeout_ms = 1500;
  auto pending = std::async(std::launch::async, [&] { return HttpFetch(request, &cancel); });
  if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) cancel.Cancel();
  const auto reply = pending.get();
  EXPECT_EQ(reply.error, HttpError::kTimeout) << reply.error_text;
}

TEST_F(HttpLayer, LoopbackNeverGoesThroughTheEnvironmentsProxy) {
  // A proxy that does not exist: were it used, the request would fail.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  HttpRequest request;
  request.url = m_opsim.StatsBase() + "getTime";
  auto system = HttpFetch(request);
  request.proxy = HttpProxy::kDirect;
  auto direct = HttpFetch(request);
  unsetenv("http_proxy");
  EXPECT_TRUE(system.Ok()) << system.error_text;
  EXPECT_TRUE(direct.Ok()) << direct.error_text;
}

}  // namespace
}  // namespace zelq

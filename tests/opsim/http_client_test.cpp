// Our HTTP layer against zelq-opsim and against ports nobody listens on (loopback only).
#include "platform/http_client.h"

#include <gtest/gtest.h>


#include <cstdlib>
#include <thread>

#include "common/opsim_process.h"
#include "common/refusing_port.h"

namespace zelq {
namespace {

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

TEST_F(HttpLayer, CancelStopsAStalledTransfer) {
  ASSERT_TRUE(m_opsim.SetFault("auth", "stall"));
  std::atomic<bool> cancel{false};
  std::thread stopper([&] {
    for (int i = 0; i < 400 && m_opsim.Requests("auth").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    cancel.store(true);
  });
  HttpRequest request;
  request.url = m_opsim.HttpBase() + "opszelq/auth.action";
  request.stall_timeout_s = 60;
  auto reply = HttpFetch(request, &cancel);
  stopper.join();
  EXPECT_EQ(reply.error, HttpError::kCancelled) << reply.error_text;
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

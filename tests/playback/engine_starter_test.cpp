#include "playback/engine_starter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace zelq {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A start operation that fails a set number of times and records when it was called.
class FakeEngine {
 public:
  explicit FakeEngine(int failures) : m_failures(failures) {}

  EngineStarter::StartOperation Operation() {
    return [this](const std::u16string& text) {
      std::lock_guard lock(m_mutex);
      m_texts.push_back(text);
      m_times.push_back(Clock::now());
      m_called.notify_all();
      return static_cast<int>(m_texts.size()) <= m_failures ? 1 : 0;
    };
  }

  bool WaitForCalls(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_called.wait_for(lock, timeout, [&] { return m_texts.size() >= count; });
  }
  size_t Calls() {
    std::lock_guard lock(m_mutex);
    return m_texts.size();
  }
  std::vector<Clock::time_point> Times() {
    std::lock_guard lock(m_mutex);
    return m_times;
  }
  std::vector<std::u16string> Texts() {
    std::lock_guard lock(m_mutex);
    return m_texts;
  }

 private:
  const int m_failures;
  std::mutex m_mutex;
  std::condition_variable m_called;
  std::vector<std::u16string> m_texts;
  std::vector<Clock::time_point> m_times;
};

TEST(EngineStarter, FirstStartSucceedingStartsNoThread) {
  FakeEngine engine(0);
  EngineStarter starter(u"address_server_ip=a", engine.Operation());
  EXPECT_EQ(starter.Start(), 0);
  EXPECT_FALSE(starter.RetryThreadStarted());
  EXPECT_EQ(engine.Calls(), 1u);
}

TEST(EngineStarter, ThreeFailuresThenSuccessMakeFourCallsASecondApart) {
  FakeEngine engine(3);
  EngineStarter starter(u"text", engine.Operation());
  EXPECT_NE(starter.Start(), 0);
  EXPECT_TRUE(starter.RetryThreadStarted());
  ASSERT_TRUE(engine.WaitForCalls(4, 30s));
  starter.Stop();  // joins: the thread ended after the successful call
  EXPECT_EQ(engine.Calls(), 4u);
  EXPECT_EQ(engine.Texts(), std::vector<std::u16string>(4, u"text"));
  auto times = engine.Times();
  // The thread's first call follows the start sequence's own at once; later ones wait a second.
  for (size_t i = 2; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], 1000ms) << "between calls " << i << " and " << i + 1;
  }
}

TEST(EngineStarter, StopEndsTheThread) {
  FakeEngine engine(1 << 30);
  // An interval far beyond the test's time-out: a stop that did not wake the wait would hang.
  EngineStarter starter(u"text", engine.Operation(), std::chrono::hours(1));
  starter.Start();
  ASSERT_TRUE(engine.WaitForCalls(2, 30s));
  starter.Stop();
  EXPECT_EQ(engine.Calls(), 2u);
}

TEST(EngineStarter, DestroyingTheStarterEndsItsWait) {
  FakeEngine engine(1 << 30);
  auto starter = std::make_unique<EngineStarter>(u"text", engine.Operation(), std::chrono::hours(1));
  starter->Start();
  ASSERT_TRUE(engine.WaitForCalls(2, 30s));
  starter.reset();
  EXPECT_EQ(engine.Calls(), 2u);
}

}  // namespace
}  // namespace zelq

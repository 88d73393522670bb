// The start sequence: steps in the order added, each on its own thread, the GUI thread free while
// a worker step blocks, and an abandon that neither runs further steps nor waits for long.
#include "ui/start_sequence.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "common/qt_test_support.h"

namespace zelq::ui {
namespace {

const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment);

using Where = StartSequence::Where;
using testing::WaitUntil;

TEST(StartSequenceTest, RunsStepsInOrderEachOnItsThread) {
  QObject gui;
  StartSequence sequence(&gui);
  QThread* const gui_thread = QThread::currentThread();
  std::vector<std::string> order;  // only ever touched by one step at a time
  std::vector<bool> on_gui;
  auto step = [&](std::string name) {
    return [&, name] {
      order.push_back(name);
      on_gui.push_back(QThread::currentThread() == gui_thread);
    };
  };
  sequence.Add("a", Where::kGui, step("a"));
  sequence.Add("b", Where::kWorker, step("b"));
  sequence.Add("c", Where::kWorker, step("c"));
  sequence.Add("d", Where::kGui, step("d"));
  sequence.Add("e", Where::kWorker, step("e"));
  bool done = false;
  sequence.Start([&] { done = true; });
  ASSERT_TRUE(WaitUntil([&] { return done; }));
  EXPECT_TRUE(sequence.Finished());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(on_gui, (std::vector<bool>{true, false, false, true, false}));
}

// A timed call comes while a step still blocks, names that step, and the steps go on after it;
// each step is announced on the GUI thread as it begins.
TEST(StartSequenceTest, TimedCallNamesTheBlockingStepAndTheStepsGoOn) {
  QObject gui;
  StartSequence sequence(&gui);
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  sequence.Add("settings", Where::kGui, [] {});
  sequence.Add("blocking", Where::kWorker, [&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return release; });
  });
  bool last_ran = false;
  sequence.Add("last", Where::kGui, [&] { last_ran = true; });
  std::vector<std::string> announced;
  sequence.OnStep([&](const std::string& step) { announced.push_back(step); });
  std::vector<std::string> timed;
  sequence.At(std::chrono::milliseconds(20), [&](const std::string& step) { timed.push_back(step); });
  bool done = false;
  sequence.Start([&] { done = true; });
  ASSERT_TRUE(WaitUntil([&] { return !timed.empty(); }));
  EXPECT_EQ(timed, std::vector<std::string>{"blocking"});
  EXPECT_FALSE(last_ran);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  ASSERT_TRUE(WaitUntil([&] { return done; }));
  EXPECT_TRUE(last_ran);
  EXPECT_EQ(announced, (std::vector<std::string>{"settings", "blocking", "last"}));
}

// A step that blocks on its worker leaves the GUI thread running its timers.
TEST(StartSequenceTest, GuiThreadKeepsRunningWhileAWorkerStepBlocks) {
  QObject gui;
  StartSequence sequence(&gui);
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  sequence.Add("blocking", Where::kWorker, [&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return release; });
  });
  bool done = false;
  sequence.Start([&] { done = true; });
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(5);
  ASSERT_TRUE(WaitUntil([&] { return ticks >= 5; }));
  EXPECT_FALSE(done);
  EXPECT_EQ(sequence.CurrentStep(), "blocking");
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  EXPECT_TRUE(WaitUntil([&] { return done; }));
}

TEST(StartSequenceTest, AbandonRunsNothingFurtherAndLeavesAStuckStepBehind) {
  auto gui = std::make_unique<QObject>();
  auto sequence = std::make_unique<StartSequence>(gui.get());
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> entered{false};
  bool later_ran = false;
  sequence->Add("stuck", Where::kWorker, [release, finished, &entered] {
    entered = true;
    while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    *finished = true;
  });
  sequence->Add("later", Where::kGui, [&] { later_ran = true; });
  sequence->Start();
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  EXPECT_FALSE(sequence->Abandon(std::chrono::milliseconds(20)));
  EXPECT_FALSE(sequence->Running());
  sequence.reset();  // the sequence goes while its step still runs
  *release = true;
  ASSERT_TRUE(WaitUntil([&] { return finished->load(); }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(later_ran);
}

TEST(StartSequenceTest, AbandonWaitsForAStepAboutToEnd) {
  QObject gui;
  StartSequence sequence(&gui);
  std::atomic<bool> entered{false};
  sequence.Add("short", Where::kWorker, [&] {
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  });
  sequence.Start();
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  EXPECT_TRUE(sequence.Abandon(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace zelq::ui

// The exit's ends: all at once, each on a thread of its own, the GUI thread told once when the
// last has returned.
#include "ui/exit_reaper.h"

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "common/qt_test_support.h"

namespace zelq::ui {
namespace {

// The program's QApplication is registered in start_sequence_test.cpp.
using testing::WaitUntil;

// Two ends that each wait for the other: they only both return when they run at once.
TEST(ExitReaperTest, EndsRunAtOnceAndTheGuiThreadHearsOnceWhenAllHaveReturned) {
  QObject gui;
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  auto meet = [&] {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == 2; });
  };
  int done = 0;
  bool done_on_gui = false;
  QThread* const gui_thread = QThread::currentThread();
  ExitReaper reaper;
  EXPECT_FALSE(reaper.Finished());
  reaper.Run({meet, meet}, &gui, [&] {
    ++done;
    done_on_gui = QThread::currentThread() == gui_thread;
  });
  ASSERT_TRUE(WaitUntil([&] { return done > 0; }, 10000));
  EXPECT_TRUE(reaper.Finished());
  EXPECT_EQ(arrived, 2);
  EXPECT_TRUE(done_on_gui);
  EXPECT_EQ(done, 1);
}

TEST(ExitReaperTest, NothingToEndIsDoneAtOnceAndTheDestructorWaitsForAnEndStillRunning) {
  QObject gui;
  int done = 0;
  ExitReaper nothing;
  nothing.Run({}, &gui, [&] { ++done; });
  EXPECT_TRUE(nothing.Finished());
  EXPECT_TRUE(WaitUntil([&] { return done == 1; }, 10000));
  std::atomic<bool> ended{false};
  {
    ExitReaper slow;
    slow.Run({[&] {
               QThread::msleep(50);
               ended = true;
             }},
             &gui, [] {});
  }
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace zelq::ui

// The real Corvane program from the build's program folder, offscreen, started from another
// working directory. Its checks ping only the built-in server names, which are loopback in
// this build (the test is skipped otherwise).
#include "platform/window_locator.h"

#include "common/qt_test_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace {

const std::u16string kCaption = u"ZELQ故障检测";

pid_t StartCorvane() {
  const std::string program = std::string(ZELQ_TEST_PROGRAM_DIR) + "/Corvane";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits until a window with the caption answers; false as soon as the program ended. The minute
// only guards against a hang.
bool WaitUntilFindable(pid_t pid) {
  bool ended = false;
  const bool findable = zelq::testing::WaitUntil(
      [&] {
        if (zelq::BringWindowForward(kCaption, 500)) return true;
        int status = 0;
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        return ended;
      },
      60000);
  return findable && !ended;
}

TEST(CorvaneProgram, StartsFromAnyDirectoryAndASecondStartHandsOver) {
  if (!ZELQ_TEST_SERVERS_ARE_LOOPBACK) GTEST_SKIP() << "this build pings servers outside loopback";
  const pid_t first = StartCorvane();
  ASSERT_GT(first, 0);
  const bool findable = WaitUntilFindable(first);
  EXPECT_TRUE(findable);

  if (findable) {
    // A second start finds the first dialog, brings it forward and ends at once.
    const pid_t second = StartCorvane();
    ASSERT_GT(second, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0) << "the first one must still run";
  }

  ::kill(first, SIGTERM);
  int status = 0;
  ::waitpid(first, &status, 0);
}

}  // namespace

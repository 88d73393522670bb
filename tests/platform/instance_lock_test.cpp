#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/temp_folder.h"

namespace zelq {
namespace {

namespace fs = std::filesystem;

// Whether a child process (a separate holder, as a second copy is) gets the lock on `file`.
bool ChildGetsLock(const fs::path& file) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(InstanceLock(file).GetState() == InstanceLock::State::kHeld ? 0 : 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(InstanceLock, OneHolderAtATimeAndTheLockGoesWithItsHolder) {
  testing::TempFolder temp;
  const fs::path file = temp.Path() / "ZELQ.lock";
  {
    InstanceLock first(file);
    EXPECT_EQ(first.GetState(), InstanceLock::State::kHeld);
    EXPECT_FALSE(ChildGetsLock(file));
    // Another holder inside this process is another open file: refused too.
    InstanceLock second(file);
    EXPECT_EQ(second.GetState(), InstanceLock::State::kBusy);
    EXPECT_EQ(second.TryAgain(), InstanceLock::State::kBusy);
  }
  EXPECT_TRUE(ChildGetsLock(file));
  InstanceLock later(file);
  EXPECT_EQ(later.GetState(), InstanceLock::State::kHeld);
}

TEST(InstanceLock, BusyLockIsTakenOnceItsHolderHasGone) {
  testing::TempFolder temp;
  const fs::path file = temp.Path() / "ZELQ.lock";
  auto holder = std::make_unique<InstanceLock>(file);
  InstanceLock waiting(file);
  ASSERT_EQ(waiting.GetState(), InstanceLock::State::kBusy);
  holder.reset();
  EXPECT_EQ(waiting.TryAgain(), InstanceLock::State::kHeld);
}

// Nothing but our own regular file may stand for the lock.
TEST(InstanceLock, LinksFoldersAndMissingFoldersFail) {
  testing::TempFolder temp;
  std::ofstream(temp.Path() / "target") << "x";
  fs::create_symlink(temp.Path() / "target", temp.Path() / "link.lock");
  fs::create_directory(temp.Path() / "folder.lock");
  for (const fs::path& file : {temp.Path() / "link.lock", temp.Path() / "folder.lock", temp.Path() / "none" / "ZELQ.lock"}) {
    SCOPED_TRACE(file.string());
    InstanceLock lock(file);
    EXPECT_EQ(lock.GetState(), InstanceLock::State::kFailed);
    EXPECT_EQ(lock.TryAgain(), InstanceLock::State::kFailed);
  }
}

}  // namespace
}  // namespace zelq

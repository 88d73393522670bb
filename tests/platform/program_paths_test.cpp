/*
 * Checks how the program and data folders are resolved: an override wins until it is cleared, and
 * without one the data folder comes from the environment.
 */
#include "platform/program_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zelq {
namespace {

TEST(ProgramPaths, ProgramFolderIsTheExecutablesFolder) {
  SetProgramFolderOverride(std::nullopt);
  auto folder = ProgramFolder();
  EXPECT_TRUE(std::filesystem::exists(folder / "platform_tests"));
}

TEST(ProgramPaths, OverridesWinAndCanBeCleared) {
  SetProgramFolderOverride("/tmp/zelq-prog");
  SetDataFolderOverride("/tmp/zelq-data");
  EXPECT_EQ(ProgramFolder(), "/tmp/zelq-prog");
  EXPECT_EQ(DataFolder(), "/tmp/zelq-data");
  // Overrides outlive a test in the same process, so they are cleared here.
  SetProgramFolderOverride(std::nullopt);
  SetDataFolderOverride(std::nullopt);
  EXPECT_NE(ProgramFolder(), "/tmp/zelq-prog");
}

TEST(ProgramPaths, DataFolderFollowsXdgDataHome) {
  SetDataFolderOverride(std::nullopt);
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied because a later setenv may invalidate the pointer from getenv.
  std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", "/srv/xdg", 1);
  EXPECT_EQ(DataFolder(), "/srv/xdg/ZELQ");
  // A relative value is skipped, so the path falls back to HOME plus .local/share.
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/viewer", 1);
  EXPECT_EQ(DataFolder(), "/home/viewer/.local/share/ZELQ");
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1); else unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace zelq

// Preparing the data folder: creation, and the move of an installed setting.ini.
#include "app/data_folder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "app/cache_path_setting.h"
#include "common/file_bytes.h"
#include "common/temp_folder.h"

namespace zelq {
namespace {

namespace fs = std::filesystem;

using testing::ReadAll;
using testing::WriteAll;

// A fresh tree for each test: the program folder exists, while neither the data folder nor its
// parent "share" does. temp must stay the first member, because the initialisers of program and
// data read its path and members are initialised in order of declaration.
struct Folders {
  testing::TempFolder temp;
  fs::path program = temp.Path() / "program";
  fs::path data = temp.Path() / "share" / "ZELQ";
  Folders() { fs::create_directories(program); }
};

TEST(DataFolderTest, CreatesTheFolderAndMovesNothingWithoutAnInstalledSetting) {
  Folders f;
  const DataFolderResult result = PrepareDataFolder(f.program, f.data);
  EXPECT_TRUE(result.folder_ready);
  EXPECT_TRUE(fs::is_directory(f.data));
  EXPECT_FALSE(result.setting_moved);
  EXPECT_FALSE(result.cache_written);
  EXPECT_FALSE(fs::exists(f.data / "setting.ini"));
  // A second start finds the folder there and is content.
  EXPECT_TRUE(PrepareDataFolder(f.program, f.data).folder_ready);
}

TEST(DataFolderTest, InstalledSettingMovesAndPointsTheCacheAtTheDataFolder) {
  Folders f;
  // The old cache value differs from the data folder, so reading the data folder back below proves
  // a rewrite, and keep=1 shows that the other sections survive it.
  WriteAll(f.program / "setting.ini", "[path]\r\ncache=C:\\old\r\n[other]\r\nkeep=1\r\n");
  const DataFolderResult result = PrepareDataFolder(f.program, f.data);
  EXPECT_TRUE(result.setting_moved);
  EXPECT_TRUE(result.cache_written);
  EXPECT_FALSE(fs::exists(f.program / "setting.ini"));
  EXPECT_EQ(CachePathSetting::Read(f.data), f.data.u16string());
  EXPECT_NE(ReadAll(f.data / "setting.ini").find("keep=1"), std::string::npos);
}

// An installation owned by root: the user may not take setting.ini out of the program folder,
// so the data folder gets a copy, with what the installation put in it.
TEST(DataFolderTest, AnInstalledSettingTheUserMayNotMoveIsCopied) {
  Folders f;
  WriteAll(f.program / "setting.ini", "[path]\r\ncache=C:\\old\r\n[other]\r\nkeep=1\r\n");
  // The child gives up its rights for good, which leaves the parent able to tidy up. A failed
  // EXPECT in the child would not reach the parent's results, so each failed check sets one bit of
  // the exit code: 5 would mean that setting_moved was false (1) and the installed file was gone
  // (4).
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    if (::geteuid() == 0) {
      // Root may change any folder: nobody may not change root's.
      fs::permissions(f.temp.Path(), fs::perms::owner_all | fs::perms::others_exec);
      // Made while still root and then handed over, so the unprivileged child can create the data
      // folder inside it while the program folder stays root's.
      fs::create_directories(f.data.parent_path());
      // The order matters: chown needs root, and setgid must come before setuid, since a process
      // that has given up its root user may no longer change its group.
      if (::chown(f.data.parent_path().c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
        ::_exit(10);
      }
    } else {
      // Taking a file out of a folder needs write permission on that folder; read and execute are
      // still enough to open setting.ini and copy it.
      fs::permissions(f.program, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    }
    const DataFolderResult result = PrepareDataFolder(f.program, f.data);
    if (!result.setting_moved) code |= 1;
    if (!result.cache_written) code |= 2;
    // A copy is reported as setting_moved too, so only the file still lying here tells it from a
    // real move.
    if (!fs::exists(f.program / "setting.ini")) code |= 4;
    if (ReadAll(f.data / "setting.ini").find("keep=1") == std::string::npos) code |= 8;
    if (CachePathSetting::Read(f.data) != f.data.u16string()) code |= 16;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child's permission change is on the folder itself and outlives the child; without write
  // access back, the setting.ini inside could not be deleted.
  fs::permissions(f.program, fs::perms::owner_all);
}

TEST(DataFolderTest, SettingInBothFoldersKeepsBothAndRewritesTheDataCopysCacheEveryStart) {
  Folders f;
  fs::create_directories(f.data);
  WriteAll(f.program / "setting.ini", "[path]\r\ncache=installed\r\n");
  WriteAll(f.data / "setting.ini", "[path]\r\ncache=elsewhere\r\nmine=yes\r\n");
  // The second pass starts with the cache value already correct and still expects cache_written,
  // so the write is not skipped when nothing would change.
  for (int start = 0; start < 2; ++start) {
    const DataFolderResult result = PrepareDataFolder(f.program, f.data);
    EXPECT_FALSE(result.setting_moved);
    EXPECT_TRUE(result.cache_written);
    EXPECT_EQ(ReadAll(f.program / "setting.ini"), "[path]\r\ncache=installed\r\n");
    EXPECT_EQ(CachePathSetting::Read(f.data), f.data.u16string());
    EXPECT_NE(ReadAll(f.data / "setting.ini").find("mine=yes"), std::string::npos);
  }
}

}  // namespace
}  // namespace zelq

// Preparing the data folder: creation, and the move of an installed setting.ini.
#include "app/data_folder.h"

#include <gtest/gtest.h>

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
  WriteAll(f.program / "setting.ini", "[path]\r\ncache=C:\\old\r\n[other]\r\nkeep=1\r\n");
  const DataFolderResult result = PrepareDataFolder(f.program, f.data);
  EXPECT_TRUE(result.setting_moved);
  EXPECT_TRUE(result.cache_written);
  EXPECT_FALSE(fs::exists(f.program / "setting.ini"));
  EXPECT_EQ(CachePathSetting::Read(f.data), f.data.u16string());
  EXPECT_NE(ReadAll(f.data / "setting.ini").find("keep=1"), std::string::npos);
}

TEST(DataFolderTest, SettingInBothFoldersKeepsBothAndRewritesTheDataCopysCacheEveryStart) {
  Folders f;
  fs::create_directories(f.data);
  WriteAll(f.program / "setting.ini", "[path]\r\ncache=installed\r\n");
  WriteAll(f.data / "setting.ini", "[path]\r\ncache=elsewhere\r\nmine=yes\r\n");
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

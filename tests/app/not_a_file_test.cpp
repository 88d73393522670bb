// Each file the program reads at start, put there as a named pipe that no one writes, reads as a
// missing file at once: the start goes on instead of waiting for a writer for ever.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/cache_path_setting.h"
#include "app/favourites.h"
#include "app/language_table.h"
#include "app/reminder_store.h"
#include "app/settings_store.h"
#include "common/fifo_guard.h"
#include "common/temp_folder.h"

namespace zelq {
namespace {

namespace fs = std::filesystem;

struct PipeCase {
  std::string title;
  std::string file;  // relative to the folder
  // Reads through the product and says whether it saw what a missing file gives.
  std::function<bool(const fs::path& folder)> reads_as_missing;
};
void PrintTo(const PipeCase& c, std::ostream* out) { *out << c.title; }

class PipeInPlaceOfAFile : public ::testing::TestWithParam<PipeCase> {};

TEST_P(PipeInPlaceOfAFile, ReadsAsMissingWithoutWaiting) {
  testing::TempFolder temp;
  const fs::path pipe = temp.Path() / GetParam().file;
  fs::create_directories(pipe.parent_path());
  ASSERT_TRUE(testing::MakeFifo(pipe));
  bool missing = false;
  EXPECT_TRUE(testing::ReturnsWithoutAWriter(pipe, [&] { missing = GetParam().reads_as_missing(temp.Path()); }));
  EXPECT_TRUE(missing);
  EXPECT_TRUE(fs::is_fifo(pipe));  // left alone, not set aside or replaced
}

INSTANTIATE_TEST_SUITE_P(
    Files, PipeInPlaceOfAFile,
    ::testing::Values(
        PipeCase{"ConfigIni", "config.ini",
                 [](const fs::path& f) { return SettingsStore(f / "config.ini").Read(u"ServerUrl", true).empty(); }},
        PipeCase{"UserConfigIni", "data/config.ini",
                 [](const fs::path& f) {
                   return SettingsStore(f / "missing.ini", f / "data/config.ini").Read(u"HomePage", false).empty();
                 }},
        PipeCase{"SettingIni", "setting.ini", [](const fs::path& f) { return CachePathSetting::Read(f).empty(); }},
        PipeCase{"Favourites", "favourites.txt",
                 [](const fs::path& f) {
                   Favourites favourites(f / "favourites.txt");
                   favourites.Load();
                   return favourites.Empty() && !fs::exists(f / "favourites.txt.bad");
                 }},
        PipeCase{"Reminders", "reminders.txt",
                 [](const fs::path& f) {
                   return ReminderStore(f / "reminders.txt").Load(0) == ReminderStore::LoadResult::kNoFile;
                 }},
        PipeCase{"LanguageFile", "languages/language.xml",
                 [](const fs::path& f) { return LanguageTable(f).Lookup(u"ZELQ_WND_BUT_NOHOMEURL").empty(); }}),
    [](const auto& info) { return info.param.title; });

}  // namespace
}  // namespace zelq

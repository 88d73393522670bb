#include "stats/stats_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/temp_folder.h"

namespace zelq {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ParseCase {
  std::string title;
  std::string bytes;
  std::vector<std::u16string> lines;
};

class StatsStoreParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StatsStoreParseTest, Parses) { EXPECT_EQ(ParseStatsStore(GetParam().bytes), GetParam().lines); }

INSTANTIATE_TEST_SUITE_P(
    Files, StatsStoreParseTest,
    ::testing::Values(ParseCase{"Empty", "", {}},
                      ParseCase{"OrderKept", "{a}\n{b}\n{c}\n", {u"{a}", u"{b}", u"{c}"}},
                      ParseCase{"EmptyLinesSkipped", "\n{a}\n\n\n{b}\n", {u"{a}", u"{b}"}},
                      ParseCase{"TornLastLineDropped", "{a}\n{b}\n{c", {u"{a}", u"{b}"}},
                      ParseCase{"OnlyATornLine", "{a", {}},
                      ParseCase{"Utf8", "{\xe5\xa4\xae\xe8\xa7\x86}\n", {u"{\u592e\u89c6}"}}),
    [](const auto& info) { return info.param.title; });

TEST(StatsStore, RoundTripKeepsOrderLongRecordsAndDeletesTheFile) {
  testing::TempFolder folder;
  const fs::path file = folder.Path() / "data" / "bi.dat";
  std::u16string long_record = u"{" + std::u16string(3000, u'\u4e2d') + u"}";
  ASSERT_TRUE(SaveStatsStore(file, {u"{one}", long_record}));
  ASSERT_TRUE(SaveStatsStore(file, {u"{two}"}));
  EXPECT_EQ(LoadStatsStore(file), (std::vector<std::u16string>{u"{one}", long_record, u"{two}"}));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(LoadStatsStore(file).empty());
}

TEST(StatsStore, LineBreaksInARecordKeepItOneLine) {
  testing::TempFolder folder;
  const fs::path file = folder.Path() / "bi.dat";
  ASSERT_TRUE(SaveStatsStore(file, {u"{a\nb\r\nc}"}));
  EXPECT_EQ(LoadStatsStore(file), std::vector<std::u16string>{u"{a b  c}"});
}

TEST(StatsStore, SavingAfterATornLineDoesNotGlueOntoIt) {
  testing::TempFolder folder;
  const fs::path file = folder.Path() / "bi.dat";
  std::ofstream(file, std::ios::binary) << "{old}\n{torn";
  ASSERT_TRUE(SaveStatsStore(file, {u"{new}"}));
  EXPECT_EQ(ReadBytes(file), "{old}\n{new}\n");
}

TEST(StatsStore, UnwritableFolderFails) {
  EXPECT_FALSE(SaveStatsStore("/proc/zelq-no-such/bi.dat", {u"{a}"}));
}

TEST(StatsStore, OversizedFileKeepsTheNewestCompleteLines) {
  testing::TempFolder folder;
  const fs::path file = folder.Path() / "bi.dat";
  {
    std::ofstream out(file, std::ios::binary);
    std::string line = std::string(1000, 'x') + "\n";
    for (std::uintmax_t written = 0; written <= kStatsStoreMaxBytes; written += line.size()) out << line;
    out << "{last}\n";
  }
  auto lines = LoadStatsStore(file);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), u"{last}");
  for (size_t i = 0; i + 1 < lines.size(); ++i) ASSERT_EQ(lines[i].size(), 1000u);
}

}  // namespace
}  // namespace zelq

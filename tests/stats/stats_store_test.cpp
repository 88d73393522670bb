#include "stats/stats_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/file_bytes.h"
#include "common/temp_folder.h"

namespace zelq {
namespace {

namespace fs = std::filesystem;

using testing::ReadAll;
using testing::WriteAll;

struct ParseCase {
  std::string title;
  std::string bytes;
  std::vector<std::u16string> lines;
};
std::ostream& operator<<(std::ostream& out, const ParseCase& c) { return out << c.title; }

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
  WriteAll(file, "{old}\n{torn");
  ASSERT_TRUE(SaveStatsStore(file, {u"{new}"}));
  EXPECT_EQ(ReadAll(file), "{old}\n{new}\n");
}

TEST(StatsStore, UnwritableFolderFails) {
  EXPECT_FALSE(SaveStatsStore("/proc/zelq-no-such/bi.dat", {u"{a}"}));
}

// A store over the load cap gives its oldest lines a part at a time; what a load does not take
// stays in the file, so loading until nothing is left yields every record once, in order.
struct PartCase {
  std::string title;
  std::string bytes;
  std::uintmax_t cap;
  std::vector<std::vector<std::u16string>> parts;  // what each load gives
};
std::ostream& operator<<(std::ostream& out, const PartCase& c) { return out << c.title; }

class StatsStorePartTest : public ::testing::TestWithParam<PartCase> {};

TEST_P(StatsStorePartTest, LoadsEveryLineOnceInOrder) {
  testing::TempFolder folder;
  const fs::path file = folder.Path() / "bi.dat";
  WriteAll(file, GetParam().bytes);
  std::vector<std::vector<std::u16string>> parts;
  for (int i = 0; i < 20; ++i) {
    StatsStorePart part = LoadStatsStorePart(file, GetParam().cap);
    parts.push_back(part.lines);
    EXPECT_EQ(part.rest_left, fs::exists(file));
    if (!part.rest_left) break;
  }
  EXPECT_EQ(parts, GetParam().parts);
  EXPECT_FALSE(fs::exists(file));
}

INSTANTIATE_TEST_SUITE_P(
    Caps, StatsStorePartTest,
    ::testing::Values(
        PartCase{"UnderTheCap", "{a}\n{b}\n", 100, {{u"{a}", u"{b}"}}},
        PartCase{"ExactlyTheCap", "{a}\n{b}\n", 8, {{u"{a}", u"{b}"}}},
        PartCase{"TwoLinesAPart", "{a}\n{b}\n{c}\n{d}\n{e}\n", 9, {{u"{a}", u"{b}"}, {u"{c}", u"{d}"}, {u"{e}"}}},
        PartCase{"CutInsideALine", "{aa}\n{bb}\n{cc}\n", 7, {{u"{aa}"}, {u"{bb}"}, {u"{cc}"}}},
        PartCase{"TornLastLineIsDropped", "{a}\n{b}\n{torn", 5, {{u"{a}"}, {u"{b}"}, {}}},
        PartCase{"LineOverTheCapIsDropped", "{a}\n{0123456789}\n{b}\n", 5, {{u"{a}"}, {}, {u"{b}"}}}),
    [](const auto& info) { return info.param.title; });

TEST(StatsStore, OversizedFileLeavesTheRestForTheNextLoad) {
  testing::TempFolder folder;
  const fs::path file = folder.Path() / "bi.dat";
  const std::string line = std::string(1000, 'x') + "\n";
  std::uintmax_t written = 0;
  {
    std::ofstream out(file, std::ios::binary);
    out << "{first}\n";
    for (; written <= kStatsStoreMaxBytes; written += line.size()) out << line;
    out << "{last}\n";
  }
  StatsStorePart part = LoadStatsStorePart(file);
  ASSERT_FALSE(part.lines.empty());
  EXPECT_TRUE(part.rest_left);
  EXPECT_EQ(part.lines.front(), u"{first}");
  std::uintmax_t loaded = 8;
  for (size_t i = 1; i < part.lines.size(); ++i) loaded += part.lines[i].size() + 1;
  EXPECT_LE(loaded, kStatsStoreMaxBytes);
  // The file now holds exactly the lines that were not loaded.
  EXPECT_EQ(fs::file_size(file), written + 8 + 7 - loaded);
  const auto rest = LoadStatsStorePart(file);
  EXPECT_FALSE(rest.rest_left);
  ASSERT_FALSE(rest.lines.empty());
  EXPECT_EQ(rest.lines.back(), u"{last}");
  EXPECT_EQ(part.lines.size() + rest.lines.size(), 2 + written / line.size());
}

// bi.dat as the store of records not yet confirmed: reads leave it as it is, a confirmed upload
// takes out exactly its lines.
TEST(StatsStore, ReadingLeavesTheFileAsItIs) {
  testing::TempFolder folder;
  const fs::path file = folder.Path() / "bi.dat";
  const std::string bytes = "{a}\n{b}\n{c}\n{torn";
  WriteAll(file, bytes);
  StatsStorePart part = ReadStatsStorePart(file, 9);
  EXPECT_EQ(part.lines, (std::vector<std::u16string>{u"{a}", u"{b}"}));
  EXPECT_TRUE(part.rest_left);
  EXPECT_EQ(ReadAll(file), bytes);
  EXPECT_EQ(ReadStatsStorePart(file).lines, (std::vector<std::u16string>{u"{a}", u"{b}", u"{c}"}));
  EXPECT_TRUE(ReadStatsStorePart(folder.Path() / "missing.dat").lines.empty());
}

struct DropCase {
  std::string title;
  std::string bytes;
  size_t count;
  std::string left;  // "<gone>": the file is removed
};
std::ostream& operator<<(std::ostream& out, const DropCase& c) { return out << c.title; }

class StatsStoreDropTest : public ::testing::TestWithParam<DropCase> {};

TEST_P(StatsStoreDropTest, TakesOutTheOldestLines) {
  testing::TempFolder folder;
  const fs::path file = folder.Path() / "bi.dat";
  WriteAll(file, GetParam().bytes);
  EXPECT_TRUE(DropStatsStoreLines(file, GetParam().count));
  EXPECT_EQ(fs::exists(file) ? ReadAll(file) : std::string("<gone>"), GetParam().left);
  EXPECT_FALSE(fs::exists(folder.Path() / "bi.dat.rest"));
}

INSTANTIATE_TEST_SUITE_P(
    Counts, StatsStoreDropTest,
    ::testing::Values(DropCase{"None", "{a}\n{b}\n", 0, "{a}\n{b}\n"},
                      DropCase{"TheFirst", "{a}\n{b}\n{c}\n", 1, "{b}\n{c}\n"},
                      DropCase{"All", "{a}\n{b}\n", 2, "<gone>"},
                      DropCase{"MoreThanThere", "{a}\n", 3, "<gone>"},
                      // Empty lines are no records: counted as the reader counts.
                      DropCase{"EmptyLinesSkipped", "\n{a}\n\n{b}\n{c}\n", 2, "{c}\n"},
                      // A record still being written when the upload read the file stays.
                      DropCase{"TornTailKept", "{a}\n{b}\n{to", 2, "{to"}),
    [](const auto& info) { return info.param.title; });

// The slow step of a drop runs without the lock: a record appended meanwhile is carried over.
TEST(StatsStore, ARecordAppendedDuringADropIsKept) {
  testing::TempFolder folder;
  const fs::path file = folder.Path() / "bi.dat";
  WriteAll(file, "{a}\n{b}\n{c}\n");
  const auto drop = BeginStatsStoreDrop(file, 2);
  ASSERT_TRUE(drop);
  EXPECT_TRUE(drop->appends_may_follow);
  ASSERT_TRUE(SaveStatsStore(file, {u"{d}"}));
  ASSERT_TRUE(SyncStatsStoreDrop(*drop));
  ASSERT_TRUE(FinishStatsStoreDrop(file, *drop));
  EXPECT_EQ(ReadAll(file), "{c}\n{d}\n");
  EXPECT_FALSE(fs::exists(drop->rest_file));

  // All taken out, one appended meanwhile: the store holds just that one.
  const auto all = BeginStatsStoreDrop(file, 2);
  ASSERT_TRUE(all);
  ASSERT_TRUE(SaveStatsStore(file, {u"{e}"}));
  ASSERT_TRUE(SyncStatsStoreDrop(*all) && FinishStatsStoreDrop(file, *all));
  EXPECT_EQ(ReadAll(file), "{e}\n");

  // A torn tail may be cut by the next append: the caller keeps its lock for the whole drop.
  std::ofstream(file, std::ios::binary | std::ios::app) << "{to";
  const auto torn = BeginStatsStoreDrop(file, 1);
  ASSERT_TRUE(torn);
  EXPECT_FALSE(torn->appends_may_follow);
}

TEST(StatsStore, DroppingFromAMissingFileFails) {
  testing::TempFolder folder;
  EXPECT_FALSE(DropStatsStoreLines(folder.Path() / "bi.dat", 1));
}

}  // namespace
}  // namespace zelq

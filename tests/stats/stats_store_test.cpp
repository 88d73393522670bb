#include "stats/stats_store.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "common/file_bytes.h"
#include "common/temp_folder.h"
#include "support/text_converter.h"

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
    // The store goes with its last record (a torn line left behind is no record).
    if (!part.rest_left) {
      EXPECT_FALSE(fs::exists(file));
    }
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

// A confirmed upload marks its lines: a few bytes beside the store, never a copy of it.
struct ConfirmCase {
  std::string title;
  std::string bytes;
  size_t read_cap;
  size_t confirm;
  std::vector<std::u16string> next;  // what the next read gives
  bool store_left;
};
std::ostream& operator<<(std::ostream& out, const ConfirmCase& c) { return out << c.title; }

class StatsStoreConfirmTest : public ::testing::TestWithParam<ConfirmCase> {};

TEST_P(StatsStoreConfirmTest, MarksExactlyTheConfirmedLines) {
  testing::TempFolder folder;
  const fs::path file = folder.Path() / "bi.dat";
  WriteAll(file, GetParam().bytes);
  StatsStore store(file);
  const StatsStore::Part part = store.Read(GetParam().read_cap);
  EXPECT_TRUE(store.Confirm(part, GetParam().confirm));
  EXPECT_EQ(StatsStore(file).Read().lines, GetParam().next);
  EXPECT_EQ(fs::exists(file), GetParam().store_left);
  // Below the rewrite threshold a confirm writes the marker alone.
  if (GetParam().store_left) {
    EXPECT_EQ(ReadAll(file), GetParam().bytes);
    EXPECT_LE(store.BytesWritten(), 64u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, StatsStoreConfirmTest,
    ::testing::Values(ConfirmCase{"None", "{a}\n{b}\n", 100, 0, {u"{a}", u"{b}"}, true},
                      ConfirmCase{"TheFirst", "{a}\n{b}\n{c}\n", 100, 1, {u"{b}", u"{c}"}, true},
                      ConfirmCase{"AllGoesWithTheFile", "{a}\n{b}\n", 100, 2, {}, false},
                      ConfirmCase{"MoreThanRead", "{a}\n{b}\n{c}\n", 5, 3, {u"{b}", u"{c}"}, true},
                      // Empty lines are no records: counted as the reader counts.
                      ConfirmCase{"EmptyLinesSkipped", "\n{a}\n\n{b}\n{c}\n", 100, 2, {u"{c}"}, true},
                      // A torn tail is no record: once everything before it is confirmed, the store goes.
                      ConfirmCase{"TornTailGoesWithTheRest", "{a}\n{b}\n{to", 100, 2, {}, false}),
    [](const auto& info) { return info.param.title; });

// The confirmed part is cut away only when it is large and at least the rest: the bytes copied
// stay proportional to the bytes confirmed, whatever the store's size.
TEST(StatsStore, ConfirmedPartIsCutAwayOnlyWhenWorthIt) {
  testing::TempFolder folder;
  const fs::path file = folder.Path() / "bi.dat";
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += "{line " + std::to_string(1000 + i) + "}\n";  // 12 bytes a line
  WriteAll(file, bytes);
  StatsStore store(file, 300);
  const auto inode = [&] {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  const ino_t first = inode();
  std::uint64_t written = 0;
  size_t taken = 0;
  for (int batch = 0; batch < 10; ++batch) {
    StatsStore::Part part = store.Read(10 * 12);  // ten lines a batch
    ASSERT_EQ(part.lines.size(), 10u);
    EXPECT_EQ(part.lines.front(), Utf8ToUtf16("{line " + std::to_string(1000 + taken) + "}"));
    ASSERT_TRUE(store.Confirm(part, part.lines.size()));
    taken += 10;
    written = store.BytesWritten();
    if (taken < 50) {
      EXPECT_EQ(inode(), first) << "rewritten after " << taken;
    }
  }
  EXPECT_FALSE(fs::exists(file));
  // Two markers a batch at most, and each line copied at most about once.
  EXPECT_LE(written, 10 * 2 * 42 + bytes.size());
}

// A marker that names another file (a crash after a rewrite, before the marker's update) counts
// as nothing confirmed: lines may go twice, none is skipped. Garbage counts as nothing too.
TEST(StatsStore, AMarkerOfAnotherFileOrGarbageConfirmsNothing) {
  testing::TempFolder folder;
  const fs::path file = folder.Path() / "bi.dat";
  const fs::path marker = folder.Path() / "bi.dat.sent";
  WriteAll(file, "{a}\n{b}\n");
  const ino_t inode = StatsStore(file).Read().inode;
  for (const std::string& text : {std::to_string(inode + 1) + " 4\n", std::to_string(inode) + " 3\n",
                                  std::to_string(inode) + " 99\n", std::string("garbage"), std::string()}) {
    SCOPED_TRACE(text);
    WriteAll(marker, text);
    EXPECT_EQ(StatsStore(file).Read().lines, (std::vector<std::u16string>{u"{a}", u"{b}"}));
  }
  WriteAll(marker, std::to_string(inode) + " 4\n");
  EXPECT_EQ(StatsStore(file).Read().lines, std::vector<std::u16string>{u"{b}"});
}

// Where the marker cannot be written the store remembers, for its own life, what was
// confirmed: nothing is sent twice, and the user's file is left as it is.
TEST(StatsStore, AnUnwritableMarkerIsKeptInMemory) {
  testing::TempFolder folder;
  const fs::path file = folder.Path() / "bi.dat";
  fs::create_directory(folder.Path() / "bi.dat.sent");  // no file can be made there
  fs::create_directory(folder.Path() / "bi.dat.rest");
  WriteAll(file, "{a}\n{b}\n{c}\n");
  StatsStore store(file, 1);
  StatsStore::Part part = store.Read(4);
  EXPECT_FALSE(store.Confirm(part, 1));
  EXPECT_EQ(store.Read().lines, (std::vector<std::u16string>{u"{b}", u"{c}"}));
  part = store.Read();
  EXPECT_FALSE(store.Confirm(part, part.lines.size()));
  EXPECT_TRUE(store.Read().lines.empty());
  EXPECT_EQ(ReadAll(file), "{a}\n{b}\n{c}\n");
}

// An append never waits: while the store is rewritten, or ends in a torn line, it says so and
// the line goes through the exclusive path, which cuts the torn line first.
TEST(StatsStore, AppendsNeverWaitAndNeverGlueOntoATornLine) {
  testing::TempFolder folder;
  const fs::path file = folder.Path() / "bi.dat";
  StatsStore store(file);
  EXPECT_EQ(store.TryAppend(u"{a\nb}"), StatsStore::Appended::kStored);
  std::ofstream(file, std::ios::binary | std::ios::app) << "{to";
  EXPECT_EQ(store.TryAppend(u"{c}"), StatsStore::Appended::kBusy);
  EXPECT_TRUE(store.Append({u"{c}", u"{d}"}));
  EXPECT_EQ(ReadAll(file), "{a b}\n{c}\n{d}\n");

  // Another holder of the exclusive lock (another process, or a rewrite) makes TryAppend busy.
  const int held = ::open((folder.Path() / "bi.dat.sent").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 4096;
  lock.l_len = 1;
  ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);
  EXPECT_EQ(store.TryAppend(u"{e}"), StatsStore::Appended::kBusy);
  ::close(held);
  EXPECT_EQ(store.TryAppend(u"{e}"), StatsStore::Appended::kStored);
}

// One uploader of the stored lines at a time, also across processes: two copies never send the
// same lines.
TEST(StatsStore, TheUploadLockHasOneHolder) {
  testing::TempFolder folder;
  StatsStore one(folder.Path() / "bi.dat");
  StatsStore two(folder.Path() / "bi.dat");
  {
    const StatsStore::UploadLock first = one.TryLockUpload();
    EXPECT_TRUE(first);
    EXPECT_FALSE(two.TryLockUpload());
  }
  EXPECT_TRUE(two.TryLockUpload());
}

// A line over the read cap is no record of ours: it is confirmed away unread, not copied out.
TEST(StatsStore, AnOversizedFirstLineIsSkippedWithoutRewritingTheStore) {
  testing::TempFolder folder;
  const fs::path file = folder.Path() / "bi.dat";
  WriteAll(file, "{" + std::string(5 << 20, 'x') + "}\n{after}\n");
  StatsStore store(file, std::uintmax_t{64} << 20);
  StatsStore::Part part = store.Read(1 << 20);
  EXPECT_TRUE(part.lines.empty());
  EXPECT_TRUE(part.rest_left);
  EXPECT_EQ(store.Read(1 << 20).lines, std::vector<std::u16string>{u"{after}"});
  EXPECT_LE(store.BytesWritten(), 64u);
}

// Files that are not files: a FIFO in bi.dat's place is no store, and nothing waits on it.
TEST(StatsStore, AFifoIsNoStore) {
  testing::TempFolder folder;
  const fs::path file = folder.Path() / "bi.dat";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto attempt = std::async(std::launch::async, [&] {
    StatsStore store(file);
    const bool refused = store.TryAppend(u"{a}") == StatsStore::Appended::kFailed && !store.Append({u"{a}"});
    return refused && store.Read().lines.empty() && LoadStatsStore(file).empty();
  });
  if (attempt.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let a blocked open go, so the test ends with its failure.
    const int unblock = ::open(file.c_str(), O_RDWR | O_NONBLOCK);
    ADD_FAILURE() << "an open of the FIFO blocked";
    attempt.wait();
    ::close(unblock);
    return;
  }
  EXPECT_TRUE(attempt.get());
}

}  // namespace
}  // namespace zelq

// The reminders' file: adding and its repeats, the file read back, past reminders dropped at
// load, each reminder taken once, and broken or unreadable files kept aside.
#include "app/reminder_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/temp_folder.h"
#include "platform/atomic_file.h"

namespace zelq {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::WriteAll;

// A fixed "now" handed to the store's calls, so the results do not depend on the clock of the
// machine.
constexpr std::int64_t kNow = 1'800'000'000;

// Channel and start are what make a reminder a repeat, so two calls that leave the channel at its
// default and give the same start make a pair of repeats.
Reminder At(std::int64_t start, std::u16string channel = u"cctv1", std::u16string title = u"\x65B0\x95FB") {
  return Reminder{start, channel, u"CCTV-1 " + channel, std::move(title)};
}

class ReminderStoreTest : public ::testing::Test {
 protected:
  fs::path File() const { return m_folder.Path() / ReminderStore::kFileName; }
  // Put together from the store's own constants, so the tests follow a change of either name.
  fs::path Aside() const { return m_folder.Path() / (std::string(ReminderStore::kFileName) + ReminderStore::kBadSuffix); }

  testing::TempFolder m_folder;
};

TEST_F(ReminderStoreTest, AddsOnceForAChannelAndStart) {
  ReminderStore store(File());
  EXPECT_TRUE(store.Add(At(kNow + 60), kNow));
  EXPECT_FALSE(store.Add(At(kNow + 60, u"cctv1", u"another title"), kNow));  // same channel and start
  EXPECT_TRUE(store.Add(At(kNow + 60, u"cctv2"), kNow));                      // same start, other channel
  EXPECT_TRUE(store.Add(At(kNow + 30), kNow));                                // earlier: goes first
  // The limit is inclusive: a start equal to now is accepted, one second earlier is refused.
  EXPECT_TRUE(store.Add(At(kNow), kNow));                                     // starting now
  EXPECT_FALSE(store.Add(At(kNow - 1), kNow));                                // started already
  EXPECT_FALSE(store.Add(At(kNow + 90, u""), kNow));                          // no channel
  std::vector<std::int64_t> starts;
  for (const Reminder& reminder : store.Reminders()) starts.push_back(reminder.start);
  // Sorted by start, not by order of adding. The two at kNow + 60 keep the order they were added
  // in, which is why index 2 is cctv1.
  EXPECT_EQ(starts, (std::vector<std::int64_t>{kNow, kNow + 30, kNow + 60, kNow + 60}));
  EXPECT_EQ(store.Reminders()[2].channel_id, u"cctv1");
  EXPECT_EQ(store.Earliest(), kNow);
}

TEST_F(ReminderStoreTest, WhatIsAddedIsReadBackAfterARestart) {
  // Tab and line break separate fields and records in the file, so inside a title each comes back
  // as a space. The middle reminder has neither and must come back unchanged.
  const std::vector<Reminder> set = {At(kNow + 10, u"a", u"tab\there"), At(kNow + 20, u"b", u"\x8282\x76EE"),
                                     At(kNow + 30, u"c", u"line\nbreak")};
  {
    // There is no call to save: adding alone has to bring the reminders to disk before the second
    // store loads them.
    ReminderStore store(File());
    for (const Reminder& reminder : set) ASSERT_TRUE(store.Add(reminder, kNow));
  }
  ReminderStore again(File());
  EXPECT_EQ(again.Load(kNow), ReminderStore::LoadResult::kRead);
  // ASSERT, as the lines below index into the list and would run past its end if it were shorter.
  ASSERT_EQ(again.Reminders().size(), 3u);
  EXPECT_EQ(again.Reminders()[0].title, u"tab here");
  EXPECT_EQ(again.Reminders()[1], set[1]);
  EXPECT_EQ(again.Reminders()[2].title, u"line break");
  EXPECT_FALSE(fs::exists(Aside()));
}

TEST_F(ReminderStoreTest, NoFileIsNoReminder) {
  ReminderStore store(File());
  EXPECT_EQ(store.Load(kNow), ReminderStore::LoadResult::kNoFile);
  EXPECT_TRUE(store.Reminders().empty());
  EXPECT_FALSE(store.Earliest());
  // Looking for the file must not create it.
  EXPECT_FALSE(fs::exists(File()));
}

// What a file holds when the program starts again at kNow.
struct LoadCase {
  const char* name;
  std::vector<Reminder> in_file;
  std::vector<std::int64_t> held;  // starts after the load
  // Judged by content: true means that the bytes differ after the load.
  bool written;                    // the file was written again
};

std::ostream& operator<<(std::ostream& out, const LoadCase& c) { return out << c.name; }

class ReminderLoadTest : public ReminderStoreTest, public ::testing::WithParamInterface<LoadCase> {};

// The file is made with the store's own Format, so the load starts from well-formed text, and
// whatever changes comes from dropping reminders, not from repairing the format.
TEST_P(ReminderLoadTest, DropsWhatStartedWhileTheProgramWasClosed) {
  const LoadCase& c = GetParam();
  const std::string text = ReminderStore::Format(c.in_file);
  WriteAll(File(), text);
  ReminderStore store(File());
  EXPECT_EQ(store.Load(kNow), ReminderStore::LoadResult::kRead);
  std::vector<std::int64_t> held;
  for (const Reminder& reminder : store.Reminders()) held.push_back(reminder.start);
  EXPECT_EQ(held, c.held);
  EXPECT_EQ(ReadAll(File()) != text, c.written);
  if (c.written) {
    // After a rewrite, file and memory must agree, or a dropped reminder would return at the next
    // start.
    EXPECT_EQ(ReadAll(File()), ReminderStore::Format(store.Reminders()));
  }
}

// OnePast loses kNow - 600, keeps kNow + 9 and rewrites the file. OutOfOrderSorted is put in order
// in memory, but nothing is dropped, so the file keeps its old order and written is false.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReminderLoadTest,
    ::testing::Values(LoadCase{"AllAhead", {At(kNow + 5), At(kNow + 9, u"b")}, {kNow + 5, kNow + 9}, false},
                      LoadCase{"OnePast", {At(kNow - 600), At(kNow + 9)}, {kNow + 9}, true},
                      LoadCase{"AllPast", {At(kNow - 2), At(kNow - 1, u"b")}, {}, true},
                      LoadCase{"StartingNowStays", {At(kNow)}, {kNow}, false},
                      LoadCase{"RepeatDropped", {At(kNow + 5), At(kNow + 5)}, {kNow + 5}, true},
                      LoadCase{"OutOfOrderSorted", {At(kNow + 9), At(kNow + 5, u"b")}, {kNow + 5, kNow + 9}, false}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST_F(ReminderStoreTest, DueRemindersAreTakenOnceAndTheFileForgetsThem) {
  ReminderStore store(File());
  ASSERT_TRUE(store.Add(At(kNow + 10), kNow));
  ASSERT_TRUE(store.Add(At(kNow + 10, u"b"), kNow));
  ASSERT_TRUE(store.Add(At(kNow + 20), kNow));
  EXPECT_TRUE(store.TakeDue(kNow + 9).empty());
  // Both reminders for this second come from one call, in the order they were added; the one at
  // kNow + 20 stays.
  const std::vector<Reminder> due = store.TakeDue(kNow + 10);
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].channel_id, u"cctv1");
  EXPECT_EQ(due[1].channel_id, u"b");
  EXPECT_TRUE(store.TakeDue(kNow + 10).empty());
  EXPECT_EQ(store.Earliest(), kNow + 20);

  // Loaded with kNow, ten seconds before the taken reminders start: they would not be dropped as
  // past, so their absence shows that TakeDue removed them from the file. The first store is still
  // alive, so this does not wait for its destructor.
  ReminderStore again(File());
  ASSERT_EQ(again.Load(kNow), ReminderStore::LoadResult::kRead);
  ASSERT_EQ(again.Reminders().size(), 1u);
  EXPECT_EQ(again.Reminders()[0].start, kNow + 20);
}

// Files the store cannot use: it starts empty and keeps the file aside, byte for byte.
struct BrokenCase {
  const char* name;
  // A std::string with its own length, because the Binary case begins with a zero byte.
  std::string bytes;
};

std::ostream& operator<<(std::ostream& out, const BrokenCase& c) { return out << c.name; }

class ReminderBrokenFileTest : public ReminderStoreTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(ReminderBrokenFileTest, StartsEmptyAndKeepsTheFileAside) {
  WriteAll(File(), GetParam().bytes);
  // An aside file is already there, so the test also shows that the newer bad file takes its
  // place.
  WriteAll(Aside(), "an older bad file");
  ReminderStore store(File());
  EXPECT_EQ(store.Load(kNow), ReminderStore::LoadResult::kSetAside);
  EXPECT_TRUE(store.Reminders().empty());
  // Moved, not copied: the usual name must be free for the file that the next Add writes.
  EXPECT_FALSE(fs::exists(File()));
  EXPECT_EQ(ReadAll(Aside()), GetParam().bytes);
  // The store goes on: a new reminder makes a new file.
  EXPECT_TRUE(store.Add(At(kNow + 5), kNow));
  ReminderStore again(File());
  EXPECT_EQ(again.Load(kNow), ReminderStore::LoadResult::kRead);
  EXPECT_EQ(again.Reminders().size(), 1u);
}

// The start is kNow + 100, still ahead, so in the cases below a reminder is never rejected for
// being past, just for the defect the case is named after.
const std::string kGoodLine = "1800000100\tcctv1\tCCTV-1\tnews\n";

// One bad line condemns the whole file: GoodLineThenBroken keeps nothing of its good line in
// memory. Empty differs from a missing file, which gives kNoFile. The start in StartTooLarge has
// 20 digits, while the largest 64-bit signed value has 19.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReminderBrokenFileTest,
    ::testing::Values(BrokenCase{"Empty", ""}, BrokenCase{"OtherHeader", "ZELQ reminders 2\n" + kGoodLine},
                      BrokenCase{"NoHeader", kGoodLine},
                      BrokenCase{"ThreeFields", "ZELQ reminders 1\n1800000100\tcctv1\tCCTV-1\n"},
                      BrokenCase{"FiveFields", "ZELQ reminders 1\n1800000100\tcctv1\tCCTV-1\tnews\tmore\n"},
                      BrokenCase{"StartNotANumber", "ZELQ reminders 1\n18000x0100\tcctv1\tCCTV-1\tnews\n"},
                      BrokenCase{"NegativeStart", "ZELQ reminders 1\n-5\tcctv1\tCCTV-1\tnews\n"},
                      BrokenCase{"StartTooLarge", "ZELQ reminders 1\n99999999999999999999\tcctv1\tCCTV-1\tnews\n"},
                      BrokenCase{"NoChannel", "ZELQ reminders 1\n1800000100\t\tCCTV-1\tnews\n"},
                      BrokenCase{"GoodLineThenBroken", "ZELQ reminders 1\n" + kGoodLine + "garbage\n"},
                      BrokenCase{"Binary", std::string("\0\xff\xfe\x01", 4)}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

TEST_F(ReminderStoreTest, AFolderInThePlaceOfTheFileIsSetAside) {
  // The folder has something in it, so the check below can tell that it was moved with its
  // contents and not replaced by a new one.
  fs::create_directories(File() / "inside");
  ReminderStore store(File());
  EXPECT_EQ(store.Load(kNow), ReminderStore::LoadResult::kSetAside);
  EXPECT_TRUE(fs::is_directory(Aside() / "inside"));
  EXPECT_TRUE(store.Add(At(kNow + 5), kNow));
  EXPECT_TRUE(fs::is_regular_file(File()));
}

TEST_F(ReminderStoreTest, AFileThatCannotBeSetAsideIsNeverOverwritten) {
  // A folder that cannot be written to stops the rename; the file stays as the viewer left it.
  WriteAll(File(), "broken");
  // Renaming an entry needs write permission on the folder that holds it; read and execute still
  // let the store open the file.
  fs::permissions(m_folder.Path(), fs::perms::owner_read | fs::perms::owner_exec);
  // Root is not bound by permission bits, so the rename would succeed and the test would show
  // nothing; a trial write finds that out.
  if (WriteFileAtomically(m_folder.Path() / "probe", "x")) GTEST_SKIP() << "running with rights over every folder";
  ReminderStore store(File());
  // The same result as after a successful rename, so the caller cannot tell from it whether the
  // file was moved.
  EXPECT_EQ(store.Load(kNow), ReminderStore::LoadResult::kSetAside);
  // Add reports success although nothing reaches the disk; the reminder lasts as long as this
  // store.
  EXPECT_TRUE(store.Add(At(kNow + 5), kNow));  // held in memory
  EXPECT_EQ(store.Reminders().size(), 1u);
  // Given back before the end, since deleting the folder's entries needs write permission too.
  fs::permissions(m_folder.Path(), fs::perms::owner_all);
  EXPECT_EQ(ReadAll(File()), "broken");
}

}  // namespace
}  // namespace zelq

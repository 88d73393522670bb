// Favourites on disk: the order of starring, restarts, bad lines and a file that cannot be read.
#include "app/favourites.h"

#include <gtest/gtest.h>

#include <ostream>

#include "common/file_bytes.h"
#include "common/temp_folder.h"

namespace zelq {
namespace {

using Entry = Favourites::Entry;

// gtest builds a new fixture for every test, so each one starts with an empty folder and no
// favourites file.
class FavouritesTest : public ::testing::Test {
 protected:
  std::filesystem::path File() const { return m_folder.Path() / Favourites::kFileName; }
  void WriteFile(const std::string& bytes) const { testing::WriteAll(File(), bytes); }
  testing::TempFolder m_folder;
};

TEST_F(FavouritesTest, StarsInOrderSurviveARestartAndUnstarring) {
  Favourites favourites(File());
  favourites.Load();
  EXPECT_TRUE(favourites.Empty());
  // Toggle returns whether the id is starred afterwards: true here, false when it removes a star
  // or when the id is empty and nothing is added.
  EXPECT_TRUE(favourites.Toggle(u"202", u"浙江卫视"));
  EXPECT_TRUE(favourites.Toggle(u"101", u"CCTV-1"));
  // On disk a tab parts id from name and a line end closes the entry, so both are expected back as
  // spaces.
  EXPECT_TRUE(favourites.Toggle(u"301", u"体育\t台\n"));  // a name that would break its line
  EXPECT_FALSE(favourites.Toggle(u"", u"nothing"));
  EXPECT_FALSE(favourites.SaveFailed());

  // A second object on the same file stands in for a restart. No save is called in between, so
  // Toggle itself must have written the list.
  Favourites again(File());
  again.Load();
  EXPECT_EQ(again.Entries(), (std::vector<Entry>{{u"202", u"浙江卫视"}, {u"101", u"CCTV-1"}, {u"301", u"体育 台 "}}));
  EXPECT_FALSE(again.Toggle(u"101", u"CCTV-1"));
  // Unstarring forgets the old place: 101 goes from second to last, behind 301.
  EXPECT_TRUE(again.Toggle(u"101", u"CCTV-1"));  // starred again: now the last
  Favourites third(File());
  third.Load();
  EXPECT_EQ(third.Entries(), (std::vector<Entry>{{u"202", u"浙江卫视"}, {u"301", u"体育 台 "}, {u"101", u"CCTV-1"}}));
  EXPECT_TRUE(third.Contains(u"301"));
  EXPECT_FALSE(third.Contains(u"999"));
}

struct FileCase {
  const char* name;
  std::string bytes;
  std::vector<Entry> entries;
};
std::ostream& operator<<(std::ostream& out, const FileCase& c) { return out << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from FavouritesTest.
class FavouritesFile : public FavouritesTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FavouritesFile, ReadsWhatItCan) {
  WriteFile(GetParam().bytes);
  Favourites favourites(File());
  favourites.Load();
  EXPECT_EQ(favourites.Entries(), GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FavouritesFile,
    ::testing::Values(FileCase{"Empty", "", {}},
                      FileCase{"WindowsLineEnds", "1\ta\r\n2\tb\r\n", {{u"1", u"a"}, {u"2", u"b"}}},
                      FileCase{"NoLastLineEnd", "1\ta\n2\tb", {{u"1", u"a"}, {u"2", u"b"}}},
                      FileCase{"BlankAndIdlessLinesSkipped", "\n\tname\n3\tc\n", {{u"3", u"c"}}},
                      FileCase{"IdWithoutName", "7\n", {{u"7", u""}}},
                      FileCase{"DuplicateKeepsTheFirst", "1\ta\n1\tb\n", {{u"1", u"a"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FavouritesTest, AnUnreadableFileIsKeptAsideNotOverwritten) {
  // One byte over the limit is enough for Load to turn the file down, whatever its content.
  WriteFile(std::string(Favourites::kMaxFileBytes + 1, 'x'));
  Favourites favourites(File());
  favourites.Load();
  EXPECT_TRUE(favourites.Empty());
  EXPECT_EQ(std::filesystem::file_size(File().string() + ".bad"), Favourites::kMaxFileBytes + 1);
  EXPECT_TRUE(favourites.Toggle(u"1", u"a"));
  // Only the new entry is in the file, so the write started afresh and the set-aside bytes stay in
  // the .bad file.
  EXPECT_EQ(testing::ReadAll(File()), "1\ta\n");
}

TEST_F(FavouritesTest, AFailedWriteKeepsTheListAndSaysSo) {
  // The folder "gone" is never created, so the file cannot be opened for writing. Toggle still
  // returns true because it reports the list in memory; the disk error shows only in SaveFailed.
  Favourites favourites(m_folder.Path() / "gone" / Favourites::kFileName);
  EXPECT_TRUE(favourites.Toggle(u"1", u"a"));
  EXPECT_TRUE(favourites.SaveFailed());
  EXPECT_TRUE(favourites.Contains(u"1"));
}

}  // namespace
}  // namespace zelq

/*
 * Tests reading and editing of INI text, in memory through ProfileText and on disk through
 * ReadProfileString and WriteProfileString. Bytes go in with a codec, Get and Set work on UTF-16
 * names and values, and ToBytes gives the bytes back. Tables of cases cover lookup, edits and
 * refused edits; a fixture with a folder of its own then covers links, permissions, failures and
 * size. Throughout, an edit may change only the lines it must, and a refused one changes nothing.
 */
#include "platform/profile_file.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "common/file_bytes.h"
#include "common/pair_code_page_codec.h"

namespace zelq {
namespace {

namespace fs = std::filesystem;
using testing::PairCodePageCodec;
using testing::ReadAll;
using testing::Utf16File;
using testing::WriteAll;

// In the cases below this codec maps a two-byte character to the code made of its bytes: B0 A1 is
// U+B0A1, and 81 5D is U+815D. U+00E9 has no form in it, which the move to UTF-16 depends on.
const PairCodePageCodec kCodec;

// ---- Reading ------------------------------------------------------------------------------

struct ReadCase {
  const char* name;
  std::string file;
  std::u16string section;
  std::u16string key;
  // Nullopt means the key was not found; a key that is there without a value gives an empty
  // string.
  std::optional<std::u16string> expected;
};
std::ostream& operator<<(std::ostream& out, const ReadCase& c) { return out << c.name; }

class ProfileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProfileRead, FindsTheValue) {
  const ReadCase& c = GetParam();
  ProfileText text(c.file, kCodec);
  EXPECT_EQ(text.Get(c.section, c.key), c.expected);
}

// Lookup stops at the first section whose name matches, so a key that stands only in a later
// duplicate is not found. There are no comments in this format: ";k=1" defines a key named ";k".
// In the bad UTF-8 case the cut-off sequence E4 B8 gives one question mark per byte. Some literals
// are split, as in "\x03B4" "ELTA", because a hex escape takes in every hex digit that follows and
// would swallow the E.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRead,
    ::testing::Values(
        ReadCase{"SectionAndKeyIgnoreCase", "[zelq]\r\nserverurl=abc\r\n", u"ZELQ", u"ServerUrl", u"abc"},
        ReadCase{"FullWidthIgnoresCase", Utf16File(u"[\xFF21]\nk=v\n"), u"\xFF41", u"K", u"v"},
        ReadCase{"FirstKeyWins", "[ZELQ]\nKey=one\nKEY=two\n", u"ZELQ", u"key", u"one"},
        ReadCase{"FirstSectionWins", "[A]\nk=1\n[a]\nk=2\nonly=3\n", u"A", u"k", u"1"},
        ReadCase{"LaterDuplicateSectionIsNotSearched", "[A]\nk=1\n[a]\nonly=3\n", u"A", u"only", std::nullopt},
        ReadCase{"BlanksAroundNamesAndValues", "  [ ZELQ ] \n \t Home Page \t=  a b  \t\n", u"ZELQ", u"Home Page", u"a b"},
        ReadCase{"CallerNamesAreTrimmedToo", "[S]\nk=v\n", u" S ", u"\tk ", u"v"},
        ReadCase{"DoubleQuotesDropped", "[S]\nk=\" padded \"\n", u"S", u"k", u" padded "},
        ReadCase{"SingleQuotesDropped", "[S]\nk='x'\n", u"S", u"k", u"x"},
        ReadCase{"UnmatchedQuoteKept", "[S]\nk=\"x'\n", u"S", u"k", u"\"x'"},
        ReadCase{"OnlyFirstEqualsSplits", "[S]\nurl=http://h/?a=b\n", u"S", u"url", u"http://h/?a=b"},
        ReadCase{"KeyWithoutEqualsIsEmpty", "[S]\nflag\n", u"S", u"flag", u""},
        ReadCase{"EmptyValue", "[S]\nk=\n", u"S", u"k", u""},
        ReadCase{"KeyBeforeAnySectionIgnored", "k=v\n[S]\n", u"S", u"k", std::nullopt},
        ReadCase{"KeyOfAnotherSection", "[A]\nk=v\n[B]\n", u"B", u"k", std::nullopt},
        ReadCase{"LastSectionWithoutNewline", "[A]\nk=1\n[B]\nk=2", u"B", u"k", u"2"},
        ReadCase{"LoneCrBreaks", "[A]\rk=1\rj=2", u"A", u"j", u"2"},
        ReadCase{"CrLfBreaks", "[A]\r\nk=1\r\n", u"A", u"k", u"1"},
        ReadCase{"TextAfterBracketIgnored", "[A] ; note\nk=1\n", u"A", u"k", u"1"},
        ReadCase{"SectionWithoutClosingBracket", "[A\nk=1\n", u"A", u"k", u"1"},
        ReadCase{"CommentLinesAreOrdinaryKeys", "[A]\n;k=1\nk=2\n", u"A", u"k", u"2"},
        // 0x81 0x5D is one two-byte character; its "]" does not close the name.
        ReadCase{"TrailByteLooksLikeBracket", "[\x81]x]\nk=1\n", u"\x815Dx", u"k", u"1"},
        ReadCase{"TwoByteValue", "[S]\nk=\xB0\xA1\xB0\xA2\n", u"S", u"k", u"\xB0A1\xB0A2"},
        ReadCase{"EmptyFile", "", u"S", u"k", std::nullopt},
        ReadCase{"EmptyKeyNeverFound", "[S]\n=v\n", u"S", u"", std::nullopt},
        ReadCase{"Utf16File", Utf16File(u"[\x4E2D]\r\n\x6587=\x503C\r\n"), u"\x4E2D", u"\x6587", u"\x503C"},
        ReadCase{"Utf16FileIgnoresCase", Utf16File(u"[\x0394" u"elta]\nKEY=v"), u"\x03B4" "ELTA", u"key", u"v"},
        ReadCase{"Utf8WithMark", "\xEF\xBB\xBF[\xE4\xB8\xAD]\r\nk=\xE6\x96\x87\r\n", u"\x4E2D", u"k", u"\x6587"},
        ReadCase{"Utf8BadSequenceIsReplaced", "\xEF\xBB\xBF[S]\nk=a\xE4\xB8\n", u"S", u"k", u"a??"},
        ReadCase{"Utf8FourByteCharacter", "\xEF\xBB\xBF[S]\nk=\xF0\x9F\x93\xBA\n", u"S", u"k", u"\xD83D\xDCFA"},
        ReadCase{"Utf16OddTrailingByte", Utf16File(u"[S]\nk=v") + "\x01", u"S", u"k", u"v"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Writing ------------------------------------------------------------------------------

struct WriteCase {
  const char* name;
  std::string before;
  std::u16string section;
  std::u16string key;
  std::u16string value;
  // The complete bytes expected after the edit, so a change to any other line fails the case too.
  std::string after;
};
std::ostream& operator<<(std::ostream& out, const WriteCase& c) { return out << c.name; }

class ProfileWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWrite, EditsOnlyWhatItMust) {
  const WriteCase& c = GetParam();
  ProfileText text(c.before, kCodec);
  ASSERT_TRUE(text.Set(c.section, c.key, c.value));
  EXPECT_EQ(text.ToBytes(), c.after);
  // Reads the value back from the expected bytes, which proves that the quoting undoes itself: 'q'
  // is written as ''q'', and reading drops only the outer pair.
  EXPECT_EQ(ProfileText(c.after, kCodec).Get(c.section, c.key), c.value);
}

// A replaced line keeps its indent and the file's spelling of the key but loses the blanks around
// "=", so "  ServerUrl = old  " becomes "  ServerUrl=new". An added key goes before the blank
// lines that end its section and takes the break of the line above it: after "x=1\n" it ends in
// "\n" though the header ends in "\r\n". An empty file gets CRLF. If the codec cannot hold the new
// text, the whole file moves to UTF-16, the old lines included.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileWrite,
    ::testing::Values(
        WriteCase{"ReplacesInPlaceKeepingOtherLines",
                  "; head\r\n[ZELQ]\r\nA=1\r\n  ServerUrl = old  \r\nB = 2 \r\n\r\n[X]\r\nServerUrl=x\r\n",
                  u"zelq", u"serverurl", u"new",
                  "; head\r\n[ZELQ]\r\nA=1\r\n  ServerUrl=new\r\nB = 2 \r\n\r\n[X]\r\nServerUrl=x\r\n"},
        WriteCase{"ReplacesOnlyTheFirstKey", "[S]\nk=1\nk=2\n", u"S", u"k", u"3", "[S]\nk=3\nk=2\n"},
        WriteCase{"ReplacesLastLineWithoutNewline", "[S]\nk=1", u"S", u"k", u"22", "[S]\nk=22"},
        WriteCase{"AddsKeyAtEndOfSectionBeforeBlankLines", "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n",
                  u"A", u"z", u"3", "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n"},
        WriteCase{"AddsKeyToSectionAtEndWithoutNewline", "[A]\nx=1\n[B]", u"B", u"y", u"2",
                  "[A]\nx=1\n[B]\ny=2\n"},
        WriteCase{"AddsKeyUnderEmptySection", "[A]\n[B]\n", u"A", u"k", u"v", "[A]\nk=v\n[B]\n"},
        WriteCase{"AddsSectionToEmptyFile", "", u"ZELQ", u"k", u"v", "[ZELQ]\r\nk=v\r\n"},
        WriteCase{"AddsSectionUsingTheFilesBreaks", "[A]\nx=1\n", u"B", u"k", u"v",
                  "[A]\nx=1\n[B]\nk=v\n"},
        WriteCase{"AddsSectionAfterLastLineWithoutNewline", "[A]\r\nx=1", u"B", u"k", u"v",
                  "[A]\r\nx=1\r\n[B]\r\nk=v\r\n"},
        WriteCase{"KeepsMixedBreaksApart", "[A]\r\nx=1\n\n[B]\r\n", u"A", u"y", u"2",
                  "[A]\r\nx=1\ny=2\n\n[B]\r\n"},
        WriteCase{"QuotesValueWithOuterBlanks", "[S]\n", u"S", u"k", u" a ", "[S]\nk=\" a \"\n"},
        WriteCase{"QuotesQuotedValue", "[S]\n", u"S", u"k", u"'q'", "[S]\nk=''q''\n"},
        WriteCase{"WritesTwoByteText", "[S]\n", u"S", u"\xB0A1", u"\xB0A2", "[S]\n\xB0\xA1=\xB0\xA2\n"},
        WriteCase{"Utf16FileStaysUtf16", Utf16File(u"[S]\r\nk=1\r\n"), u"S", u"k", u"\x65B0",
                  Utf16File(u"[S]\r\nk=\x65B0\r\n")},
        WriteCase{"Utf8FileStaysUtf8", "\xEF\xBB\xBF[S]\nold=x\n", u"S", u"k", u"\x00E9\xD83D\xDCFA",
                  "\xEF\xBB\xBF[S]\nold=x\nk=\xC3\xA9\xF0\x9F\x93\xBA\n"},
        WriteCase{"UnencodableTextMovesFileToUtf16", "[S]\r\nold=\xB0\xA1\r\n", u"S", u"k",
                  u"\x00E9", Utf16File(u"[S]\r\nold=\xB0A1\r\nk=\x00E9\r\n")}),
    [](const auto& info) { return std::string(info.param.name); });

struct RejectCase {
  const char* name;
  std::u16string section;
  std::u16string key;
  std::u16string value;
};
std::ostream& operator<<(std::ostream& out, const RejectCase& c) { return out << c.name; }

class ProfileRejectedWrite : public ::testing::TestWithParam<RejectCase> {};

// Set must refuse before it touches anything, so the bytes are compared as well as the result.
TEST_P(ProfileRejectedWrite, LeavesTheTextAlone) {
  const RejectCase& c = GetParam();
  const std::string before = "[S]\nk=v\n";
  ProfileText text(before, kCodec);
  EXPECT_FALSE(text.Set(c.section, c.key, c.value));
  EXPECT_EQ(text.ToBytes(), before);
}

// Each of these would not read back as what was asked for. A key "a=b" would split at its first
// "=" into key "a", "[T]" would open a section, and a line break in a value would turn its rest
// into lines of their own. The blank section name is empty once trimmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRejectedWrite,
    ::testing::Values(RejectCase{"EmptySection", u" ", u"k", u"v"},
                      RejectCase{"EmptyKey", u"S", u"", u"v"},
                      RejectCase{"BracketInSection", u"a]b", u"k", u"v"},
                      RejectCase{"EqualsInKey", u"S", u"a=b", u"v"},
                      RejectCase{"KeyLooksLikeSection", u"S", u"[T]", u"v"},
                      RejectCase{"NewlineInValue", u"S", u"k", u"a\n[S]\nk=evil"},
                      RejectCase{"CarriageReturnInKey", u"S", u"a\rb", u"v"},
                      RejectCase{"NewlineInSection", u"S\nT", u"k", u"v"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileText, UnchangedTextKeepsItsBytes) {
  // The samples include lone CRs, an odd last byte after UTF-16 text, and bytes that are not valid
  // UTF-8. Reading replaces or drops such bytes, so ToBytes cannot simply encode the decoded text
  // again; untouched text has to keep its source bytes.
  for (std::string bytes : {std::string("[a]\r\n\r\n x = y \r;c\n\n"), Utf16File(u"[s]\nk=v") + "x",
                            std::string("\xEF\xBB\xBF[s]\nk=\xFF\xC3\n"),
                            std::string("\x81\x5D\xFF]\n=")}) {
    EXPECT_EQ(ProfileText(bytes, kCodec).ToBytes(), bytes);
  }
}

// ---- Files --------------------------------------------------------------------------------

class ProfileFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests apart, even when several test processes run at
    // once.
    m_dir = fs::temp_directory_path() /
            ("zelq-profile-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by an interrupted run may already stand here.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    m_file = m_dir / "config.ini";
  }
  void TearDown() override {
    // The read-only test takes write permission from the folder, and without it the files inside
    // could not be removed.
    fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(m_dir);
  }

  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_dir)) names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting makes the list comparable with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path m_dir;
  // SetUp only names this file. It does not exist until a test writes it.
  fs::path m_file;
};

TEST_F(ProfileFileTest, MissingFileReadsTheDefault) {
  EXPECT_EQ(ReadProfileString(m_file, u"S", u"k", u"fallback", kCodec), u"fallback");
  // A missing parent folder is no different from a missing file: the default comes back, here an
  // empty one.
  EXPECT_EQ(ReadProfileString(m_dir / "no" / "such.ini", u"S", u"k", u"", kCodec), u"");
}

TEST_F(ProfileFileTest, MissingKeyReadsTheDefault) {
  WriteAll(m_file, "[S]\nother=1\n");
  EXPECT_EQ(ReadProfileString(m_file, u"S", u"k", u"d", kCodec), u"d");
  // The key exists, but in section S; asking for it under T must not find it.
  EXPECT_EQ(ReadProfileString(m_file, u"T", u"other", u"d", kCodec), u"d");
}

TEST_F(ProfileFileTest, WriteCreatesTheFileAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(WriteProfileString(m_file, u"ZELQ", u"k", u"v", kCodec));
  // The second write has to find the section made by the first and add to it, not start another.
  ASSERT_TRUE(WriteProfileString(m_file, u"ZELQ", u"k2", u"v2", kCodec));
  EXPECT_EQ(ReadAll(m_file), "[ZELQ]\r\nk=v\r\nk2=v2\r\n");
  // A scratch file left by either write would show up as a second entry.
  EXPECT_EQ(Entries(), std::vector<std::string>{"config.ini"});
  EXPECT_EQ(ReadProfileString(m_file, u"zelq", u"K2", u"", kCodec), u"v2");
}

TEST_F(ProfileFileTest, Utf16FileRoundTrip) {
  WriteAll(m_file, Utf16File(u"[\x8BBE\x7F6E]\r\nname=\x4E00\r\n"));
  // The section name is matched in UTF-16, so neither it nor the value passes through the two-byte
  // codec.
  ASSERT_TRUE(WriteProfileString(m_file, u"\x8BBE\x7F6E", u"name", u"\x4E8C\x4E09", kCodec));
  EXPECT_EQ(ReadAll(m_file), Utf16File(u"[\x8BBE\x7F6E]\r\nname=\x4E8C\x4E09\r\n"));
  EXPECT_EQ(ReadProfileString(m_file, u"\x8BBE\x7F6E", u"NAME", u"", kCodec), u"\x4E8C\x4E09");
}

TEST_F(ProfileFileTest, WriteKeepsPermissionsAndFollowsSymbolicLinks) {
  const fs::path target = m_dir / "real.ini";
  WriteAll(target, "[S]\nk=1\n");
  // Group read without read for others is a mode that the usual umask of 022 would not give a new
  // file, so a write that forgot to carry the permissions over would be noticed.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The target is relative and resolves from the link's own folder, not from the working
  // directory.
  fs::create_symlink("real.ini", m_file);
  ASSERT_TRUE(WriteProfileString(m_file, u"S", u"k", u"2", kCodec));
  // Renaming a new file over the link's own path would leave a regular file here and the target
  // unchanged.
  EXPECT_TRUE(fs::is_symlink(m_file));
  EXPECT_EQ(ReadAll(target), "[S]\nk=2\n");
  // The mask covers the read, write and execute bits only.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"config.ini", "real.ini"}));
}

TEST_F(ProfileFileTest, RejectedWriteLeavesTheFileAlone) {
  WriteAll(m_file, "[S]\nk=1\n");
  EXPECT_FALSE(WriteProfileString(m_file, u"S", u"k", u"a\nb", kCodec));
  EXPECT_EQ(ReadAll(m_file), "[S]\nk=1\n");
}

TEST_F(ProfileFileTest, UnwritablePlacesGiveFailureNotCrash) {
  // A folder that does not exist, a "folder" that is a file, a file name that is a folder.
  WriteAll(m_dir / "plain", "x");
  fs::create_directory(m_dir / "folder.ini");
  // Each path fails at a different step: the parent is absent, the parent is not a folder, or the
  // name is taken by a folder. Reading must still give the default in all three.
  for (const fs::path& path : {m_dir / "missing" / "config.ini", m_dir / "plain" / "config.ini",
                               m_dir / "folder.ini"}) {
    SCOPED_TRACE(path.string());
    EXPECT_FALSE(WriteProfileString(path, u"S", u"k", u"v", kCodec));
    EXPECT_EQ(ReadProfileString(path, u"S", u"k", u"d", kCodec), u"d");
  }
  // A failed write must not have removed or replaced the folder that holds the name.
  EXPECT_TRUE(fs::is_directory(m_dir / "folder.ini"));
}

TEST_F(ProfileFileTest, ReadOnlyFolderGivesFailure) {
  WriteAll(m_file, "[S]\nk=1\n");
  // Others keep read and search permission, since the child below may run as another user and
  // still has to open the file.
  fs::permissions(m_dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // Root may write anywhere, so the write runs in a child that has given up root.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child answers through its exit code, because a failed EXPECT inside it would not be
  // counted in the parent: 0 is the expected outcome, 1 a wrong one, and 2 means root could not be
  // given up.
  if (child == 0) {
    // The group goes first; once the user has changed, the process may no longer change its group.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const bool wrote = WriteProfileString(m_file, u"S", u"k", u"2", kCodec);
    // Reading is checked as well, so that a file which merely became unreachable does not pass for
    // a refused write.
    const bool still_reads = ReadProfileString(m_file, u"S", u"k", u"", kCodec) == u"1";
    ::_exit(!wrote && still_reads ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Seen from the parent, the file is whole and no scratch file was left beside it.
  EXPECT_EQ(ReadAll(m_file), "[S]\nk=1\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"config.ini"});
}

TEST_F(ProfileFileTest, ReadOnlyFileSystemGivesFailure) {
  // /proc refuses new files even to root.
  EXPECT_FALSE(WriteProfileString("/proc/self/zelq-config.ini", u"S", u"k", u"v", kCodec));
}

TEST_F(ProfileFileTest, OversizedFileIsNeitherReadNorReplaced) {
  {
    std::ofstream out(m_file, std::ios::binary);
    out << "[S]\nk=1\n";
    // Seeking past the eight bytes written and adding one at offset kMaxProfileFileBytes makes the
    // file exactly one byte too long. The gap is not written out, so this stays quick.
    out.seekp(static_cast<std::streamoff>(kMaxProfileFileBytes));
    out << "x";
  }
  // The key stands in the first eight bytes, yet the default is returned: the size alone rules the
  // file out, and no leading part is used.
  EXPECT_EQ(ReadProfileString(m_file, u"S", u"k", u"d", kCodec), u"d");
  EXPECT_FALSE(WriteProfileString(m_file, u"S", u"k", u"2", kCodec));
  // An unchanged size shows that the refused write neither cut the file down nor put a short one
  // in its place.
  EXPECT_EQ(fs::file_size(m_file), kMaxProfileFileBytes + 1);
}

}  // namespace
}  // namespace zelq

/*
 * Checks text lookup by key in languages/language.xml below a program folder. The first group
 * writes its own small files into a temporary folder and reads them back through LanguageTable,
 * covering encodings, nesting, edits, threads and unusable input, which gives an empty text rather
 * than an error. The ShippedLanguageFile tests use the source tree as the program folder and
 * compare its language file with language_key::kAll in both directions. The last of them also
 * scans the sources for keys written as literals.
 */
#include "app/language_table.h"

#include <gtest/gtest.h>

#include <ostream>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <regex>
#include <set>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/file_bytes.h"
#include "platform/program_paths.h"
#include "support/text_converter.h"
#include "support/xml_reader.h"
#include "zelq/build_config.h"

namespace zelq {
namespace {

namespace fs = std::filesystem;
using testing::Utf16File;

class LanguageTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parameterised test names hold "/"; one flat folder per test is easier to remove.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // For example "FindsTheText/ChildText" becomes "FindsTheText_ChildText"; with the slash kept,
    // TearDown would remove the inner folder and leave its parent behind.
    std::replace(name.begin(), name.end(), '/', '_');
    // The process id keeps two runs of the test program at the same time out of each other's
    // folders.
    m_folder = fs::temp_directory_path() / ("zelq-lang-" + std::to_string(::getpid()) + "-" + name);
    // A run that was killed skips TearDown, and process ids come round again: a leftover
    // language.xml would spoil the tests that expect no file.
    fs::remove_all(m_folder);
    fs::create_directories(m_folder / "languages");
  }
  void TearDown() override { fs::remove_all(m_folder); }

  // The bytes are given as they should stand on disk, so a case picks its own encoding and may
  // hold no XML at all.
  void WriteLanguageFile(const std::string& bytes) {
    testing::WriteAll(m_folder / "languages" / "language.xml", bytes);
  }

  fs::path m_folder;
};

struct LookupCase {
  const char* name;
  // A std::string because UTF-16 text holds zero bytes, at which a C string would end.
  std::string file;
  std::u16string key;
  std::u16string expected;
};
// Used by GoogleTest to name the parameter in its messages in place of a dump of the object.
std::ostream& operator<<(std::ostream& out, const LookupCase& c) { return out << c.name; }

class LanguageLookup : public LanguageTableTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(LanguageLookup, FindsTheText) {
  const LookupCase& c = GetParam();
  WriteLanguageFile(c.file);
  EXPECT_EQ(LanguageTable(m_folder).Lookup(c.key), c.expected);
}

// Only direct children of LANGUAGE count: in GrandchildBeforeChild the deeper A comes first in the
// file, yet "top" is found. The UTF-8 and the gb2312 case hold different bytes and expect the same
// two characters, so the declared encoding has to be honoured.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageLookup,
    ::testing::Values(
        LookupCase{"ChildText", "<LANGUAGE><A>one</A><B>two</B></LANGUAGE>", u"B", u"two"},
        LookupCase{"FirstOccurrenceWins", "<LANGUAGE><A>first</A><A>second</A></LANGUAGE>", u"A", u"first"},
        LookupCase{"GrandchildIgnored", "<LANGUAGE><G><A>deep</A></G></LANGUAGE>", u"A", u""},
        LookupCase{"GrandchildBeforeChild", "<LANGUAGE><G><A>deep</A></G><A>top</A></LANGUAGE>", u"A", u"top"},
        LookupCase{"MissingKey", "<LANGUAGE><A>x</A></LANGUAGE>", u"B", u""},
        LookupCase{"EmptyKey", "<LANGUAGE><A>x</A></LANGUAGE>", u"", u""},
        LookupCase{"KeyOutsideLanguage", "<ROOT><A>x</A></ROOT>", u"A", u""},
        LookupCase{"NamesAreCaseSensitive", "<LANGUAGE><a>x</a></LANGUAGE>", u"A", u""},
        LookupCase{"EntitiesDecoded", "<LANGUAGE><A>a &amp; b &#x4E2D;</A></LANGUAGE>", u"A", u"a & b \x4E2D"},
        LookupCase{"Utf8WithDeclaration",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LANGUAGE>\n\t<T>\xE4\xB8\xAD\xE6\x96\x87</T>\n</LANGUAGE>",
                   u"T", u"\x4E2D\x6587"},
        LookupCase{"Gb2312Declared",
                   "<?xml version=\"1.0\" encoding=\"gb2312\"?><LANGUAGE><T>\xD6\xD0\xCE\xC4</T></LANGUAGE>",
                   u"T", u"\x4E2D\x6587"},
        LookupCase{"Utf16WithMark", Utf16File(u"<LANGUAGE><T>\x4E2D</T></LANGUAGE>"), u"T", u"\x4E2D"},
        LookupCase{"NotXmlAtAll", "\x01\x02garbage", u"A", u""},
        LookupCase{"EmptyFile", "", u"A", u""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LanguageTableTest, MissingFileGivesEmptyTexts) {
  LanguageTable table(m_folder);
  for (std::u16string_view key : language_key::kAll) EXPECT_EQ(table.Lookup(key), u"");
  EXPECT_EQ(table.LoadTimerText(10), u"");
  EXPECT_EQ(LanguageTable(fs::path()).Lookup(language_key::kWndCaptionText), u"");
}

TEST_F(LanguageTableTest, EditedFileTakesEffectAtTheNextLookup) {
  // Built before the file exists, so a table that read its file just once, in the constructor,
  // would fail here.
  LanguageTable table(m_folder);
  WriteLanguageFile("<LANGUAGE><ZELQ_WND_CAPTION_TEXT>old</ZELQ_WND_CAPTION_TEXT></LANGUAGE>");
  EXPECT_EQ(table.Lookup(language_key::kWndCaptionText), u"old");
  // "old" and "new" are equally long, so a change check by file size alone would miss this edit.
  WriteLanguageFile("<LANGUAGE><ZELQ_WND_CAPTION_TEXT>new</ZELQ_WND_CAPTION_TEXT></LANGUAGE>");
  EXPECT_EQ(table.Lookup(language_key::kWndCaptionText), u"new");
}

TEST_F(LanguageTableTest, SharedTableFollowsTheProgramFolder) {
  WriteLanguageFile("<LANGUAGE><K>v</K></LANGUAGE>");
  SetProgramFolderOverride(m_folder);
  EXPECT_EQ(LanguageTable::Shared().Lookup(u"K"), u"v");
  SetProgramFolderOverride(m_folder / "elsewhere");
  EXPECT_EQ(LanguageTable::Shared().Lookup(u"K"), u"");
  // The override outlives the test; left set, it would point later tests at a folder that does not
  // exist.
  SetProgramFolderOverride(std::nullopt);
}

TEST_F(LanguageTableTest, LookupsOnSeveralThreads) {
  WriteLanguageFile("<LANGUAGE><A>a</A><B>b</B></LANGUAGE>");
  LanguageTable table(m_folder);
  std::vector<std::thread> threads;
  // One counter per thread: they write to different elements, so no lock is needed.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Threads 1 and 3 ask for A, 0 and 2 for B, so a text handed to the wrong thread is
        // counted.
        if (table.Lookup(t % 2 ? u"A" : u"B") != (t % 2 ? u"a" : u"b")) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST_F(LanguageTableTest, LoadTimerTextIsFormattedWithTheSeconds) {
  WriteLanguageFile("<LANGUAGE><ZELQ_WND_LOAD_TIMER>%d s</ZELQ_WND_LOAD_TIMER></LANGUAGE>");
  EXPECT_EQ(LanguageTable(m_folder).LoadTimerText(7), u"7 s");
  // The template comes from a file, and %s would take the number 7 for a pointer; a template of
  // this form gives an empty text instead of being formatted.
  WriteLanguageFile("<LANGUAGE><ZELQ_WND_LOAD_TIMER>%s%s%n</ZELQ_WND_LOAD_TIMER></LANGUAGE>");
  EXPECT_EQ(LanguageTable(m_folder).LoadTimerText(7), u"");
}

// The shipped language file holds a text for every key the program uses, in the form it needs.
TEST(ShippedLanguageFile, HoldsEveryKey) {
  LanguageTable table{fs::path(build::kSourceDir)};
  for (std::u16string_view key : language_key::kAll) {
    SCOPED_TRACE(Utf16ToUtf8(key));
    EXPECT_NE(table.Lookup(key), u"");
  }
  // Compared in full, since a text decoded wrongly would still pass the non-empty check above.
  EXPECT_EQ(table.Lookup(language_key::kDetectDlgCaption), u"ZELQ\x6545\x969C\x68C0\x6D4B");
  EXPECT_EQ(table.LoadTimerText(10), u"10 \x79D2\x540E\x91CD\x65B0\x52A0\x8F7D");
  // The mail subject goes into a mailto link unencoded: no characters that end or split it.
  EXPECT_EQ(table.Lookup(language_key::kWndButFeedSubject).find_first_of(u" &?#%"), std::u16string::npos);
}

// The file holds exactly the keys the program knows: a misspelt element name shows up here.
TEST(ShippedLanguageFile, HoldsNoUnknownKeys) {
  // Read without LanguageTable, which answers for a key it is given but is not asked here to list
  // what the file holds.
  XmlReader reader;
  ASSERT_TRUE(reader.LoadFile((fs::path(build::kSourceDir) / LanguageTable::kRelativePath).string()));
  ASSERT_TRUE(reader.SeekElement(u"LANGUAGE"));
  std::set<std::u16string> in_file;
  while (reader.SeekChildElement()) in_file.emplace(reader.TagName(reader.ChildPosition()));
  const std::set<std::u16string> known(language_key::kAll.begin(), language_key::kAll.end());
  // The set drops repeats, so the sizes agree only when kAll lists no key twice.
  EXPECT_EQ(known.size(), language_key::kAll.size());
  EXPECT_EQ(in_file, known);
}

// Code that looks a text up by a literal instead of a language_key constant must still find it.
TEST(ShippedLanguageFile, KeysLookedUpByLiteralAreKnown) {
  // Group 1 is the key. \s* also matches a line break, so a call wrapped after the bracket is
  // found too.
  const std::regex literal_lookup(R"(Lookup\(\s*u\"([A-Za-z0-9_]+)\")");
  const std::set<std::u16string> known(language_key::kAll.begin(), language_key::kAll.end());
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(build::kSourceDir) / "src")) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    // Kept in a named variable because the regex iterators point into this string while the loop
    // runs.
    const std::string source = testing::ReadAll(entry.path());
    for (std::sregex_iterator it(source.begin(), source.end(), literal_lookup), end; it != end; ++it) {
      SCOPED_TRACE(entry.path().string());
      EXPECT_TRUE(known.count(Utf8ToUtf16((*it)[1].str()))) << (*it)[1].str();
    }
  }
}

}  // namespace
}  // namespace zelq

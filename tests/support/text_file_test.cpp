/*
 * Checks how the bytes of a file become UTF-16 text, and the XML report that records the steps.
 * The cases show the order in which an encoding is chosen: a byte order mark, then a declaration
 * near the start, then UTF-8 for text that begins with a less-than sign, then UTF-8 detection with
 * the default code page as the last resort. The closing tests load through XmlReader, which puts
 * its parse entries after those of the file. Tests that need a file write it into a fresh folder
 * that TempFolder makes and removes.
 */
#include "support/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/text_converter.h"
#include "support/xml_reader.h"

namespace zelq {
namespace {

namespace fs = std::filesystem;

// A private folder for the files of one test.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zelq-text-XXXXXX").string();
    // mkdtemp replaces the six X letters inside the string it is given, so the pattern is a
    // writable copy and holds the real folder name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code reports a failed removal there instead of throwing out of
    // the teardown.
    fs::remove_all(m_dir, ec);
  }
  // Writes the bytes unchanged, zeros included, because the length comes from the string and not
  // from a terminator. The stream closes on return, so the file is complete before the caller
  // opens the path.
  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path path = m_dir / name;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  fs::path m_dir;
};

// Input bytes and what loading must yield from them. The flags record the byte order mark: rows
// with one expect 0x1, 0x4 or 0x80 depending on its kind, and rows without one expect 0.
struct LoadCase {
  const char* label;
  std::string bytes;
  std::u16string text;
  std::u16string report;
  uint32_t flags;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.label; }

// The folder comes from TempFolder and the parameter from WithParamInterface; TestWithParam would
// bring in a second testing::Test base next to the one TempFolder has.
class LoadFileTextCase : public TempFolder, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadFileTextCase, DetectsDecodesAndReports) {
  const LoadCase& c = GetParam();
  // Old contents must be replaced, not added to; a call that left them in place would fail the
  // comparisons below.
  std::u16string text = u"stale";
  std::u16string report = u"<stale/>";
  uint32_t flags = 0;
  EXPECT_TRUE(LoadFileText(Write("input", c.bytes), text, report, flags));
  EXPECT_EQ(text, c.text);
  EXPECT_EQ(report, c.report);
  EXPECT_EQ(flags, c.flags);

  // The fuzzable decoding path gives the same answer without a file.
  std::u16string text2, report2;
  uint32_t flags2 = 0;
  DecodeTextBytes(c.bytes, text2, report2, flags2);
  EXPECT_EQ(text2, c.text);
  EXPECT_EQ(report2, c.report);
  EXPECT_EQ(flags2, c.flags);
}

const std::string kBig5Head =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\"></head>";
// This is 1,113 characters long, so whatever is appended lies beyond the first kilobyte.
const std::string kLongComment = "<html><!--" + std::string(1100, '-') + "-->";

// The length in the read entry leaves out the mark and counts bytes for 8-bit text but 16-bit
// units for UTF-16. In the utf8_mark row it is 9, and converted_to gives 8 because the accented
// letter takes two bytes but one unit. An odd last byte of UTF-16 is dropped without an entry. The
// two truncated rows differ by their start: after markup E4 B8 is broken UTF-8 and gives two
// marks, but after abc the text falls to the default code page, where the pair is one character.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadFileTextCase,
    ::testing::Values(
        LoadCase{"empty", "", u"", u"<read encoding=\"\" length=\"0\"/>", 0},
        LoadCase{"utf8_mark", "\xEF\xBB\xBF<a>\xC3\xA9</a>", u"<a>\u00E9</a>",
                 u"<bom/><read encoding=\"UTF-8\" length=\"9\"/><converted_to encoding=\"UTF-16\" length=\"8\"/>",
                 0x4},
        LoadCase{"utf8_mark_only", "\xEF\xBB\xBF", u"",
                 u"<bom/><read encoding=\"UTF-8\" length=\"0\"/><converted_to encoding=\"UTF-16\" length=\"0\"/>",
                 0x4},
        LoadCase{"utf16le_mark_with_nulls", std::string("\xFF\xFE" "A\0\0\0B\0", 8), u"AB",
                 u"<bom/><read encoding=\"UTF-16LE\" length=\"3\"/><nulls_removed count=\"1\"/>", 0x1},
        LoadCase{"utf16le_odd_byte_count", std::string("\xFF\xFE" "A\0B", 5), u"A",
                 u"<bom/><read encoding=\"UTF-16LE\" length=\"1\"/>", 0x1},
        LoadCase{"utf16be_mark", std::string("\xFE\xFF\0A\x4E\x2D", 6), u"A\u4E2D",
                 u"<bom/><read encoding=\"UTF-16BE\" length=\"2\"/><endian_swap/>", 0x80},
        LoadCase{"utf16be_odd_byte_count", std::string("\xFE\xFF\0A\0", 5), u"A",
                 u"<bom/><read encoding=\"UTF-16BE\" length=\"1\"/><endian_swap/>", 0x80},
        LoadCase{"xml_declares_gb2312",
                 "<?xml version=\"1.0\" encoding=\"gb2312\"?><a>\xD6\xD0</a>",
                 u"<?xml version=\"1.0\" encoding=\"gb2312\"?><a>\u4E2D</a>",
                 u"<read encoding=\"gb2312\" length=\"48\"/><converted_to encoding=\"UTF-16\" length=\"47\"/>", 0},
        LoadCase{"xml_declaration_single_quotes_upper_case",
                 "<?XML version='1.0' ENCODING='big5'?><a>\xA4\xA4</a>",
                 u"<?XML version='1.0' ENCODING='big5'?><a>\u4E2D</a>",
                 u"<read encoding=\"big5\" length=\"46\"/><converted_to encoding=\"UTF-16\" length=\"45\"/>", 0},
        LoadCase{"xml_declares_unknown_name_reads_default_code_page",
                 "<?xml encoding=\"x-nothing\"?>\xD6\xD0", u"<?xml encoding=\"x-nothing\"?>\u4E2D",
                 u"<read encoding=\"x-nothing\" length=\"30\"/><converted_to encoding=\"UTF-16\" length=\"29\"/>", 0},
        LoadCase{"xml_without_encoding_is_utf8", "<?xml version=\"1.0\"?><a>\xC3\xA9</a>",
                 u"<?xml version=\"1.0\"?><a>\u00E9</a>",
                 u"<read encoding=\"UTF-8\" length=\"30\"/><converted_to encoding=\"UTF-16\" length=\"29\"/>", 0},
        LoadCase{"html_meta_big5", kBig5Head + "\xA4\xA4",
                 std::u16string(kBig5Head.begin(), kBig5Head.end()) + u"\u4E2D",
                 u"<read encoding=\"big5\" length=\"87\"/><converted_to encoding=\"UTF-16\" length=\"86\"/>", 0},
        LoadCase{"html_meta_upper_case_no_space",
                 "<HTML><META HTTP-EQUIV=content-type CONTENT=\"text/html;charset=GBK\">\xD6\xD0",
                 u"<HTML><META HTTP-EQUIV=content-type CONTENT=\"text/html;charset=GBK\">\u4E2D",
                 u"<read encoding=\"GBK\" length=\"70\"/><converted_to encoding=\"UTF-16\" length=\"69\"/>", 0},
        LoadCase{"meta_after_head_is_not_read",
                 "<html><head></head><meta http-equiv=\"Content-Type\" content=\"charset=big5\">\xC3\xA9",
                 u"<html><head></head><meta http-equiv=\"Content-Type\" content=\"charset=big5\">\u00E9",
                 u"<read encoding=\"UTF-8\" length=\"76\"/><converted_to encoding=\"UTF-16\" length=\"75\"/>", 0},
        LoadCase{"first_tag_not_html", "<body><meta http-equiv=\"Content-Type\" content=\"charset=big5\">",
                 u"<body><meta http-equiv=\"Content-Type\" content=\"charset=big5\">",
                 u"<read encoding=\"UTF-8\" length=\"61\"/><converted_to encoding=\"UTF-16\" length=\"61\"/>", 0},
        LoadCase{"utf8_detected", "h\xC3\xA9llo", u"h\u00E9llo",
                 u"<read encoding=\"UTF-8\" length=\"6\"/><utf8_detection/><converted_to encoding=\"UTF-16\" length=\"5\"/>", 0},
        LoadCase{"gbk_without_declaration_reads_default_code_page", "\xD6\xD0\xCE\xC4", u"\u4E2D\u6587",
                 u"<read encoding=\"\" length=\"4\"/><utf8_detection/><converted_to encoding=\"UTF-16\" length=\"2\"/>", 0},
        LoadCase{"latin1_falls_back_to_default_code_page", "caf\xE9", u"caf?",
                 u"<read encoding=\"\" length=\"4\"/><utf8_detection/><converted_to encoding=\"UTF-16\" length=\"4\"/>", 0},
        LoadCase{"nulls_removed_from_8_bit_text", std::string("a\0b\0", 4), u"ab",
                 u"<read encoding=\"UTF-8\" length=\"4\"/><nulls_removed count=\"2\"/><utf8_detection/><converted_to encoding=\"UTF-16\" length=\"2\"/>", 0},
        LoadCase{"overlong_nul_is_not_a_zero_unit", std::string("<a>\xC0\x80</a>", 9), u"<a>?</a>",
                 u"<read encoding=\"UTF-8\" length=\"9\"/><converted_to encoding=\"UTF-16\" length=\"8\"/>", 0},
        LoadCase{"truncated_utf8_after_lt", "<a>\xE4\xB8", u"<a>??",
                 u"<read encoding=\"UTF-8\" length=\"5\"/><converted_to encoding=\"UTF-16\" length=\"5\"/>", 0},
        LoadCase{"truncated_utf8_without_markup", "abc\xE4\xB8", u"abc\u6D93",
                 u"<read encoding=\"\" length=\"5\"/><utf8_detection/><converted_to encoding=\"UTF-16\" length=\"4\"/>", 0}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.label); });

// Zero units anywhere, in runs, and inside a UTF-8 sequence are dropped before decoding.
INSTANTIATE_TEST_SUITE_P(
    Nulls, LoadFileTextCase,
    ::testing::Values(
        LoadCase{"nulls_at_both_ends_in_runs_and_inside_a_sequence",
                 std::string("\0<a>\xC3\0\xA9\0\0</a>\0", 14), u"<a>\u00E9</a>",
                 u"<read encoding=\"UTF-8\" length=\"14\"/><nulls_removed count=\"5\"/><utf8_detection/>"
                 u"<converted_to encoding=\"UTF-16\" length=\"8\"/>",
                 0},
        LoadCase{"only_nulls", std::string(3, '\0'), u"",
                 u"<read encoding=\"UTF-8\" length=\"3\"/><nulls_removed count=\"3\"/><utf8_detection/>"
                 u"<converted_to encoding=\"UTF-16\" length=\"0\"/>",
                 0},
        LoadCase{"utf16le_null_runs", std::string("\xFF\xFE\0\0\0\0A\0\0\0\0\0B\0\0\0", 16), u"AB",
                 u"<bom/><read encoding=\"UTF-16LE\" length=\"7\"/><nulls_removed count=\"5\"/>", 0x1},
        LoadCase{"utf16be_null_runs", std::string("\xFE\xFF\0\0\0A\0\0\x4E\x2D\0\0", 12), u"A\u4E2D",
                 u"<bom/><read encoding=\"UTF-16BE\" length=\"5\"/><nulls_removed count=\"3\"/><endian_swap/>", 0x80}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.label); });

// Only the first kilobyte is searched for a declaration: a later meta is not seen, and since the
// file starts with "<" it is read as UTF-8.
TEST_F(TempFolder, DeclarationAfterTheFirstKilobyteIsIgnored) {
  const std::string bytes =
      kLongComment + "<meta http-equiv=\"Content-Type\" content=\"charset=big5\">\xC3\xA9";
  std::u16string text, report;
  uint32_t flags = 0;
  ASSERT_TRUE(LoadFileText(Write("late", bytes), text, report, flags));
  // Read as UTF-8, the last two bytes make this one letter; had the late Big5 name been used, they
  // would not.
  EXPECT_EQ(text.back(), u'\u00E9');
  // The first 23 characters end just after the encoding attribute, so the length that follows is
  // not pinned.
  EXPECT_EQ(report.substr(0, 23), u"<read encoding=\"UTF-8\" ");
}

struct DeclCase {
  const char* label;
  std::u16string sample;
  std::u16string encoding;
};

void PrintTo(const DeclCase& c, std::ostream* os) { *os << c.label; }

class DeclaredEncoding : public ::testing::TestWithParam<DeclCase> {};

TEST_P(DeclaredEncoding, Finds) { EXPECT_EQ(FindDeclaredEncoding(GetParam().sample), GetParam().encoding); }

// An XML declaration settles the search even when it names no encoding, and so does the first
// Content-Type meta. A meta with just a charset attribute is passed over, which is why the doctype
// row gives euc-kr and not x. The value in an XML declaration is returned raw, its entity
// reference kept, but references in a meta's content are resolved first, so character 61 serves as
// the equals sign.
INSTANTIATE_TEST_SUITE_P(
    Samples, DeclaredEncoding,
    ::testing::Values(
        DeclCase{"xml", u"<?xml version=\"1.0\" encoding=\"utf-16\"?>", u"utf-16"},
        DeclCase{"xml_raw_value", u"<?xml encoding=\"a&amp;b\"?>", u"a&amp;b"},
        DeclCase{"xml_unquoted", u"<?xml encoding=gbk ?>", u"gbk"},
        DeclCase{"xml_not_at_offset_zero", u" <?xml encoding=\"gbk\"?>", u""},
        DeclCase{"xml_without_encoding_ends_search",
                 u"<?xml version=\"1.0\"?><html><meta http-equiv=\"Content-Type\" content=\"charset=big5\">", u""},
        DeclCase{"other_pi_passed_over", u"<?php x?><html><meta http-equiv=\"Content-Type\" content=\"charset=big5\">",
                 u"big5"},
        DeclCase{"doctype_and_comment_passed_over",
                 u"<!DOCTYPE html><!-- x --><html><head><meta charset=\"x\"><meta http-equiv='Content-Type' content='text/html; charset = euc-kr'>",
                 u"euc-kr"},
        DeclCase{"first_content_type_meta_ends_search",
                 u"<html><meta http-equiv=\"Content-Type\" content=\"text/html\"><meta http-equiv=\"Content-Type\" content=\"charset=big5\">",
                 u""},
        DeclCase{"entity_in_content", u"<html><meta http-equiv=\"Content-Type\" content=\"charset&#61;big5\">", u"big5"},
        DeclCase{"syntax_error_ends_search", u"<html><1><meta http-equiv=\"Content-Type\" content=\"charset=big5\">", u""},
        DeclCase{"unterminated_meta", u"<html><meta http-equiv=\"Content-Type\" content=\"charset=big5", u""},
        DeclCase{"empty", u"", u""}));

TEST_F(TempFolder, MissingFileReportsTheSystemError) {
  std::u16string text = u"stale", report;
  // Failure clears the write and append bits but keeps the byte order mark bit, so the caller's
  // flags are edited rather than reset.
  uint32_t flags = XmlReader::kFlagFileWrite | XmlReader::kFlagFileAppend | XmlReader::kFlagUtf8Bom;
  EXPECT_FALSE(LoadFileText((m_dir / "absent.xml").string(), text, report, flags));
  EXPECT_EQ(text, u"");
  EXPECT_EQ(report, u"<file_error msg=\"No such file or directory\" n=\"" + Utf8ToUtf16(std::to_string(ENOENT)) + u"\"/>");
  EXPECT_EQ(flags, XmlReader::kFlagUtf8Bom);
}

TEST_F(TempFolder, FoldersAndPipesAreRefusedWithoutBlocking) {
  std::u16string text, report;
  uint32_t flags = 0;
  EXPECT_FALSE(LoadFileText(m_dir.string(), text, report, flags));
  EXPECT_EQ(report, u"<file_error msg=\"Is a directory\" n=\"" + Utf8ToUtf16(std::to_string(EISDIR)) + u"\"/>");

  // A pipe is refused at once, as a missing file.
  const std::string fifo = (m_dir / "pipe").string();
  // No process has the pipe open for writing, so an ordinary blocking open for reading would wait
  // here and the test would not end.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(LoadFileText(fifo, text, report, flags));
  EXPECT_EQ(report, u"<file_error msg=\"No such file or directory\" n=\"" + Utf8ToUtf16(std::to_string(ENOENT)) + u"\"/>");
  EXPECT_EQ(flags, 0u);
}

TEST_F(TempFolder, UnreadableFileReportsPermissionDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string path = Write("locked", "x");
  // Taking away the file's permissions does not hinder TearDown, since deleting an entry depends
  // on the permissions of the folder.
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  std::u16string text, report;
  uint32_t flags = 0;
  EXPECT_FALSE(LoadFileText(path, text, report, flags));
  EXPECT_EQ(report, u"<file_error msg=\"Permission denied\" n=\"" + Utf8ToUtf16(std::to_string(EACCES)) + u"\"/>");
}

TEST_F(TempFolder, XmlReaderLoadsAndIndexesAfterTheFileEntries) {
  XmlReader reader;
  // The unclosed c element does not make the load fail; it is noted in the report, and the
  // document can still be walked.
  ASSERT_TRUE(reader.LoadFile(Write("doc.xml", "\xEF\xBB\xBF<a><b>\xE4\xB8\xAD</b><c></a>")));
  EXPECT_EQ(reader.DocumentFlags(), XmlReader::kFlagUtf8Bom);
  // The offsets index the decoded text, not the bytes: 11 is where the c tag starts, and 15 lies
  // inside the end tag of a, which starts at 14. In bytes the c tag would start at 13, because the
  // Chinese character before it takes three.
  EXPECT_EQ(reader.Report(),
            u"<bom/><read encoding=\"UTF-8\" length=\"20\"/><converted_to encoding=\"UTF-16\" length=\"18\"/>"
            u"<unended_start_tag tagname=\"c\" offset=\"11\" offset2=\"15\"/>");
  // The order matters: the child search starts from the element found first, and ReadChildData
  // then reads the child that was found.
  ASSERT_TRUE(reader.SeekElement(u"a"));
  ASSERT_TRUE(reader.SeekChildElement(u"b"));
  EXPECT_EQ(reader.ReadChildData(), u"中");
}

TEST_F(TempFolder, XmlReaderLoadOfUtf16File) {
  XmlReader reader;
  // The length from the literal itself: the text holds zero bytes, so it cannot be measured.
  static constexpr char kBytes[] = "\xFF\xFE<\0r\0>\0\x2D\x4E<\0/\0r\0>\0";
  // One less for the terminator that the literal ends with; counted in, it would add an odd
  // nineteenth byte to the file.
  const std::string bytes(kBytes, sizeof kBytes - 1);
  ASSERT_TRUE(reader.LoadFile(Write("doc16.xml", bytes)));
  EXPECT_EQ(reader.DocumentFlags(), XmlReader::kFlagUtf16LeBom);
  ASSERT_TRUE(reader.SeekElement(u"r"));
  EXPECT_EQ(reader.ReadData(), u"中");
}

TEST_F(TempFolder, XmlReaderLoadFailureLeavesAnEmptyDocument) {
  // Starts from a real document, so the checks below show that a failed load drops the old text
  // and its elements.
  XmlReader reader(u"<old/>");
  EXPECT_FALSE(reader.LoadFile((m_dir / "absent.xml").string()));
  EXPECT_EQ(reader.Text(), u"");
  EXPECT_FALSE(reader.SeekElement(u"old"));
  EXPECT_EQ(reader.Report().substr(0, 12), u"<file_error ");
}

TEST_F(TempFolder, XmlReaderRefusesWhileAFileModeIsSet) {
  XmlReader reader;
  // The file is present and well formed, so the refusal can come from this flag alone. The empty
  // report shows that refusing leaves no entry, not even an error.
  reader.SetDocumentFlags(XmlReader::kFlagFileRead);
  EXPECT_FALSE(reader.LoadFile(Write("doc.xml", "<a/>")));
  EXPECT_EQ(reader.Report(), u"");
}

TEST_F(TempFolder, EmptyFileLoadsAsAnEmptyDocument) {
  XmlReader reader;
  // True means that the file was read, not that it holds an element, so a caller still has to
  // check what SeekElement returns.
  EXPECT_TRUE(reader.LoadFile(Write("empty.xml", "")));
  EXPECT_EQ(reader.Report(), u"<read encoding=\"\" length=\"0\"/>");
  EXPECT_FALSE(reader.SeekElement());
}

}  // namespace
}  // namespace zelq

#include "support/text_converter.h"

#include <gtest/gtest.h>

#include <string>

#include "support/charset_table.h"
#include "support/code_page.h"

namespace zelq {
namespace {

struct CodePageCase {
  const char* label;
  int code_page;
  std::u16string text;
  std::string bytes;
};

void PrintTo(const CodePageCase& c, std::ostream* os) { *os << c.label; }

class CodePageRoundTrip : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(CodePageRoundTrip, EncodesAndDecodesWithoutReplacement) {
  const auto& c = GetParam();
  bool replaced = true;
  EXPECT_EQ(TextConverter::FromUtf16(c.text, c.code_page, &replaced), c.bytes);
  EXPECT_FALSE(replaced);
  replaced = true;
  EXPECT_EQ(TextConverter::ToUtf16(c.bytes, c.code_page, &replaced), c.text);
  EXPECT_FALSE(replaced);
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, CodePageRoundTrip,
    ::testing::Values(
        CodePageCase{"ansi_gbk", 0, u"中文abc", "\xD6\xD0\xCE\xC4" "abc"},
        CodePageCase{"gbk_euro_sign", 936, u"\u20AC", "\x80"},
        CodePageCase{"gb18030_four_byte", 54936, u"\U0001F600", "\x94\x39\xFC\x36"},
        CodePageCase{"big5", 950, u"中", "\xA4\xA4"},
        CodePageCase{"shift_jis", 932, u"日本", "\x93\xFA\x96\x7B"},
        CodePageCase{"korean", 949, u"한", "\xC7\xD1"},
        CodePageCase{"windows_1252", 1252, u"caf\u00E9 \u20AC", "caf\xE9 \x80"},
        CodePageCase{"latin1", 28591, u"\u00E9", "\xE9"},
        CodePageCase{"ebcdic", 37, u"A", "\xC1"},
        CodePageCase{"utf7", 65000, u"中", "+Ti0-"},
        CodePageCase{"utf8", 65001, u"\u00E9\U0001F600", "\xC3\xA9\xF0\x9F\x98\x80"},
        CodePageCase{"utf16le", 1200, u"A\u4E2D", std::string("A\0\x2D\x4E", 4)},
        CodePageCase{"utf16be", 1201, u"A\u4E2D", std::string("\0A\x4E\x2D", 4)},
        CodePageCase{"utf32le", 12000, u"A\U0001F600", std::string("A\0\0\0\x00\xF6\x01\0", 8)},
        CodePageCase{"utf32_own", 65005, u"A", std::string("A\0\0\0", 4)},
        CodePageCase{"utf32be", 12001, u"\U0001F600", std::string("\0\x01\xF6\x00", 4)}));

struct ReplaceCase {
  const char* label;
  int code_page;
  std::u16string text;
  std::string bytes;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.label; }

class EncodeReplacement : public ::testing::TestWithParam<ReplaceCase> {};

// Characters a code page lacks become its default character, and the caller is told.
TEST_P(EncodeReplacement, UsesTheDefaultCharacter) {
  const auto& c = GetParam();
  bool replaced = false;
  EXPECT_EQ(TextConverter::FromUtf16(c.text, c.code_page, &replaced), c.bytes);
  EXPECT_TRUE(replaced);
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, EncodeReplacement,
    ::testing::Values(
        ReplaceCase{"thai_in_gbk", 0, u"a\u0E01b", "a?b"},
        ReplaceCase{"emoji_pair_is_one_char", 936, u"\U0001F600x", "?x"},
        ReplaceCase{"lone_high_surrogate", 936, std::u16string(u"a") + char16_t(0xD800) + u"b", "a?b"},
        ReplaceCase{"lone_low_at_end", 1252, std::u16string(u"a") + char16_t(0xDC00), "a?"},
        ReplaceCase{"han_in_latin1", 28591, u"\u4E2D\u00E9", "?\xE9"},
        ReplaceCase{"ebcdic_question_mark", 37, u"\u4E2D", "\x6F"},
        ReplaceCase{"utf8_lone_surrogate", 65001, std::u16string(1, char16_t(0xDFFF)), "?"},
        ReplaceCase{"utf32_lone_surrogate", 12000, std::u16string(1, char16_t(0xD800)),
                    std::string("?\0\0\0", 4)}));

struct DecodeCase {
  const char* label;
  int code_page;
  std::string bytes;
  std::u16string text;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.label; }

class DecodeReplacement : public ::testing::TestWithParam<DecodeCase> {};

// Invalid or cut-off byte sequences become "?" and decoding goes on.
TEST_P(DecodeReplacement, MarksBadBytes) {
  const auto& c = GetParam();
  bool replaced = false;
  EXPECT_EQ(TextConverter::ToUtf16(c.bytes, c.code_page, &replaced), c.text);
  EXPECT_TRUE(replaced);
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, DecodeReplacement,
    ::testing::Values(
        DecodeCase{"gbk_lead_at_end", 936, "ab\x81", u"ab?"},
        DecodeCase{"gbk_invalid_byte", 936, "a\xFF" "b", u"a?b"},
        DecodeCase{"utf8_truncated", 65001, "a\xE2\x82", u"a??"},
        DecodeCase{"utf8_stray_continuation", 65001, "\x80x", u"?x"},
        DecodeCase{"utf8_five_byte_lead", 65001, "\xF8\x88", u"??"},
        DecodeCase{"utf8_encoded_surrogate", 65001, "\xED\xA0\x80", u"?"},
        DecodeCase{"utf16_odd_byte", 1200, std::string("A\0B", 3), u"A?"},
        DecodeCase{"utf32_short_tail", 12000, std::string("A\0\0\0B", 5), u"A?"},
        DecodeCase{"utf32_beyond_unicode", 12000, std::string("\0\0\x11\0", 4), u"?"}));

struct Utf8Case {
  const char* label;
  std::string bytes;
  bool valid;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.label; }

class Utf8Validity : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Validity, Detects) { EXPECT_EQ(IsValidUtf8(GetParam().bytes), GetParam().valid); }

INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Validity,
    ::testing::Values(Utf8Case{"empty", "", true}, Utf8Case{"ascii", "plain <text>", true},
                      Utf8Case{"two_byte", "\xC3\xA9", true},
                      Utf8Case{"three_byte", "\xE4\xB8\xAD", true},
                      Utf8Case{"four_byte", "\xF0\x9F\x98\x80", true},
                      Utf8Case{"overlong_accepted", "\xC0\xAF", true},
                      Utf8Case{"truncated_at_end", "abc\xE4\xB8", false},
                      Utf8Case{"lead_11111", "\xF8\x80\x80\x80\x80", false},
                      Utf8Case{"stray_continuation", "a\x80", false},
                      // GBK text whose second byte is not a continuation byte.
                      Utf8Case{"gbk_text", "\xD6\xD0\xCE\xC4", false},
                      Utf8Case{"latin1_text", "caf\xE9", false}));

TEST(Utf8, OverlongFormDecodesToItsValue) { EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"/"); }

TEST(TextConverter, ConvertsBetweenNamedEncodings) {
  TextConverter gbk_to_utf8("gb2312", "utf-8");
  EXPECT_EQ(gbk_to_utf8.Convert("\xD6\xD0"), "\xE4\xB8\xAD");
  EXPECT_FALSE(gbk_to_utf8.Replaced());

  TextConverter utf8_to_big5("UTF-8", "big5");
  EXPECT_EQ(utf8_to_big5.Convert("\xE4\xB8\xAD\xE0\xB8\x81"), "\xA4\xA4?");
  EXPECT_TRUE(utf8_to_big5.Replaced());

  TextConverter be32_to_utf8("UTF-32BE", "UTF-8");
  EXPECT_EQ(be32_to_utf8.Convert(std::string("\0\0\0A\0\x01\xF6\x00", 8)), "A\xF0\x9F\x98\x80");

  TextConverter le32_to_utf16("UTF-32", "utf-16");
  EXPECT_EQ(le32_to_utf16.Convert(std::string("A\0\0\0", 4)), std::string("A\0", 2));

  // An unknown name means the default code page.
  TextConverter unknown("no-such-charset", "utf-8");
  EXPECT_EQ(unknown.Convert("\xD6\xD0"), "\xE4\xB8\xAD");
}

TEST(TextConverter, UnservedCodePagesFallBackToTheAnsiCodePage) {
  EXPECT_EQ(EffectiveCodePage(0), kAnsiCodePage);
  EXPECT_EQ(EffectiveCodePage(10004), kAnsiCodePage);  // Mac Arabic: no converter here
  EXPECT_EQ(TextConverter::ToUtf16("\xD6\xD0", 10004), u"中");
  EXPECT_EQ(EffectiveCodePage(kCodePageUtf32), kCodePageUtf32);
}

// Every code page we name an iconv converter for must really open, or the mapping is wrong.
TEST(TextConverter, EveryMappedCodePageOpens) {
  size_t count = 0;
  const CharsetName* rows = CharsetTable(&count);
  for (size_t i = 0; i < count; ++i) {
    const int cp = rows[i].code_page;
    if (IconvNameForCodePage(cp) != nullptr) {
      EXPECT_EQ(EffectiveCodePage(cp), cp) << rows[i].name << " -> " << cp;
    }
  }
}

TEST(TextConverter, EmptyInputGivesEmptyOutput) {
  for (int cp : {0, 936, 1200, 1201, 12000, 65000, 65001, 37}) {
    bool replaced = true;
    EXPECT_TRUE(TextConverter::ToUtf16("", cp, &replaced).empty()) << cp;
    EXPECT_FALSE(replaced);
    EXPECT_TRUE(TextConverter::FromUtf16(u"", cp, &replaced).empty()) << cp;
    EXPECT_FALSE(replaced);
  }
}

TEST(TextConverter, LongTextsCrossTheInternalBufferSize) {
  std::u16string text;
  for (int i = 0; i < 5000; ++i) text += u"中a";
  text += u"\u0E01";
  bool replaced = false;
  std::string bytes = TextConverter::Utf16ToAnsi(text, &replaced);
  EXPECT_TRUE(replaced);
  EXPECT_EQ(bytes.size(), 15001u);
  EXPECT_EQ(bytes.back(), '?');
  text.back() = u'?';
  EXPECT_EQ(TextConverter::AnsiToUtf16(bytes), text);
}

}  // namespace
}  // namespace zelq

/*
 * Checks conversions between code pages and UTF-16, the converter built from two charset names,
 * and the UTF-8 decoder with its validity check. Tables of cases drive parameterised tests: one
 * set must convert both ways without loss, two others must replace characters or bytes and report
 * it. For UTF-8, two plain byte-by-byte functions serve as the reference, and the real decoder is
 * compared with them on chosen pieces at many offsets and on generated byte strings.
 */
#include "support/text_converter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "support/charset_table.h"
#include "support/code_page.h"

namespace zelq {
namespace {

// One text and its exact encoding in a code page. The pair is used in both directions, so a row
// must hold bytes that decode back to the same units.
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
  // Starts true because the call has to clear it; a call that left the flag alone would fail the
  // check.
  bool replaced = true;
  EXPECT_EQ(TextConverter::FromUtf16(c.text, c.code_page, &replaced), c.bytes);
  EXPECT_FALSE(replaced);
  replaced = true;
  EXPECT_EQ(TextConverter::ToUtf16(c.bytes, c.code_page, &replaced), c.text);
  EXPECT_FALSE(replaced);
}

// Rows with zero bytes pass an explicit length, since a string built from a bare literal would
// stop at the first zero. A literal split in two, as before abc, keeps the hex escape from
// swallowing the following letters, which are hex digits too.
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

// A surrogate pair counts as one character, so the emoji gives one question mark, not two. Lone
// surrogates are appended as char16_t values because a universal character name cannot spell one.
// The default character is written in the target encoding: byte 6F in code page 37, four bytes in
// UTF-32.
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

// The number of marks depends on the fault. A cut-off E2 82 gives two, because decoding resumes at
// the next byte and finds a stray continuation, while ED A0 80 is a complete sequence with a
// forbidden value and gives one. A short tail in UTF-16 or UTF-32 gives one mark.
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

// The check looks at the shape of sequences, not at their values, so the overlong C0 AF passes.
// Empty input counts as valid, so true does not mean that text is present.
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

// Overlong forms count as UTF-8 for detection but never decode to the character they disguise.
TEST(Utf8, OverlongFormsDecodeToTheDefaultCharacter) {
  bool replaced = false;
  // Each overlong sequence is consumed whole and gives one mark: C0 80 the first, then C0 AF, E0
  // 80 AF and F0 80 80 AF the last three.
  EXPECT_EQ(Utf8ToUtf16("a\xC0\x80" "b\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF", &replaced), u"a?b???");
  EXPECT_TRUE(replaced);
  EXPECT_TRUE(IsValidUtf8("\xC0\x80\xE0\x80\xAF"));
}

TEST(TextConverter, ConvertsBetweenNamedEncodings) {
  TextConverter gbk_to_utf8("gb2312", "utf-8");
  EXPECT_EQ(gbk_to_utf8.Convert("\xD6\xD0"), "\xE4\xB8\xAD");
  EXPECT_FALSE(gbk_to_utf8.Replaced());

  TextConverter utf8_to_big5("UTF-8", "big5");
  EXPECT_EQ(utf8_to_big5.Convert("\xE4\xB8\xAD\xE0\xB8\x81"), "\xA4\xA4?");
  EXPECT_TRUE(utf8_to_big5.Replaced());

  TextConverter be32_to_utf8("UTF-32BE", "UTF-8");
  EXPECT_EQ(be32_to_utf8.Convert(std::string("\0\0\0A\0\x01\xF6\x00", 8)), "A\xF0\x9F\x98\x80");

  // The plain names stand for little-endian order here, and the output carries no byte order mark:
  // four bytes in, two bytes out.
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
    // Pages without an iconv name are skipped, since the loop tests the name mapping. A page that
    // cannot be opened comes back as the fallback page instead of itself, which is what the
    // comparison detects.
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
  // These 10,000 units encode to 15,000 bytes. The Thai letter added after them cannot be encoded
  // and becomes one question mark, hence 15,001; standing last, it also shows that a replacement
  // at the far end of a long input is still reported.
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

// The UTF-8 rules spelled out one byte at a time, as the header states them: the decoder's block
// and short-road paths must give exactly this wherever a sequence falls.
std::u16string Utf8ByTheRules(std::string_view bytes, bool& replaced) {
  std::u16string out;
  replaced = false;
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<uint8_t>(bytes[i]);
    // Number of continuation bytes the lead announces; 9 marks a byte that cannot start a
    // sequence, such as a stray 80 or F8 and above.
    size_t extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 9;
    // Keeps the payload bits of the lead. For E4 B8 AD this is 4, and the loop shifts in 38 and 2D
    // to make 0x4E2D.
    uint32_t value = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
    // The length is tested before the loop reads ahead, so a sequence cut off by the end of the
    // input is refused without touching bytes past it.
    bool valid = extra != 9 && i + extra < bytes.size();
    for (size_t k = 1; valid && k <= extra; ++k) {
      const auto c = static_cast<uint8_t>(bytes[i + k]);
      valid = (c & 0xC0) == 0x80;
      value = value << 6 | (c & 0x3F);
    }
    if (!valid) {
      out += u'?';
      replaced = true;
      // Just the one byte is passed over, so the next may start a good sequence: E4 B8 41 gives
      // two marks and then A.
      ++i;
      continue;
    }
    // The least value that needs this many bytes. C0 AF yields 0x2F, below 0x80, and so is
    // overlong.
    const uint32_t least = extra == 0 ? 0 : extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      out += u'?';
      replaced = true;
    } else if (value >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600; its upper bits give 0xD83D and its lower ten bits 0xDE00.
      out += static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(value);
    }
    // Reached also when the value was refused, so a complete but forbidden sequence costs one
    // mark, unlike a broken one.
    i += extra + 1;
  }
  return out;
}

// The reference for IsValidUtf8. It stops at the first sequence with a wrong shape and never looks
// at the value, so overlong forms and encoded surrogates pass although Utf8ByTheRules replaces
// them.
bool ValidByTheRules(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<uint8_t>(bytes[i]);
    size_t extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 9;
    if (extra == 9 || i + extra >= bytes.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<uint8_t>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

struct Utf8Piece {
  const char* label;
  std::string bytes;
};

void PrintTo(const Utf8Piece& c, std::ostream* os) { *os << c.label; }

class Utf8Placement : public ::testing::TestWithParam<Utf8Piece> {};

// Each piece lands at every offset of a 16-byte block and across the decoder's internal piece
// boundary, between ASCII text and between CJK text, and is decoded as the rules say.
TEST_P(Utf8Placement, DecodesAsTheRulesSayAtEveryOffset) {
  const std::string& piece = GetParam().bytes;
  const std::string fills[] = {std::string(40, 'a'), "\xE4\xB8\xAD\xE6\x96\x87 \xE6\xB5\x8B\xE8\xAF\x95 x\xD0\xB4\xD0\xB0 "};
  for (const std::string& fill : fills) {
    // The filler has to be longer than the largest offset below, 4097, or substr would quietly
    // return fewer bytes than asked for.
    std::string filler;
    while (filler.size() < 4200) filler += fill;
    for (size_t before : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{7}, size_t{8}, size_t{11},
                          size_t{13}, size_t{14}, size_t{15}, size_t{16}, size_t{17}, size_t{31}, size_t{4087},
                          size_t{4090}, size_t{4093}, size_t{4094}, size_t{4095}, size_t{4096}, size_t{4097}}) {
      for (size_t after : {size_t{0}, size_t{1}, size_t{2}, size_t{20}}) {
        // Cutting the filler at a byte count can split a character, so with the second fill the
        // piece also follows broken sequences: at offset 1 it comes after a lone E4.
        const std::string bytes = filler.substr(0, before) + piece + filler.substr(0, after);
        bool expected_replaced = false;
        const std::u16string expected = Utf8ByTheRules(bytes, expected_replaced);
        // Set to the opposite of the expected result, so a flag that is not written is noticed.
        bool replaced = !expected_replaced;
        EXPECT_EQ(Utf8ToUtf16(bytes, &replaced), expected) << "before " << before << " after " << after;
        EXPECT_EQ(replaced, expected_replaced) << "before " << before << " after " << after;
        EXPECT_EQ(IsValidUtf8(bytes), ValidByTheRules(bytes)) << "before " << before << " after " << after;
      }
    }
  }
}

// Many pieces sit at the edges of the allowed ranges: F4 8F BF BF is 0x10FFFF and F4 90 80 80 one
// more, and ED 9F BF is the last value before the surrogates. The labels become part of the test
// names, so they must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Pieces, Utf8Placement,
    ::testing::Values(
        Utf8Piece{"cjk_run", "\xE6\x9C\x9D\xE9\x97\xBB\xE5\xA4\xA9\xE4\xB8\x8B"},
        Utf8Piece{"cyrillic_with_spaces", "\xD0\x9D\xD0\xBE \xD0\xB2\xD0\xBE \xD1\x81"},
        Utf8Piece{"latin_accents", "caf\xC3\xA9 d\xC3\xA9j\xC3\xA0"},
        Utf8Piece{"smallest_and_largest_two_byte", "\xC2\x80\xDF\xBF"},
        Utf8Piece{"smallest_and_largest_three_byte", "\xE0\xA0\x80\xEF\xBF\xBF"},
        Utf8Piece{"four_byte_emoji_and_largest", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        Utf8Piece{"beyond_unicode", "\xF4\x90\x80\x80\xF7\xBF\xBF\xBF"},
        Utf8Piece{"encoded_surrogates", "\xED\xA0\x80\xED\xBF\xBF\xED\x9F\xBF"},
        Utf8Piece{"overlong_forms", "\xC0\x80\xC1\xBF\xE0\x80\xAF\xE0\x9F\xBF\xF0\x8F\xBF\xBF"},
        Utf8Piece{"stray_continuations", "\x80\xBF\x80"},
        Utf8Piece{"five_and_six_byte_leads", "\xF8\x88\x80\x80\x80\xFC\xFE\xFF"},
        Utf8Piece{"missing_continuation", "\xE4\xB8" "A\xC3" "B\xF0\x9F\x98" "C"},
        Utf8Piece{"truncated_at_the_end_of_the_piece", "\xE4\xB8"},
        Utf8Piece{"lone_lead_at_the_end", "\xC3"},
        Utf8Piece{"markup_and_references", "<t lang=\"zh\">&amp;&#x4E2D;\xE4\xB8\xAD</t><![CDATA[\xE6\x96\x87]]>"},
        Utf8Piece{"ascii_between_multibyte", "\xE4\xB8\xAD" "a" "\xD0\xB4" "bc" "\xE6\x96\x87"}),
    [](const ::testing::TestParamInfo<Utf8Piece>& info) { return std::string(info.param.label); });

// Random byte strings, weighted towards lead and continuation bytes, decode as the rules say.
TEST(Utf8, ArbitraryBytesDecodeAsTheRulesSay) {
  const uint8_t alphabet[] = {'a', ' ', '<', 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xD0, 0xDF, 0xE0,
                              0xE4, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFF};
  // A fixed seed gives the same strings in every run, so the round number in a failure is enough
  // to reproduce it.
  uint32_t state = 12345;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    const size_t length = round % 70;
    for (size_t k = 0; k < length; ++k) {
      // Unsigned arithmetic wraps modulo 2 to the 32nd. The index is taken from the upper half
      // because the low bits of such a generator repeat after short cycles.
      state = state * 1103515245u + 12345u;
      bytes += static_cast<char>(alphabet[(state >> 16) % sizeof(alphabet)]);
    }
    bool expected_replaced = false;
    const std::u16string expected = Utf8ByTheRules(bytes, expected_replaced);
    bool replaced = false;
    ASSERT_EQ(Utf8ToUtf16(bytes, &replaced), expected) << "round " << round;
    ASSERT_EQ(replaced, expected_replaced) << "round " << round;
    ASSERT_EQ(IsValidUtf8(bytes), ValidByTheRules(bytes)) << "round " << round;
  }
}

}  // namespace
}  // namespace zelq

/*
 * Checks the cipher for configuration values together with the key wrap, Base64 and URL encoding
 * helpers beside it. Encipher turns the text into ANSI bytes, wraps them in 8-byte groups with one
 * extra integrity group, and writes the result as upper-case hex; Decipher goes the other way and
 * gives an empty string when the check fails. The key comes from an environment variable that the
 * tests change while they run, so the cipher tests share a fixture that clears and restores it.
 * The encoding tests need no key and use plain parameterised suites.
 */
#include "support/config_cipher.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/text_converter.h"

namespace zelq {
namespace {

// Every test starts without ZELQ_CONFIG_KEY (the build's default key) and leaves the
// environment as it found it.
class CipherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied before unsetenv, because the pointer from getenv may not stay valid
    // after the environment changes. The optional tells a variable that was not set from one set
    // to an empty string.
    if (const char* old = std::getenv("ZELQ_CONFIG_KEY")) m_saved = old;
    unsetenv("ZELQ_CONFIG_KEY");
  }
  void TearDown() override {
    // A variable that was set to an empty string is put back as such, not removed.
    if (m_saved) {
      setenv("ZELQ_CONFIG_KEY", m_saved->c_str(), 1);
    } else {
      unsetenv("ZELQ_CONFIG_KEY");
    }
  }
  // This is the one shared instance, not a fresh one for each test. A key set in the middle of a
  // test must therefore take effect on the next call.
  const ConfigCipher& cipher = ConfigCipher::Shared();

 private:
  std::optional<std::string> m_saved;
};

// Known answers with the default key 0439241FF54E6E34632EBEC6705B3B15 (the build option
// ZELQ_CONFIG_KEY), computed independently with the Python "cryptography" package: AES-128-ECB
// blocks driven by a separate implementation of the wrap loop with the low-byte counter rule.
// The 344-byte text has 43 blocks, where our counter rule and RFC 3394 part ways.
constexpr char16_t kKnownPlainAddress[] = u"127.0.0.1";
// Nine bytes fill two 8-byte groups after padding; with the integrity group that makes 24 bytes,
// or 48 digits.
constexpr char16_t kKnownCipherAddress[] = u"2E8FBCAEA0781D30BE8141947F444F5BD002FF6F4D13E599";
constexpr char16_t kKnownPlainChinese[] = u"频道服务器";
constexpr char16_t kKnownCipherChinese[] = u"8347A44FBB619415D9ADFF35CFF158D4DAA023C6A591F1C6";
// The wrap makes six passes over the blocks, so its counter reaches 6 * 43 = 258 here and no
// longer fits in one byte. With 42 blocks it ends at 252, and the two counter rules still agree.
constexpr char16_t kKnownCipherLong[] =
    u"58DE63E2ED2F579208CA24421BEDF923CACD9E573E52AEDC947259C7E6394465872FFE582D9814BF307D48D255"
    u"9C949E7A0BD2C793F8E1145989E41A96CED0324A2F7BD0E3ED9B79FB498173AD8041B7809768333604AF982532"
    u"B1F85F22C52846755FD21D660A2AFFD608660D20C966CF3D15E39153537A0436B236628C1DE856040F75002E2F"
    u"E3C7BB115AF178CAE0ED894568307AC6312C3BD0E566BBB9A9D56C6C3758222E8E9785BEDF57DB9C204ADDE31B"
    u"AA94D1991281868255D6D740C5BB48112A05BEBEEFF6BCE0EA4761126D9AE9E6C40DAE4469EC167E46F2E9DFBC"
    u"8EED4858A6B04E3C5111F32F53F85BABA4B8342D0F74AC809A65305017D6DA9ECD998F8B077F95B490F899DC2A"
    u"36DEE61CB6C2E768BB636FD3DEB202BD9E33E715F29D8FF0DFF4E458079CDF05BE8A3AE9FAF10C32C136BFD0B0"
    u"82F0AB03520A8E36D03A6427ACE1FC103AD4566958DE76EEBA7C6F77701B4EB5AB7A8A7670";
// With ZELQ_CONFIG_KEY=00112233445566778899AABBCCDDEEFF, "zelq" enciphers to this.
constexpr char kOverrideKey[] = "00112233445566778899AABBCCDDEEFF";
constexpr char16_t kOverrideCipherZelq[] = u"8F62A3B957C6BB22E1485A98DC1C07B7";

// ASCII only, so the number of characters is also the number of ANSI bytes, which the length cases
// depend on.
std::u16string Alphabet(size_t count) {
  std::u16string text;
  for (size_t i = 0; i < count; ++i) text.push_back(static_cast<char16_t>(u'a' + i % 26));
  return text;
}

// A text of exactly `bytes` ANSI bytes mixing ASCII and two-byte GBK characters.
std::u16string RandomAnsiText(size_t bytes, std::mt19937& rng) {
  static constexpr char16_t kHan[] = u"中文频道服务器节目直播电视";
  std::u16string text;
  size_t used = 0;
  while (used < bytes) {
    // A two-byte character is taken only while two bytes are still free, so the loop ends on
    // exactly the length asked for.
    if (bytes - used >= 2 && rng() % 3 == 0) {
      // std::size counts the terminating zero of the literal. Without the -1 a zero could be
      // picked, and the cipher would end the text there.
      text.push_back(kHan[rng() % (std::size(kHan) - 1)]);
      used += 2;
    } else {
      // The remainder runs from 0 to 0x5E, which gives 0x20 to 0x7E: the printable ASCII
      // characters, with no zero among them.
      text.push_back(static_cast<char16_t>(0x20 + rng() % 0x5F));
      used += 1;
    }
  }
  return text;
}

struct KnownAnswer {
  const char* label;
  std::u16string plain;
  std::u16string cipher;
};

void PrintTo(const KnownAnswer& c, std::ostream* os) { *os << c.label; }

// The base fixture is a plain Test, so the parameter comes in through WithParamInterface; that way
// the environment handling still runs around each case.
class CipherKnownAnswer : public CipherTest, public ::testing::WithParamInterface<KnownAnswer> {};

TEST_P(CipherKnownAnswer, EnciphersAndDeciphers) {
  EXPECT_EQ(cipher.Encipher(GetParam().plain), GetParam().cipher);
  EXPECT_EQ(cipher.Decipher(GetParam().cipher), GetParam().plain);
}

INSTANTIATE_TEST_SUITE_P(
    DefaultKey, CipherKnownAnswer,
    ::testing::Values(KnownAnswer{"address", kKnownPlainAddress, kKnownCipherAddress},
                      KnownAnswer{"gbk_text", kKnownPlainChinese, kKnownCipherChinese},
                      KnownAnswer{"counter_rule_43_blocks", Alphabet(344), kKnownCipherLong}));

struct LengthCase {
  size_t ansi_bytes;
  size_t digits;
};
std::ostream& operator<<(std::ostream& out, const LengthCase& c) { return out << c.ansi_bytes << "-byte text"; }

class CipherLength : public CipherTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(CipherLength, DigitsFollowTheBlockCount) {
  std::u16string out = cipher.Encipher(Alphabet(GetParam().ansi_bytes));
  EXPECT_EQ(out.size(), GetParam().digits);
  for (char16_t c : out) {
    EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) << static_cast<int>(c);
  }
}

// The digits are 16 * (groups + 1), with the bytes rounded up to groups of 8. So 8 bytes give 32
// digits and 9 give 48; 336 bytes are 42 groups and 688 digits, and 337 start the 43rd group for
// 704. The largest text, 496 bytes, is 62 groups and 1008 digits.
INSTANTIATE_TEST_SUITE_P(Lengths, CipherLength,
                         ::testing::Values(LengthCase{1, 32}, LengthCase{8, 32}, LengthCase{9, 48},
                                           LengthCase{16, 48}, LengthCase{17, 64},
                                           LengthCase{336, 688}, LengthCase{337, 704},
                                           LengthCase{496, 1008}));

TEST_F(CipherTest, RoundTripsEveryLengthUpToTheLimit) {
  // The fixed seed makes a failing length fail with the same text on the next run.
  std::mt19937 rng(20261216);
  for (size_t bytes = 1; bytes <= ConfigCipher::kMaxPlainBytes; ++bytes) {
    std::u16string text = RandomAnsiText(bytes, rng);
    // Tests the helper first: if a text did not have the intended length, the digit count below
    // would prove nothing.
    ASSERT_EQ(TextConverter::Utf16ToAnsi(text).size(), bytes);
    std::u16string enciphered = cipher.Encipher(text);
    ASSERT_EQ(enciphered.size(), 16 * ((bytes + 7) / 8 + 1)) << bytes;
    ASSERT_EQ(cipher.Decipher(enciphered), text) << "length " << bytes;
  }
}

struct EmptyCase {
  const char* label;
  std::u16string input;
};

void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.label; }

class DecipherGivesEmpty : public CipherTest, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(DecipherGivesEmpty, ForInvalidInput) { EXPECT_EQ(cipher.Decipher(GetParam().input), u""); }

std::u16string Damaged() {
  std::u16string text = kKnownCipherAddress;
  // The new digit differs from the old one whatever that was, and it is still valid hex, so only
  // the integrity check can reject the text.
  text[20] = text[20] == u'0' ? u'1' : u'0';
  return text;
}

// The inputs fail at different steps. 31 digits are one short of the smallest result, two groups
// of 16. Dropping or adding a whole group leaves a well-formed length, so the integrity check has
// to notice it. 5000 digits are far more than the 1008 that the longest text gives.
INSTANTIATE_TEST_SUITE_P(
    Inputs, DecipherGivesEmpty,
    ::testing::Values(EmptyCase{"empty", u""}, EmptyCase{"plain_value", u"127.0.0.1"},
                      EmptyCase{"31_digits", std::u16string(kKnownCipherAddress).substr(0, 31)},
                      EmptyCase{"damaged_digit", Damaged()},
                      EmptyCase{"not_hex", u"ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ"},
                      EmptyCase{"one_group_dropped", std::u16string(kKnownCipherAddress).substr(0, 32)},
                      EmptyCase{"extra_full_group",
                                std::u16string(kKnownCipherAddress) + u"0000000000000000"},
                      EmptyCase{"far_too_long", std::u16string(5000, u'A')}));

TEST_F(CipherTest, AcceptsLowerCaseAndIgnoresTrailingCharacters) {
  std::u16string lower = kKnownCipherAddress;
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'F') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  EXPECT_EQ(cipher.Decipher(lower), kKnownPlainAddress);
  // Fifteen digits do not fill a group of 16, so they are ignored. A sixteenth would be taken as
  // part of the data and make the check fail, as in the extra_full_group case.
  EXPECT_EQ(cipher.Decipher(std::u16string(kKnownCipherAddress) + u"0123456789ABCDE"),
            kKnownPlainAddress);
  EXPECT_EQ(cipher.Decipher(std::u16string(kKnownCipherAddress) + u"\r\n"), kKnownPlainAddress);
}

TEST_F(CipherTest, CharacterOutsideGbkComesBackAsTheDefaultCharacter) {
  // The last character is a surrogate pair, two UTF-16 units, yet it comes back as one question
  // mark and not two.
  EXPECT_EQ(cipher.Decipher(cipher.Encipher(u"a\u0E01b\U0001F600")), u"a?b?");
}

TEST_F(CipherTest, RefusesWhatItCannotHold) {
  EXPECT_EQ(cipher.Encipher(u""), u"");
  // One byte over the limit of 496 is refused as a whole; the text is not cut to fit.
  EXPECT_EQ(cipher.Encipher(Alphabet(497)), u"");
  // 248 two-byte characters are exactly 496 bytes; one more is too many.
  EXPECT_EQ(cipher.Encipher(std::u16string(248, u'中')).size(), 1008u);
  EXPECT_EQ(cipher.Encipher(std::u16string(249, u'中')), u"");
  // The text ends at its first zero: nothing before it, nothing to encipher.
  EXPECT_EQ(cipher.Encipher(std::u16string(1, u'\0') + u"abc"), u"");
  // Whatever follows the zero is lost without an error, so a text with a zero inside does not
  // survive the round trip.
  EXPECT_EQ(cipher.Decipher(cipher.Encipher(std::u16string(u"ab") + u'\0' + u"cd")), u"ab");
}

TEST_F(CipherTest, EnvironmentKeyOverridesTheDefault) {
  const std::u16string with_default = cipher.Encipher(u"zelq");
  // The cipher has already been used with the default key, so this also shows that the key is not
  // kept from the first call.
  setenv("ZELQ_CONFIG_KEY", kOverrideKey, 1);
  EXPECT_EQ(cipher.Encipher(u"zelq"), kOverrideCipherZelq);
  EXPECT_NE(cipher.Encipher(u"zelq"), with_default);
  EXPECT_EQ(cipher.Decipher(kOverrideCipherZelq), u"zelq");
  // A text made with another key fails the integrity check.
  EXPECT_EQ(cipher.Decipher(kKnownCipherAddress), u"");
  // The same key in lower-case hex must give the same result.
  setenv("ZELQ_CONFIG_KEY", "00112233445566778899aabbccddeeff", 1);
  EXPECT_EQ(cipher.Encipher(u"zelq"), kOverrideCipherZelq);
}

class BadOverride : public CipherTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadOverride, FallsBackToTheDefaultKey) {
  setenv("ZELQ_CONFIG_KEY", GetParam(), 1);
  EXPECT_EQ(cipher.Encipher(kKnownPlainAddress), kKnownCipherAddress);
  EXPECT_EQ(cipher.Decipher(kKnownCipherAddress), kKnownPlainAddress);
}

// A value counts only if it is exactly 32 hex digits. The list has an empty value, text that is no
// hex, 31 and 33 digits, and two values of the right length with one wrong character, a G and a
// leading space. None of them is trimmed, padded or used in part.
INSTANTIATE_TEST_SUITE_P(Values, BadOverride,
                         ::testing::Values("", "xyz", "00112233445566778899AABBCCDDEEF",
                                           "00112233445566778899AABBCCDDEEFF0",
                                           "0011223344556677889GAABBCCDDEEFF",
                                           " 0112233445566778899AABBCCDDEEFF"));

// RFC 3394 section 4.1: below 43 blocks our wrap is the standard one.
TEST(KeyWrap, MatchesTheRfcVectorAndUnwraps) {
  CipherKey key{};
  for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> plain = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  std::vector<uint8_t> expected = {0x1F, 0xA6, 0x8B, 0x0A, 0x81, 0x12, 0xB4, 0x47,
                                   0xAE, 0xF3, 0x4B, 0xD8, 0xFB, 0x5A, 0x7B, 0x82,
                                   0x9D, 0x3E, 0x86, 0x23, 0x71, 0xD2, 0xCF, 0xE5};
  EXPECT_EQ(KeyWrap(key, plain), expected);
  std::vector<uint8_t> back;
  EXPECT_TRUE(KeyUnwrap(key, expected, back));
  EXPECT_EQ(back, plain);
  // One changed bit in the wrapped data is enough to fail the integrity check.
  expected[0] ^= 1;
  EXPECT_FALSE(KeyUnwrap(key, expected, back));
  // The buffer still held the text of the successful call above, so a failed unwrap must clear it
  // and not just return false.
  EXPECT_TRUE(back.empty());
  // Twelve bytes are not a multiple of 8, so there are no whole blocks to unwrap; the 7 bytes
  // below are refused for the same reason, with an empty result.
  EXPECT_FALSE(KeyUnwrap(key, std::vector<uint8_t>(12), back));
  EXPECT_TRUE(KeyWrap(key, std::vector<uint8_t>(7)).empty());
}

TEST_F(CipherTest, SharedInstanceServesSeveralThreads) {
  EXPECT_EQ(&ConfigCipher::Shared(), &ConfigCipher::Shared());
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  // Sized before the threads start and not resized later, so each thread can count in its own
  // element without a lock.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      std::mt19937 rng(t);
      for (int k = 0; k < 200; ++k) {
        // The length runs from 1 to 496 and is not 0, so each text is one the cipher must accept.
        std::u16string text = RandomAnsiText(1 + rng() % 496, rng);
        // The threads read the key from the environment but do not change it; a setenv running
        // beside these calls would be a data race.
        if (ConfigCipher::Shared().Decipher(ConfigCipher::Shared().Encipher(text)) != text) {
          ++failures[t];
        }
      }
    });
  }
  // The counters may be read only after the join, and the thread objects must be joined before
  // they are destroyed.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

struct Base64Case {
  std::string bytes;
  std::string encoded;
};
// PrintToString escapes bytes that cannot be printed, so the cases with 0xFF or zero bytes stay
// readable in the output.
std::ostream& operator<<(std::ostream& out, const Base64Case& c) { return out << ::testing::PrintToString(c.bytes); }

class Base64 : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64, EncodesAndHonoursTheCapacity) {
  const auto& c = GetParam();
  const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
  // One byte more than needed, so that the check of the last byte can see a write past the
  // encoding.
  std::string out(c.encoded.size() + 1, '\0');
  EXPECT_EQ(Base64Encode(c.bytes.size(), bytes, out.data(), out.size()), c.encoded.size());
  EXPECT_EQ(out.c_str(), c.encoded);
  EXPECT_EQ(out.back(), '\0');  // no terminator of its own, nothing past the encoding

  // Too small a buffer: nothing written, the needed length returned.
  if (!c.encoded.empty()) {
    // The empty encoding is left out because size() - 1 would wrap around to a huge length. The
    // '#' filling shows whether a buffer one byte short was partly written.
    std::string small(c.encoded.size() - 1, '#');
    EXPECT_EQ(Base64Encode(c.bytes.size(), bytes, small.data(), small.size()), c.encoded.size());
    EXPECT_EQ(small, std::string(c.encoded.size() - 1, '#'));
    // With no buffer and a capacity of 0 the call only reports the size, so a caller can ask first
    // and allocate afterwards.
    EXPECT_EQ(Base64Encode(c.bytes.size(), bytes, nullptr, 0), c.encoded.size());
  }
}

// The 0xFF 0xFE and 0xFB 0xEF cases bring out "/" and "+", which the plain words do not. The zero
// bytes are built with a count, since a literal would end at the first zero.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64,
                         ::testing::Values(Base64Case{"", ""}, Base64Case{"f", "Zg=="},
                                           Base64Case{"fo", "Zm8="}, Base64Case{"foo", "Zm9v"},
                                           Base64Case{"foob", "Zm9vYg=="},
                                           Base64Case{"fooba", "Zm9vYmE="},
                                           Base64Case{"foobar", "Zm9vYmFy"},
                                           Base64Case{"\xFF\xFE", "//4="},
                                           Base64Case{"\xFB\xEF", "++8="},
                                           Base64Case{std::string(3, '\0'), "AAAA"}));

struct UrlCase {
  std::string in;
  std::string out;
};
std::ostream& operator<<(std::ostream& out, const UrlCase& c) { return out << ::testing::PrintToString(c.in); }

class UrlEncoding : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlEncoding, KeepsOnlyLettersDigitsSlashAndDot) {
  EXPECT_EQ(UrlEncode(GetParam().in), GetParam().out);
}

// Stricter than usual URL encoding: "-", "_" and "~" are escaped too. The work is done byte by
// byte, with upper-case hex and no regard to any charset. In the last case, a Base64 text, "+" and
// "=" are escaped while "/" stays.
INSTANTIATE_TEST_SUITE_P(
    Bytes, UrlEncoding,
    ::testing::Values(UrlCase{"", ""}, UrlCase{"aZ09", "aZ09"}, UrlCase{"a/b.c", "a/b.c"},
                      UrlCase{"+", "%2B"}, UrlCase{"=", "%3D"}, UrlCase{"-", "%2D"},
                      UrlCase{" ", "%20"}, UrlCase{"_~*", "%5F%7E%2A"},
                      UrlCase{std::string(1, '\0'), "%00"}, UrlCase{"\x80\xFF", "%80%FF"},
                      UrlCase{"Zm9v+/=", "Zm9v%2B/%3D"}));

}  // namespace
}  // namespace zelq

/*
 * Checks FormatWithInteger, which puts one integer into a printf-style UTF-16 format, against a
 * table of formats, values and expected texts. A single parameterised test runs every row, with
 * accepted and refused formats going through the same comparison. A refusal is an empty result, so
 * a row that expects empty text states that its format must be turned down.
 */
#include "app/integer_format.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace zelq {
namespace {

struct FormatCase {
  const char* name;
  std::u16string format;
  int64_t value;
  std::u16string expected;
};
std::ostream& operator<<(std::ostream& out, const FormatCase& c) { return out << c.name; }

class FormatWithIntegerTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatWithIntegerTest, FormatsOrRefuses) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(FormatWithInteger(c.format, c.value), c.expected);
}

// The length modifier decides how much of the 64-bit value counts: %hd keeps 16 bits, so 65537
// (65536 + 1) prints 1, and %u reads -1 as 32 bits, 4294967295. Width includes the sign, so %04d
// of -7 gives -007. A width of 64 is still accepted, as 63 spaces and one digit. Row names become
// part of the test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatWithIntegerTest,
    ::testing::Values(
        FormatCase{"Plain", u"%d\x79D2", 10, u"10\x79D2"},
        FormatCase{"Middle", u"in %i s", 3, u"in 3 s"},
        FormatCase{"Unsigned", u"%u", -1, u"4294967295"},
        FormatCase{"Negative", u"%d", -5, u"-5"},
        FormatCase{"Width", u"[%3d]", 7, u"[  7]"},
        FormatCase{"LeftAligned", u"[%-3d]", 7, u"[7  ]"},
        FormatCase{"ZeroPadded", u"%03d", 7, u"007"},
        FormatCase{"ZeroPaddedNegative", u"%04d", -7, u"-007"},
        FormatCase{"Precision", u"%.3d", 7, u"007"},
        FormatCase{"PlusSign", u"%+d", 7, u"+7"},
        FormatCase{"SpaceSign", u"% d", 7, u" 7"},
        FormatCase{"LongModifier", u"%ld", 9, u"9"},
        FormatCase{"WindowsI64", u"%I64d", 9, u"9"},
        FormatCase{"ShortWraps", u"%hd", 65537, u"1"},
        FormatCase{"PercentLiteral", u"100%% %d", 1, u"100% 1"},
        FormatCase{"MaxWidth", u"%64d", 1, std::u16string(63, u' ') + u"1"},
        // Refused: anything that would read a second argument or is not an integer.
        FormatCase{"NoConversion", u"plain", 1, u""},
        FormatCase{"TwoConversions", u"%d %d", 1, u""},
        FormatCase{"StringConversion", u"%s", 1, u""},
        FormatCase{"WriteConversion", u"%n", 1, u""},
        FormatCase{"PointerConversion", u"%p", 1, u""},
        FormatCase{"FloatConversion", u"%f", 1, u""},
        FormatCase{"StarWidth", u"%*d", 1, u""},
        FormatCase{"PositionalArgument", u"%2$d", 1, u""},
        FormatCase{"DanglingPercent", u"%d %", 1, u""},
        FormatCase{"HugeWidth", u"%1000000d", 1, u""},
        FormatCase{"HugePrecision", u"%.99d", 1, u""},
        FormatCase{"Empty", u"", 1, u""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelq

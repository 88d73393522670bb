/*
 * Checks the lookup from charset names to code page numbers, through both the narrow and the wide
 * overload, and the table behind it. Chosen names pin the special cases, then a walk over the
 * whole table checks that each row can be found by its own name. An unknown name gives 0.
 */
#include "support/charset_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/code_page.h"

namespace zelq {
namespace {

struct CharsetCase {
  std::string name;
  int code_page;
};

void PrintTo(const CharsetCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class CharsetLookup : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(CharsetLookup, MapsToCodePage) {
  EXPECT_EQ(CharsetToCodePage(std::string_view(GetParam().name)), GetParam().code_page);
  // Copying char by char widens the name correctly only because the names in the list are ASCII.
  std::u16string wide(GetParam().name.begin(), GetParam().name.end());
  EXPECT_EQ(CharsetToCodePage(std::u16string_view(wide)), GetParam().code_page);
}

// Case is ignored in general ("GBK", "Big5"), but the upper-case "UTF-32" prefix is matched
// exactly and first: "utf-32" gives 12000 and "UTF-32" gives 65005. Names are not trimmed, so
// "utf-8 " with its trailing space is unknown.
INSTANTIATE_TEST_SUITE_P(
    Names, CharsetLookup,
    ::testing::Values(
        CharsetCase{"utf-8", 65001}, CharsetCase{"utf8", 65001},
        CharsetCase{"unicode-2-0-utf-8", 65001}, CharsetCase{"UTF-8", 65001},
        CharsetCase{"utf-16", 1200}, CharsetCase{"utf-16le", 1200}, CharsetCase{"unicode", 1200},
        CharsetCase{"ucs-2", 1200}, CharsetCase{"utf-16be", 1201}, CharsetCase{"unicodeFFFE", 1201},
        CharsetCase{"utf-32", 12000}, CharsetCase{"utf-32le", 12000}, CharsetCase{"utf-7", 65000},
        CharsetCase{"gb2312", 936}, CharsetCase{"GBK", 936}, CharsetCase{"cp936", 936},
        CharsetCase{"chinese", 936}, CharsetCase{"gb18030", 54936}, CharsetCase{"Big5", 950},
        CharsetCase{"shift_jis", 932}, CharsetCase{"sjis", 932},
        CharsetCase{"windows-1252", 1252}, CharsetCase{"iso-8859-1", 28591},
        CharsetCase{"latin1", 28591}, CharsetCase{"ISO-8859-15", 28605},
        CharsetCase{"koi8-r", 20866}, CharsetCase{"euc-kr", 51949},
        // Names beginning "UTF-32" in upper case are our own UTF-32 code.
        CharsetCase{"UTF-32", 65005}, CharsetCase{"UTF-32BE", 65005}, CharsetCase{"UTF-32xyz", 65005},
        CharsetCase{"", 0}, CharsetCase{"no-such-charset", 0}, CharsetCase{"utf-8 ", 0},
        CharsetCase{std::string(99, 'x'), 0}, CharsetCase{std::string(100, 'a'), 0}));

TEST(CharsetTable, NamesAreLowerCaseAndUnique) {
  size_t count = 0;
  const CharsetName* rows = CharsetTable(&count);
  // A floor and not an exact count: rows can be added freely, but a table that lost a large part
  // fails here.
  ASSERT_GT(count, 300u);
  std::map<std::string, int> seen;
  for (size_t i = 0; i < count; ++i) {
    std::string name = rows[i].name;
    for (char c : name) EXPECT_FALSE(c >= 'A' && c <= 'Z') << name;
    // emplace reports false when the name is already there, so a repeated name fails even if both
    // rows hold the same code page.
    EXPECT_TRUE(seen.emplace(name, rows[i].code_page).second) << "duplicate " << name;
    // Looking each row up again catches one that is in the table but that the search does not
    // reach.
    EXPECT_EQ(CharsetToCodePage(std::string_view(name)), rows[i].code_page) << name;
  }
}

TEST(CharsetTable, NonAsciiNameIsUnknown) {
  EXPECT_EQ(CharsetToCodePage(std::u16string_view(u"gb2312\u00E9")), 0);
  // The prefix alone decides, so the non-ASCII tail that makes the name above unknown does no harm
  // here.
  EXPECT_EQ(CharsetToCodePage(std::u16string_view(u"UTF-32\u00E9")), 65005);
}

}  // namespace
}  // namespace zelq

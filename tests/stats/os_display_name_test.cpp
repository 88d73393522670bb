/*
 * Checks that OsDisplayName takes the PRETTY_NAME value from an os-release file. Each case writes
 * its text to a temporary file and compares the UTF-16 result, with nullopt standing for no name.
 */
#include "stats/os_display_name.h"

#include <gtest/gtest.h>

#include <ostream>

#include <fstream>

#include "common/file_bytes.h"
#include "common/temp_folder.h"

namespace zelq {
namespace {

struct OsNameCase {
  std::string title;
  std::string file;
  std::optional<std::u16string> expected;
};
std::ostream& operator<<(std::ostream& out, const OsNameCase& c) { return out << c.title; }

class OsDisplayNameTest : public ::testing::TestWithParam<OsNameCase> {};

TEST_P(OsDisplayNameTest, ReadsPrettyName) {
  testing::TempFolder folder;
  auto path = folder.Path() / "os-release";
  testing::WriteAll(path, GetParam().file);
  EXPECT_EQ(OsDisplayName(path), GetParam().expected);
}

// The Debian row puts NAME first, so taking the first name-like line would fail; Missing shows
// that NAME alone is no substitute. The Chinese row checks that UTF-8 bytes are decoded.
INSTANTIATE_TEST_SUITE_P(
    Files, OsDisplayNameTest,
    ::testing::Values(
        OsNameCase{"Debian", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
                   u"Debian GNU/Linux 12 (bookworm)"},
        OsNameCase{"Unquoted", "PRETTY_NAME=Arch\n", u"Arch"},
        OsNameCase{"Chinese", "PRETTY_NAME=\"\xe7\xbb\x9f\xe4\xbf\xa1 UOS\"\n", u"\u7edf\u4fe1 UOS"},
        OsNameCase{"Missing", "NAME=Linux\n", std::nullopt}),
    [](const auto& info) { return info.param.title; });

// An absent file gives the same nullopt as a file lacking the key.
TEST(OsDisplayName, MissingFileGivesNoName) {
  EXPECT_EQ(OsDisplayName(std::filesystem::path("/nonexistent/os-release")), std::nullopt);
}

}  // namespace
}  // namespace zelq

/*
 * Checks how the ad code reads manifests, numbers and stored settings. Two tables drive the
 * manifest walk and the integer parsing, one test per row; a plain test covers the slot lookup and
 * the package values. Malformed input is expected to give empty, zero or missing results.
 */
#include "ads/ad_manifest.h"

#include <gtest/gtest.h>

#include <ostream>

#include <vector>

#include "ads/ad_slots.h"

namespace zelq {
namespace {

// One manifest and the entries expected from it, in document order. The title also becomes the
// test's name, so it must be unique and hold only letters and digits or underscores.
struct WalkCase {
  std::string title;
  std::u16string xml;
  std::vector<std::vector<std::u16string>> entries;  // key, type, modifyTime, filePath
};
std::ostream& operator<<(std::ostream& out, const WalkCase& c) { return out << c.title; }

class AdManifestWalkTest : public ::testing::TestWithParam<WalkCase> {};

// Collects the entries and compares the whole list, so a missing, extra or reordered entry fails
// too.
TEST_P(AdManifestWalkTest, Walks) {
  std::vector<std::vector<std::u16string>> seen;
  WalkAdManifest(GetParam().xml, [&](const AdManifestEntry& e) {
    seen.push_back({e.key, e.type, e.modify_time, e.file_path});
  });
  EXPECT_EQ(seen, GetParam().entries);
}

// The children are expected in the order key, type, modifyTime, filePath: one that comes too early
// or is missing reads empty, while the others keep their values. An ad with only a key still
// counts, but an unclosed one gives no entry. The escaped "&amp;" must arrive as "&".
INSTANTIATE_TEST_SUITE_P(
    Manifests, AdManifestWalkTest,
    ::testing::Values(
        WalkCase{"TwoEntries",
                 u"<?xml version=\"1.0\"?><result><ad><key>WEB_TV_AD_RIGHT</key><type>2</type>"
                 u"<modifyTime>20</modifyTime><filePath>http://h/Fix.zip</filePath></ad>"
                 u"<ad><key>WEB_TV_AD_APP</key><type>1</type><modifyTime>5</modifyTime>"
                 u"<filePath>http://h/app?a=1&amp;b=2</filePath></ad></result>",
                 {{u"WEB_TV_AD_RIGHT", u"2", u"20", u"http://h/Fix.zip"},
                  {u"WEB_TV_AD_APP", u"1", u"5", u"http://h/app?a=1&b=2"}}},
        WalkCase{"FilePathBeforeKeyReadsEmpty",
                 u"<result><ad><filePath>http://h/x.zip</filePath><key>WEB_TV_AD_POP</key><type>2</type>"
                 u"<modifyTime>9</modifyTime></ad></result>",
                 {{u"WEB_TV_AD_POP", u"2", u"9", u""}}},
        WalkCase{"MissingChildReadsEmpty",
                 u"<result><ad><key>K</key><modifyTime>3</modifyTime><filePath>f</filePath></ad></result>",
                 {{u"K", u"", u"3", u"f"}}},
        WalkCase{"OtherElementsBetweenAdsIgnored",
                 u"<result><note>x</note><ad><key>A</key></ad><other/><ad><key>B</key></ad></result>",
                 {{u"A", u"", u"", u""}, {u"B", u"", u"", u""}}},
        WalkCase{"NotAManifest", u"<html><body>error</body></html>", {}},
        WalkCase{"NoAds", u"<result></result>", {}},
        WalkCase{"Empty", u"", {}},
        WalkCase{"Unclosed", u"<result><ad><key>A</key>", {}}),
    [](const auto& info) { return info.param.title; });

struct IntegerCase {
  std::u16string text;
  std::int64_t value;
};
// A stream cannot print UTF-16 text directly, so the test library formats it.
std::ostream& operator<<(std::ostream& out, const IntegerCase& c) { return out << ::testing::PrintToString(c.text); }
class LeadingIntegerTest : public ::testing::TestWithParam<IntegerCase> {};
TEST_P(LeadingIntegerTest, Parses) { EXPECT_EQ(LeadingInteger(GetParam().text), GetParam().value); }
// Leading space and a sign are accepted, and reading stops at the first other character: "12abc"
// gives 12. Text without a number gives 0, and values out of range stop at the 64-bit limits.
INSTANTIATE_TEST_SUITE_P(Texts, LeadingIntegerTest,
                         ::testing::Values(IntegerCase{u"20261216", 20261216}, IntegerCase{u"", 0},
                                           IntegerCase{u"abc", 0}, IntegerCase{u"12abc", 12},
                                           IntegerCase{u" -7", -7}, IntegerCase{u"+3", 3},
                                           IntegerCase{u"99999999999999999999", INT64_MAX},
                                           IntegerCase{u"-99999999999999999999", INT64_MIN}));

TEST(AdSlots, StoredTimeAndStartPage) {
  // The time is what stands before "<EOF>"; a value without that marker, such as a plain address,
  // has none.
  EXPECT_EQ(AdStoredTime(u"1765875600<EOF>Advertise\\Fix\\index.html"), u"1765875600");
  EXPECT_EQ(AdStoredTime(u"http://ads.example.com/right"), u"");
  // Without its package the time speaks for nothing.
  EXPECT_EQ(AdStoredTime(u"1765875600<EOF>Advertise\\Fix\\index.html", false), u"");
  EXPECT_EQ(AdPackageSettingValue(u"42", kAdSlots[1]), u"42<EOF>Advertise\\App\\index.html");
  // The part after the marker is joined to the root, with backslashes read as separators.
  EXPECT_EQ(AdPackageStartPage("/root", u"42<EOF>Advertise\\Fix\\index.html"),
            std::filesystem::path("/root/Advertise/Fix/index.html"));
  EXPECT_EQ(AdPackageStartPage("/root", u"42<EOF>Advertise/Pop/index.html"),
            std::filesystem::path("/root/Advertise/Pop/index.html"));
  EXPECT_EQ(AdPackageStartPage("/root", u"http://x/"), std::nullopt);
  // Read as separators, these backslashes would climb out of the root, so no page is given.
  EXPECT_EQ(AdPackageStartPage("/root", u"1<EOF>..\\..\\etc\\passwd"), std::nullopt);
  // Joining an absolute path with std::filesystem would replace the root altogether.
  EXPECT_EQ(AdPackageStartPage("/root", u"1<EOF>/etc/passwd"), std::nullopt);
  EXPECT_EQ(FindAdSlot(u"web_tv_ad_right"), nullptr);
  // Compares addresses: the lookup returns the table's own element, and the order of kAdSlots
  // matters here.
  EXPECT_EQ(FindAdSlot(u"WEB_TV_AD_POP"), &kAdSlots[2]);
}

}  // namespace
}  // namespace zelq

// What each pane opens for its slot setting.
#include "ads/web_pane_target.h"

#include <gtest/gtest.h>

namespace zelq {
namespace {

using Kind = WebPaneTarget::Kind;

// One row: the setting text and the pane to resolve it for, and the outcome expected. The address
// and start_page fields are compared only when kind is the one named beside them, so rows of other
// kinds leave them empty.
struct PaneCase {
  const char* name;
  WebPaneKind pane;
  std::u16string setting;
  Kind kind;
  std::u16string address;   // kWebAddress
  const char* start_page;   // kStartPage, below the root
};

// gtest finds this by argument-dependent lookup and prints the row's name when a check fails,
// instead of the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const PaneCase& c) { return out << c.name; }

class WebPaneTargetTest : public ::testing::TestWithParam<PaneCase> {};

TEST_P(WebPaneTargetTest, ResolvesTheSetting) {
  const PaneCase& c = GetParam();
  // The root is the same for every row. "1<EOF>Advertise\\App\\index.html" loses everything
  // through the marker, has its backslashes turned into slashes and lands below the root as
  // /data/ZELQ/Advertise/App/index.html.
  const WebPaneTarget target = ResolveWebPaneTarget(c.setting, c.pane, "/data/ZELQ");
  EXPECT_EQ(target.kind, c.kind);
  if (c.kind == Kind::kWebAddress) {
    EXPECT_EQ(target.address, c.address);
  }
  if (c.kind == Kind::kStartPage) {
    EXPECT_EQ(target.start_page, std::filesystem::path(c.start_page));
  }
}

// The two panes differ on an address without a marker: kMain opens it, kApps yields kNothing until
// <EOF> stands in front. Addresses are expected in lower case throughout, path included, while
// start pages keep their case.
INSTANTIATE_TEST_SUITE_P(
    Slots, WebPaneTargetTest,
    ::testing::Values(
        PaneCase{"FirstRunMain", WebPaneKind::kMain, u"", Kind::kNothing, u"", ""},
        PaneCase{"FirstRunApps", WebPaneKind::kApps, u"", Kind::kNothing, u"", ""},
        PaneCase{"PackageKeepsItsCase", WebPaneKind::kMain, u"20261201120000<EOF>Advertise\\Fix\\index.html",
                 Kind::kStartPage, u"", "/data/ZELQ/Advertise/Fix/index.html"},
        PaneCase{"AppsPackage", WebPaneKind::kApps, u"1<EOF>Advertise\\App\\index.html", Kind::kStartPage, u"",
                 "/data/ZELQ/Advertise/App/index.html"},
        PaneCase{"WebAddressInLowerCase", WebPaneKind::kMain, u"http://Ads.Example.test/Right",
                 Kind::kWebAddress, u"http://ads.example.test/right", ""},
        PaneCase{"UpperCaseSchemeIsAWebAddress", WebPaneKind::kMain, u"HTTP://ads.test/", Kind::kWebAddress,
                 u"http://ads.test/", ""},
        PaneCase{"SecureAddress", WebPaneKind::kMain, u"Https://ads.test/x", Kind::kWebAddress,
                 u"https://ads.test/x", ""},
        PaneCase{"AppsIgnoresABareAddress", WebPaneKind::kApps, u"http://ads.test/", Kind::kNothing, u"", ""},
        PaneCase{"AddressAfterTheMarker", WebPaneKind::kApps, u"5<EOF>http://ads.test/app", Kind::kWebAddress,
                 u"http://ads.test/app", ""},
        // A path that mentions http:// further in is still a path, not an address.
        PaneCase{"HttpInsideAPathIsAPath", WebPaneKind::kMain, u"1<EOF>Advertise/Fix/http://x.html", Kind::kStartPage,
                 u"", "/data/ZELQ/Advertise/Fix/http:/x.html"},
        PaneCase{"EscapeFromTheRootIsRefused", WebPaneKind::kMain, u"1<EOF>..\\..\\etc\\passwd", Kind::kNothing, u"", ""},
        PaneCase{"AbsolutePathIsRefused", WebPaneKind::kMain, u"/etc/passwd", Kind::kNothing, u"", ""},
        PaneCase{"NothingAfterTheMarker", WebPaneKind::kMain, u"7<EOF>", Kind::kNothing, u"", ""}));

}  // namespace
}  // namespace zelq

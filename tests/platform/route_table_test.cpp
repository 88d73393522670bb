/*
 * Checks the parsing of the kernel's IPv4 route table text and the choice of a default route from
 * it. ParseRouteTable turns text into rows, FirstDefaultRoute picks one of them, and
 * ReadRouteTable does the parsing from a file. Malformed rows are dropped one by one and do not
 * fail the whole table.
 */
#include "platform/route_table.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zelq {
namespace {

constexpr char kHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(RouteTable, ParsesRowsInTableOrder) {
  // Addresses are hex words with their bytes reversed: 000200C0 holds C0 00 02 00 from last to
  // first, which reads 192.0.2.0.
  const std::string text = std::string(kHeader) +
                           "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                           "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                           "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";
  const auto routes = ParseRouteTable(text);
  ASSERT_EQ(routes.size(), 3u);
  EXPECT_EQ(routes[0].iface, "eth0");
  EXPECT_EQ(Ipv4Text(routes[0].destination), "192.0.2.0");
  EXPECT_EQ(Ipv4Text(routes[0].mask), "255.255.255.0");
  EXPECT_EQ(routes[1].flags, 3u);
  // The metric is decimal; read as hex, 100 would give 256.
  EXPECT_EQ(routes[1].metric, 100u);
  // Several default routes: the first in table order wins, not the lowest metric.
  const auto first = FirstDefaultRoute(routes);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(Ipv4Text(first->gateway), "192.0.2.1");
}

struct BadCase {
  const char* name;
  const char* text;
  std::size_t routes;
};

class RouteTableBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(RouteTableBadInput, SkipsWhatDoesNotParse) {
  const auto routes = ParseRouteTable(GetParam().text);
  EXPECT_EQ(routes.size(), GetParam().routes);
}

// A row needs the eight columns up to Mask; the ones after it may be absent. Nine hex digits are
// rejected, not truncated.
INSTANTIATE_TEST_SUITE_P(
    Texts, RouteTableBadInput,
    ::testing::Values(
        BadCase{"empty", "", 0}, BadCase{"header only", kHeader, 0},
        BadCase{"short row", "h\neth0\t00000000\t010200C0\t0003\n", 0},
        BadCase{"bad hex", "h\neth0\t0000000G\t010200C0\t0003\t0\t0\t0\t00000000\n", 0},
        BadCase{"long address", "h\neth0\t000000000\t010200C0\t0003\t0\t0\t0\t00000000\n", 0},
        BadCase{"no trailing newline", "h\neth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000", 1},
        BadCase{"garbage then good",
                "h\n\x01\x02\xff\neth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\n", 1}),
    [](const auto& info) {
      // gtest accepts only letters, digits and underscores here, so "bad hex" becomes bad_hex.
      std::string name = info.param.name;
      for (auto& c : name) if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST(RouteTable, NoDefaultRoute) {
  const auto routes = ParseRouteTable(std::string(kHeader) +
                                      "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n");
  EXPECT_FALSE(FirstDefaultRoute(routes).has_value());
}

TEST(RouteTable, ReadsAFileAndReportsAMissingOne) {
  const auto path = std::filesystem::temp_directory_path() / ("route-" + std::to_string(::getpid()));
  {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path) << kHeader << "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
  }
  const auto routes = ReadRouteTable(path);
  ASSERT_TRUE(routes.has_value());
  ASSERT_EQ(routes->size(), 1u);
  EXPECT_EQ(Ipv4Text(FirstDefaultRoute(*routes)->gateway), "192.168.1.1");
  std::filesystem::remove(path);
  EXPECT_FALSE(ReadRouteTable(path).has_value());
  // Only success is checked, since the machine running the test may have no routes.
  EXPECT_TRUE(ReadRouteTable(kProcRoutePath).has_value());
}

}  // namespace
}  // namespace zelq

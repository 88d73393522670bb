// The IPv4 routing table as the kernel lists it in /proc/net/route, in table order. Read only.
// Qt-free, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelq {

inline constexpr char kProcRoutePath[] = "/proc/net/route";

struct RouteEntry {
  std::string iface;
  // Addresses as they lie in memory (network byte order), like in_addr::s_addr.
  std::uint32_t destination = 0;
  std::uint32_t gateway = 0;
  std::uint32_t mask = 0;
  unsigned flags = 0;  // RTF_UP 0x1, RTF_GATEWAY 0x2, ...
  std::uint32_t metric = 0;
};

// Parses the text of /proc/net/route: a header line, then one route a line. Lines that do not
// parse are skipped. At most kMaxRoutes routes are kept.
inline constexpr std::size_t kMaxRoutes = 65536;
std::vector<RouteEntry> ParseRouteTable(std::string_view text);

// Reads and parses the table at `path` (at most 16 MiB). std::nullopt when it cannot be read.
std::optional<std::vector<RouteEntry>> ReadRouteTable(
    const std::filesystem::path& path = kProcRoutePath);

// The first route to 0.0.0.0 in table order, if any.
std::optional<RouteEntry> FirstDefaultRoute(const std::vector<RouteEntry>& routes);

// Dotted-decimal text of an address in network byte order ("192.168.1.1").
std::string Ipv4Text(std::uint32_t network_order_address);

}  // namespace zelq

/*
 * Turns the kernel's text table of IPv4 routes into RouteEntry values. ReadRouteTable loads the
 * file up to a size cap and passes its bytes to ParseRouteTable, which splits each line into
 * fields and keeps a route only if its numbers parse. Addresses stay in network byte order from
 * parsing to Ipv4Text, so no step swaps bytes.
 */
#include "platform/route_table.h"

#include <arpa/inet.h>

#include <charconv>

#include "platform/atomic_file.h"

namespace zelq {
namespace {

constexpr std::size_t kMaxRouteFileBytes = 16 * 1024 * 1024;

// The views point into the caller's text and must not outlive it. Runs of blanks yield no empty
// fields.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

template <typename T>
bool ParseNumber(std::string_view text, int base, T& out) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  // The number must fill the whole field: "12x" fails, as does a value too large for T.
  return error == std::errc() && end == text.data() + text.size();
}

// The kernel prints each address as the 32-bit number it holds in memory, so the number's
// host value is the s_addr we want.
bool ParseAddress(std::string_view text, std::uint32_t& out) {
  // On a little-endian machine "0101A8C0" becomes 0x0101A8C0, which lies in memory as C0 A8 01 01,
  // that is 192.168.1.1.
  return text.size() == 8 && ParseNumber(text, 16, out);
}

}  // namespace

std::vector<RouteEntry> ParseRouteTable(std::string_view text) {
  std::vector<RouteEntry> routes;
  bool header = true;
  while (!text.empty() && routes.size() < kMaxRoutes) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a line break must empty the text here: npos + 1 wraps to 0, and the same
    // line would come round again.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (header) {
      header = false;
      continue;
    }
    const auto fields = Fields(line);
    // Iface Destination Gateway Flags RefCnt Use Metric Mask [MTU Window IRTT]
    if (fields.size() < 8) continue;
    RouteEntry route;
    route.iface = std::string(fields[0]);
    if (!ParseAddress(fields[1], route.destination) || !ParseAddress(fields[2], route.gateway) ||
        !ParseNumber(fields[3], 16, route.flags) || !ParseNumber(fields[6], 10, route.metric) ||
        !ParseAddress(fields[7], route.mask)) {
      continue;
    }
    routes.push_back(std::move(route));
  }
  return routes;
}

std::optional<std::vector<RouteEntry>> ReadRouteTable(const std::filesystem::path& path) {
  FileReadResult file = ReadWholeFile(path, kMaxRouteFileBytes);
  // A table holding just its header gives an empty list instead, so callers can tell "no routes"
  // from "not read".
  if (file.status != FileReadStatus::kOk) return std::nullopt;
  return ParseRouteTable(file.bytes);
}

std::optional<RouteEntry> FirstDefaultRoute(const std::vector<RouteEntry>& routes) {
  for (const auto& route : routes) {
    if (route.destination == 0) return route;
  }
  return std::nullopt;
}

std::string Ipv4Text(std::uint32_t network_order_address) {
  in_addr address{};
  address.s_addr = network_order_address;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

}  // namespace zelq

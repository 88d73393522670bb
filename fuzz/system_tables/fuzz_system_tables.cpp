// Any bytes as a routing table and as an os-release file: no crash, no read out of bounds,
// and nothing kept beyond the input's own size.
#include "platform/os_release.h"
#include "platform/route_table.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto routes = zelq::ParseRouteTable(text);
  if (routes.size() > size) std::abort();
  if (const auto route = zelq::FirstDefaultRoute(routes)) {
    if (route->destination != 0) std::abort();
    (void)zelq::Ipv4Text(route->gateway);
  }
  if (const auto name = zelq::OsReleaseValue(text, "PRETTY_NAME")) {
    if (name->empty() || name->size() > size) std::abort();
  }
  return 0;
}

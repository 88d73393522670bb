#include "diagnostic/network_probes.h"

#include "diagnostic/corvane_strings.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace zelq {

std::string EchoData(std::string_view tag) {
  std::string data(kEchoDataBytes, '\0');
  data.replace(0, std::min(tag.size(), data.size()), tag.substr(0, data.size()));
  return data;
}

std::optional<std::string> ResolveIpv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;  // one entry per address
  addrinfo* list = nullptr;
  if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) {
    return std::nullopt;
  }
  std::optional<std::string> address;
  for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
      address = text;
      break;
    }
  }
  ::freeaddrinfo(list);
  return address;
}

std::vector<std::string> BuiltInServerHosts() {
  return {ZELQ_DIAGNOSTIC_SERVER_1, ZELQ_DIAGNOSTIC_SERVER_2, ZELQ_DIAGNOSTIC_SERVER_3};
}

ProbeResult ProbeLoopback(IcmpEchoSender& sender, QString& text) {
  const IcmpEchoResult echo = sender.Echo(kLoopbackAddress, EchoData(kLoopbackTag), kLoopbackTimeoutMs);
  if (!echo.replied) return ProbeResult::kCannotCheck;
  text = CorvaneString(kStrTcpIpUsable);
  return ProbeResult::kNormal;
}

ProbeResult ProbeServers(IcmpEchoSender& sender, const HostResolver& resolve,
                         const std::vector<std::string>& hosts, QString& text) {
  const std::string data = EchoData(kServerTag);
  for (const auto& host : hosts) {
    // An unresolved name is simply an unreachable server: pinging a stand-in address such as
    // 255.255.255.255 would be a broadcast here.
    const std::optional<std::string> address = resolve(host);
    if (!address) continue;
    if (sender.Echo(*address, data, kServerTimeoutMs).replied) {
      text = CorvaneString(kStrServersReachable);
      return ProbeResult::kNormal;
    }
  }
  text = CorvaneString(kStrServersUnreachable);
  return ProbeResult::kNeedsAttention;
}

ProbeResult ProbeGateway(const std::filesystem::path& route_table, QString& text) {
  const auto routes = ReadRouteTable(route_table);
  if (!routes) return ProbeResult::kCannotCheck;
  const auto route = FirstDefaultRoute(*routes);
  if (!route) return ProbeResult::kCannotCheck;
  text = QString::fromStdString(Ipv4Text(route->gateway));
  return ProbeResult::kNormal;
}

}  // namespace zelq

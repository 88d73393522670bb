#include "diagnostic/network_probes.h"

#include "diagnostic/abandonable_call.h"
#include "diagnostic/corvane_strings.h"
#include "support/unique_fd.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <algorithm>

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

namespace {

using Clock = std::chrono::steady_clock;

// One echo, waited for until `deadline` at most; the echo itself gives up at the same time.
// Nothing when the time ran out first.
std::optional<IcmpEchoResult> EchoWithin(const std::shared_ptr<IcmpEchoSender>& sender, const std::string& address,
                                         std::string data, Clock::time_point deadline, const std::stop_token& stop) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return std::nullopt;
  const auto timeout_ms = static_cast<int>(left.count());
  return CallWithin<IcmpEchoResult>(
      [sender, address, data = std::move(data), timeout_ms] { return sender->Echo(address, data, timeout_ms); },
      deadline, stop);
}

// A TCP connection from 127.0.0.1 to a listener of our own on 127.0.0.1, made before `deadline`.
bool LoopbackConnects(Clock::time_point deadline) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.Valid() || ::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener.Get(), 1) != 0 || ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return false;
  }
  const UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!client.Valid()) return false;
  if (::connect(client.Get(), reinterpret_cast<sockaddr*>(&address), size) != 0 && errno != EINPROGRESS) return false;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{client.Get(), POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    int error = 0;
    socklen_t error_size = sizeof error;
    return ::getsockopt(client.Get(), SOL_SOCKET, SO_ERROR, &error, &error_size) == 0 && error == 0;
  }
}

}  // namespace

ProbeResult ProbeLoopback(std::shared_ptr<IcmpEchoSender> sender, QString& text, std::stop_token stop) {
  if (!sender) return ProbeResult::kCannotCheck;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kLoopbackTimeoutMs);
  const auto echo = EchoWithin(sender, kLoopbackAddress, EchoData(kLoopbackTag), deadline, stop);
  // Where this user may send no echo, a connection over the loopback shows the stack works.
  const bool usable = echo && (echo->replied || (echo->not_permitted && LoopbackConnects(deadline)));
  if (!usable) return ProbeResult::kCannotCheck;
  text = CorvaneString(kStrTcpIpUsable);
  return ProbeResult::kNormal;
}

ProbeResult ProbeServers(std::shared_ptr<IcmpEchoSender> sender, HostResolver resolve,
                         const std::vector<std::string>& hosts, QString& text, std::stop_token stop,
                         std::chrono::milliseconds per_server) {
  if (!sender || !resolve) return ProbeResult::kCannotCheck;
  for (const auto& host : hosts) {
    if (stop.stop_requested()) return ProbeResult::kCannotCheck;
    const auto deadline = Clock::now() + per_server;
    // The resolver thread gets its own copies: a lookup that hangs outlives this check.
    const std::optional<std::optional<std::string>> address =
        CallWithin<std::optional<std::string>>([resolve, host] { return resolve(host); }, deadline, stop);
    // An unresolved name is simply an unreachable server: pinging a stand-in address such as
    // 255.255.255.255 would be a broadcast here.
    if (!address || !*address) continue;
    const auto echo = EchoWithin(sender, **address, EchoData(kServerTag), deadline, stop);
    if (echo && echo->replied) {
      text = CorvaneString(kStrServersReachable);
      return ProbeResult::kNormal;
    }
    // This user may send no echo on this system: no server can be told unreachable this way.
    if (echo && echo->not_permitted) return ProbeResult::kCannotCheck;
  }
  if (stop.stop_requested()) return ProbeResult::kCannotCheck;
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

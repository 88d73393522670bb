// The network checks (steps 11 to 13): the loopback echo, the reachability of the operator's
// web servers, and the default gateway. They block the calling thread while they wait for
// echo replies (at most 0.5 s for loopback, 1 s per server) and send traffic only to the
// addresses named here.
#pragma once

#include "diagnostic/probe_result.h"
#include "platform/icmp_echo.h"
#include "platform/route_table.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelq {

inline constexpr int kEchoDataBytes = 32;
inline constexpr int kLoopbackTimeoutMs = 500;
inline constexpr int kServerTimeoutMs = 1000;
inline constexpr char kLoopbackAddress[] = "127.0.0.1";
inline constexpr char kLoopbackTag[] = "TCP/IP";
inline constexpr char kServerTag[] = "WebServer";

// The 32 bytes of echo data: the ASCII tag, then zero bytes.
std::string EchoData(std::string_view tag);

// The first IPv4 address of `host`, or std::nullopt when it does not resolve.
using HostResolver = std::function<std::optional<std::string>(const std::string& host)>;
std::optional<std::string> ResolveIpv4(const std::string& host);

// The three web-server host names this build was configured with, in the order they are tried.
std::vector<std::string> BuiltInServerHosts();

// Step 11: "可用" when 127.0.0.1 answers; no answer means the stack cannot be checked.
ProbeResult ProbeLoopback(IcmpEchoSender& sender, QString& text);

// Step 12: the hosts in order, 1 s each, until one answers: "连接正常"; none: "无法连接".
// A name that does not resolve counts as a server that did not answer, and no echo is sent
// for it.
ProbeResult ProbeServers(IcmpEchoSender& sender, const HostResolver& resolve,
                         const std::vector<std::string>& hosts, QString& text);

// Step 13: the next hop of the first default route in table order, read from `route_table`.
ProbeResult ProbeGateway(const std::filesystem::path& route_table, QString& text);

}  // namespace zelq

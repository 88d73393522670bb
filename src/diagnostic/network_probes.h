// The network checks (steps 11 to 13): the loopback echo, the reachability of the operator's
// web servers, and the default gateway. They block the calling thread (the dialog's worker,
// never the GUI thread) while they wait: at most 0.5 s for loopback and 1 s per server, name
// resolution included, and they return at once when `stop` is requested. Resolutions and echo
// waits that outlast that are left running on threads of their own (abandonable_call.h). They
// send traffic only to the addresses named here.
#pragma once

#include "diagnostic/probe_result.h"
#include "platform/icmp_echo.h"
#include "platform/route_table.h"

#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zelq {

inline constexpr int kEchoDataBytes = 32;
inline constexpr int kLoopbackTimeoutMs = 500;
inline constexpr int kServerTimeoutMs = 1000;
inline constexpr std::chrono::milliseconds kServerTime{kServerTimeoutMs};
inline constexpr char kLoopbackAddress[] = "127.0.0.1";
inline constexpr char kLoopbackTag[] = "TCP/IP";
inline constexpr char kServerTag[] = "WebServer";

// The 32 bytes of echo data: the ASCII tag, then zero bytes.
std::string EchoData(std::string_view tag);

// The first IPv4 address of `host`, or std::nullopt when it does not resolve. ResolveIpv4 asks
// the system (getaddrinfo), which cannot be cancelled and may take many seconds without an
// answering name server. A resolver is called on a thread of its own and may outlive the check
// that asked: it must own what it uses.
using HostResolver = std::function<std::optional<std::string>(const std::string& host)>;
std::optional<std::string> ResolveIpv4(const std::string& host);

// The three web-server host names this build was configured with, in the order they are tried.
std::vector<std::string> BuiltInServerHosts();

// Step 11: "可用" when 127.0.0.1 answers within 0.5 s, or, where the system lets this user send
// no echo, when a TCP connection over the loopback is made within that time; otherwise the
// stack cannot be checked. The echo is made on a thread that shares `sender`. A stop:
// kCannotCheck at once.
ProbeResult ProbeLoopback(std::shared_ptr<IcmpEchoSender> sender, QString& text, std::stop_token stop = {});

// Step 12: the hosts in order, `per_server` each (resolving the name and waiting for the echo
// together; the echo's own time-out is what is left of it), until one answers: "连接正常" and
// kNormal; none: "无法连接" and kNeedsAttention. A name that does not resolve within its time
// counts as a server that did not answer, and no echo is sent for it. So the check takes at
// most hosts × per_server. A stop, or a system that lets this user send no echo: kCannotCheck.
ProbeResult ProbeServers(std::shared_ptr<IcmpEchoSender> sender, HostResolver resolve,
                         const std::vector<std::string>& hosts, QString& text, std::stop_token stop = {},
                         std::chrono::milliseconds per_server = kServerTime);

// Step 13: the next hop of the first default route in table order, read from `route_table`.
ProbeResult ProbeGateway(const std::filesystem::path& route_table, QString& text);

}  // namespace zelq

// ICMP echo ("ping") of one IPv4 address.
//
// Uses an unprivileged ping socket (SOCK_DGRAM, IPPROTO_ICMP) and falls back to a raw socket
// when the process is privileged and ping sockets are not allowed for its group. One request,
// one wait; blocking; any thread. Only a reply from the address asked, with our sequence number
// and the same payload, counts.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zelq {

struct IcmpEchoResult {
  bool replied = false;
  int round_trip_ms = -1;  // when replied
  std::string error;       // why not: "timeout", "bad address", or the socket error's text
  // Nothing was sent: this system lets the user neither open a ping socket (its group is outside
  // net.ipv4.ping_group_range) nor a raw one (no CAP_NET_RAW). Says nothing about the address.
  bool not_permitted = false;
};

// Sends one echo request carrying `payload` to `ipv4` (dotted quad) and waits up to
// `timeout_ms` for its reply.
IcmpEchoResult SendIcmpEcho(const std::string& ipv4, std::string_view payload, int timeout_ms);

// The same as an interface, so tests can make a host "not answer" (every loopback address
// answers a real echo).
class IcmpEchoSender {
 public:
  virtual ~IcmpEchoSender() = default;
  virtual IcmpEchoResult Echo(const std::string& ipv4, std::string_view payload, int timeout_ms) = 0;
};

// The real sender (SendIcmpEcho). Shared, stateless.
std::shared_ptr<IcmpEchoSender> SystemIcmpEchoSender();

}  // namespace zelq

/*
 * Sends one ICMP echo request to an IPv4 address and blocks the calling thread until the matching
 * reply, a socket error or the time-out. Each call opens its own socket, builds the packet, then
 * drops whatever arrives that does not match by sender, type, sequence and payload. Failures come
 * back as text in the result. Calls share an atomic sequence counter, so overlapping calls draw
 * different numbers. The same function is also offered behind the IcmpEchoSender interface,
 * through one shared object.
 */
#include "platform/icmp_echo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "support/unique_fd.h"

namespace zelq {
namespace {

// Adds big-endian 16-bit words, folds the carries back in and inverts; an odd last byte counts as
// the high half of a word. Bytes 08 00 00 00 00 01 00 01 add up to 0x0802 and give 0xF7FD.
uint16_t Checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (size % 2) sum += static_cast<uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

std::atomic<uint16_t> g_sequence{1};

}  // namespace

IcmpEchoResult SendIcmpEcho(const std::string& ipv4, std::string_view payload, int timeout_ms) {
  IcmpEchoResult result;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  if (::inet_pton(AF_INET, ipv4.c_str(), &target.sin_addr) != 1) {
    result.error = "bad address";
    return result;
  }

  bool raw = false;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  // Kept now, because the raw attempt below overwrites errno.
  const int ping_socket_error = fd < 0 ? errno : 0;
  if (fd < 0) {
    fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = true;
  }
  if (fd < 0) {
    const int raw_socket_error = errno;
    result.error = std::strerror(raw_socket_error);
    // Set only when both kinds of socket were refused for lack of permission; any other failure of
    // either leaves it unset.
    result.not_permitted = (ping_socket_error == EACCES || ping_socket_error == EPERM) &&
                           (raw_socket_error == EACCES || raw_socket_error == EPERM);
    return result;
  }
  const UniqueFd socket(fd);

  // Just the low 16 bits fit the field: process 70000 sends 4464.
  const uint16_t id = static_cast<uint16_t>(::getpid());
  const uint16_t sequence = g_sequence.fetch_add(1);
  // Zero-filled, so the checksum bytes 2 and 3 are zero while the sum is taken, as the sum
  // requires.
  std::vector<uint8_t> packet(8 + payload.size());
  packet[0] = ICMP_ECHO;
  packet[1] = 0;
  packet[4] = static_cast<uint8_t>(id >> 8);
  packet[5] = static_cast<uint8_t>(id);
  packet[6] = static_cast<uint8_t>(sequence >> 8);
  packet[7] = static_cast<uint8_t>(sequence);
  std::memcpy(packet.data() + 8, payload.data(), payload.size());
  const uint16_t sum = Checksum(packet.data(), packet.size());
  packet[2] = static_cast<uint8_t>(sum >> 8);
  packet[3] = static_cast<uint8_t>(sum);

  const auto start = std::chrono::steady_clock::now();
  if (::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&target),
               sizeof target) < 0) {
    result.error = std::strerror(errno);
    return result;
  }

  // Fixed once, so unrelated packets cannot prolong the wait.
  const auto deadline = start + std::chrono::milliseconds(timeout_ms);
  std::vector<uint8_t> buffer(65536);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    pollfd p{fd, POLLIN, 0};
    // Rounded up: with 0.4 ms left, rounding down would poll for 0 ms and report the time-out
    // early.
    const int wait_ms = static_cast<int>(
        std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      result.error = std::strerror(errno);
      return result;
    }
    if (ready == 0) break;
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &from_size);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      result.error = std::strerror(errno);
      return result;
    }
    if (from.sin_addr.s_addr != target.sin_addr.s_addr) continue;
    const uint8_t* icmp = buffer.data();
    size_t size = static_cast<size_t>(got);
    if (raw) {
      // A raw socket hands us the IP header too.
      if (size < 20) continue;
      // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
      const size_t header = static_cast<size_t>(buffer[0] & 0x0F) * 4;
      if (header > size) continue;
      icmp += header;
      size -= header;
    }
    if (size < 8 || icmp[0] != ICMP_ECHOREPLY) continue;
    // A ping socket rewrites the id to its own port; a raw socket sees every process's replies.
    if (raw && (icmp[4] != static_cast<uint8_t>(id >> 8) || icmp[5] != static_cast<uint8_t>(id))) continue;
    // Tells apart calls of this process, which share one id on raw sockets.
    if (icmp[6] != static_cast<uint8_t>(sequence >> 8) || icmp[7] != static_cast<uint8_t>(sequence)) continue;
    // The length is compared first, so memcmp stays within the received bytes.
    if (size - 8 != payload.size() || std::memcmp(icmp + 8, payload.data(), payload.size()) != 0) continue;
    result.replied = true;
    // Whole milliseconds, cut off: a reply after 0.7 ms gives 0.
    result.round_trip_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start).count());
    return result;
  }
  result.error = "timeout";
  return result;
}

namespace {

class SystemSender : public IcmpEchoSender {
 public:
  IcmpEchoResult Echo(const std::string& ipv4, std::string_view payload, int timeout_ms) override {
    return SendIcmpEcho(ipv4, payload, timeout_ms);
  }
};

}  // namespace

std::shared_ptr<IcmpEchoSender> SystemIcmpEchoSender() {
  static const auto sender = std::make_shared<SystemSender>();
  return sender;
}

}  // namespace zelq

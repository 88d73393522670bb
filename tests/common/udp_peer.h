// A UDP socket on 127.0.0.1 that plays a server's side, driven step by step by a test or a
// benchmark. One owner thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zelq::testing {

class UdpPeer {
 public:
  UdpPeer() {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
  }
  ~UdpPeer() { ::close(m_fd); }

  std::uint16_t Port() const { return m_port; }

  // The next datagram, or nothing within `timeout`. Remembers its sender for Reply.
  std::optional<std::string> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char buffer[4096];
    socklen_t len = sizeof m_client;
    ssize_t got = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&m_client), &len);
    if (got < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(got));
  }

  void Reply(const std::string& text) { SendTo(text, m_client); }
  void SendTo(const std::string& text, const sockaddr_in& to) {
    ::sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  const sockaddr_in& LastClient() const { return m_client; }

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
  sockaddr_in m_client{};
};

}  // namespace zelq::testing

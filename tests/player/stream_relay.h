// A loopback TCP relay between the player and zelq-opsim that can freeze or cut the streams
// passing through it, the way a broken network path does in the middle of a live stream.
// It also keeps the bytes each client sent, so tests can read the requests the player made.
//
// Listens on 127.0.0.1 on a free port; every accepted connection is joined to the upstream port
// on 127.0.0.1 by a pump thread of its own. All threads are joined by the destructor.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelq::testing {

class StreamRelay {
 public:
  explicit StreamRelay(int upstream_port) : m_upstream_port(upstream_port) {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    socklen_t len = sizeof addr;
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_listen, 16) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    m_port = ntohs(addr.sin_port);
    m_stop = eventfd(0, EFD_CLOEXEC);
    m_accept = std::thread([this] { AcceptLoop(); });
  }

  ~StreamRelay() {
    if (m_stop >= 0) {
      const uint64_t one = 1;
      (void)!write(m_stop, &one, sizeof one);
    }
    if (m_accept.joinable()) m_accept.join();
    Cut();
    std::vector<std::unique_ptr<Connection>> connections;
    {
      std::lock_guard lock(m_mutex);
      connections.swap(m_connections);
    }
    for (auto& c : connections) {
      if (c->pump.joinable()) c->pump.join();
      close(c->client);
      close(c->upstream);
      close(c->wake);
    }
    if (m_listen >= 0) close(m_listen);
    if (m_stop >= 0) close(m_stop);
  }

  int Port() const { return m_port; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

  // Freezes every connection open now: nothing more reaches the player, nothing is closed.
  // Later connections flow normally.
  void Stall() {
    std::lock_guard lock(m_mutex);
    for (auto& c : m_connections) {
      c->stalled = true;
      Wake(*c);
    }
  }

  // Closes every connection open now, as a server or a router dropping the stream would.
  void Cut() {
    std::lock_guard lock(m_mutex);
    for (auto& c : m_connections) {
      shutdown(c->client, SHUT_RDWR);
      shutdown(c->upstream, SHUT_RDWR);
    }
  }

  int Connections() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_connections.size());
  }

  // Everything the clients sent, connection after connection.
  std::string ClientBytes() const {
    std::lock_guard lock(m_mutex);
    return m_client_bytes;
  }

 private:
  struct Connection {
    int client = -1;
    int upstream = -1;
    int wake = -1;
    std::atomic<bool> stalled{false};
    std::thread pump;
  };

  static void Wake(Connection& c) {
    const uint64_t one = 1;
    (void)!write(c.wake, &one, sizeof one);
  }

  void AcceptLoop() {
    for (;;) {
      pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_stop, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(m_upstream_port));
      inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
      if (upstream < 0 || connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(client);
        if (upstream >= 0) close(upstream);
        continue;
      }
      auto c = std::make_unique<Connection>();
      c->client = client;
      c->upstream = upstream;
      c->wake = eventfd(0, EFD_CLOEXEC);
      Connection* raw = c.get();
      std::lock_guard lock(m_mutex);
      m_connections.push_back(std::move(c));
      raw->pump = std::thread([this, raw] { Pump(*raw); });
    }
  }

  static bool SendAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
      const ssize_t n = send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= n;
    }
    return true;
  }

  void Pump(Connection& c) {
    char buffer[16384];
    for (;;) {
      const bool stalled = c.stalled;
      pollfd fds[3] = {{c.client, POLLIN, 0}, {c.upstream, static_cast<short>(stalled ? 0 : POLLIN), 0},
                       {c.wake, POLLIN, 0}};
      if (poll(fds, 3, -1) < 0) continue;
      if (fds[2].revents != 0) {
        uint64_t value = 0;
        (void)!read(c.wake, &value, sizeof value);
        continue;
      }
      if (fds[0].revents != 0) {
        const ssize_t n = recv(c.client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        {
          std::lock_guard lock(m_mutex);
          if (m_client_bytes.size() < 1024 * 1024) m_client_bytes.append(buffer, static_cast<size_t>(n));
        }
        if (!SendAll(c.upstream, buffer, n)) break;
      }
      if (fds[1].revents != 0) {
        const ssize_t n = recv(c.upstream, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        if (!SendAll(c.client, buffer, n)) break;
      }
    }
    shutdown(c.client, SHUT_RDWR);
    shutdown(c.upstream, SHUT_RDWR);
    // The descriptors are closed when the relay ends, so Cut never touches a reused number.
  }

  int m_upstream_port;
  int m_listen = -1;
  int m_stop = -1;
  int m_port = 0;
  std::thread m_accept;
  mutable std::mutex m_mutex;
  std::vector<std::unique_ptr<Connection>> m_connections;
  std::string m_client_bytes;
};

}  // namespace zelq::testing

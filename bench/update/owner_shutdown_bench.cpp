// How long stopping the update checker and the advertising manager takes against a server that
// stalls, trickles, is dead, or answers while the window is busy joining the worker (the window
// then never handles the worker's Send). Each owner is destroyed at several moments after its
// start; the longest destruction per server is printed. Goal: every figure under 2 s.
//
// Loopback only: every server is a socket of this program on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ads/advertising_manager.h"
#include "app/settings_store.h"
#include "common/refusing_port.h"
#include "common/temp_folder.h"
#include "common/udp_peer.h"
#include "update/update_checker.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A window whose thread is busy joining the sender: Send waits until the target is closed.
class JoiningWindow : public zelq::MessageTarget {
 public:
  bool Post(zelq::WindowMessage) override { return true; }
  bool Send(zelq::WindowMessage) override {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_closed; });
    return false;
  }
  void Close() override {
    {
      std::lock_guard lock(m_mutex);
      m_closed = true;
    }
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_closed = false;
};

enum class Behaviour { kStall, kTrickle, kAnswer };

// A TCP server on 127.0.0.1. kStall accepts and never answers; kTrickle sends the reply head one
// byte every 0.9 s; kAnswer sends `body` as a 200 reply at once.
class TcpServer {
 public:
  TcpServer(Behaviour behaviour, std::string body = {}) : m_behaviour(behaviour), m_body(std::move(body)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    ::listen(m_listen, 16);
    [[maybe_unused]] int piped = ::pipe(m_stop);
    m_thread = std::thread([this] { Serve(); });
  }
  ~TcpServer() {
    [[maybe_unused]] ssize_t n = ::write(m_stop[1], "x", 1);
    m_thread.join();
    for (int fd : m_clients) ::close(fd);
    ::close(m_listen);
    ::close(m_stop[0]);
    ::close(m_stop[1]);
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

 private:
  void Serve() {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_body.size()) + "\r\n\r\n";
    auto next_byte = Clock::now();
    for (;;) {
      pollfd fds[2] = {{m_stop[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
      ::poll(fds, 2, m_behaviour == Behaviour::kTrickle ? 100 : -1);
      if (fds[0].revents) return;
      if (fds[1].revents) {
        int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          m_clients.push_back(client);
          m_sent.push_back(0);
          if (m_behaviour == Behaviour::kAnswer) {
            std::string reply = head + m_body;
            [[maybe_unused]] ssize_t n = ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
          }
        }
      }
      if (m_behaviour == Behaviour::kTrickle && Clock::now() >= next_byte) {
        next_byte = Clock::now() + 900ms;
        for (size_t i = 0; i < m_clients.size(); ++i) {
          if (m_sent[i] < head.size()) {
            [[maybe_unused]] ssize_t n = ::send(m_clients[i], head.data() + m_sent[i], 1, MSG_NOSIGNAL);
            ++m_sent[i];
          }
        }
      }
    }
  }

  Behaviour m_behaviour;
  std::string m_body;
  int m_listen = -1;
  int m_stop[2] = {-1, -1};
  std::uint16_t m_port = 0;
  std::vector<int> m_clients;
  std::vector<size_t> m_sent;
  std::thread m_thread;
};

// A UDP update server that stalls (never answers), trickles (a malformed byte every 0.9 s, so
// the checker pauses and asks again) or answers a notice.
class UdpServer {
 public:
  explicit UdpServer(Behaviour behaviour) : m_behaviour(behaviour) {
    [[maybe_unused]] int piped = ::pipe(m_stop);
    m_thread = std::thread([this] { Serve(); });
  }
  ~UdpServer() {
    [[maybe_unused]] ssize_t n = ::write(m_stop[1], "x", 1);
    m_thread.join();
    ::close(m_stop[0]);
    ::close(m_stop[1]);
  }
  std::uint16_t Port() const { return m_peer.Port(); }

 private:
  void Serve() {
    bool asked = false;
    for (;;) {
      pollfd p{m_stop[0], POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) return;
      auto request = m_peer.Receive(m_behaviour == Behaviour::kTrickle ? 900ms : 50ms);
      asked = asked || request.has_value();
      if (!asked) continue;
      if (m_behaviour == Behaviour::kAnswer && request) m_peer.Reply("^1|3.0.7|A newer version|0$");
      if (m_behaviour == Behaviour::kTrickle) m_peer.Reply("^");
    }
  }

  Behaviour m_behaviour;
  zelq::testing::UdpPeer m_peer;
  int m_stop[2] = {-1, -1};
  std::thread m_thread;
};

const std::chrono::milliseconds kStopMoments[] = {0ms, 50ms, 300ms, 1000ms, 2500ms};

// The longest of the destructions of owners made by `make`, each destroyed at one of the moments.
double LongestShutdown(const std::function<std::shared_ptr<void>()>& make) {
  double longest = 0;
  for (auto moment : kStopMoments) {
    std::shared_ptr<void> owner = make();
    std::this_thread::sleep_for(moment);
    const auto start = Clock::now();
    owner.reset();
    longest = std::max(longest, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return longest;
}

void Print(const char* owner, const char* server, double seconds) {
  std::printf("%-20s %-22s longest shutdown %7.3f s%s\n", owner, server, seconds,
              seconds < 2.0 ? "" : "  (over the 2 s goal)");
  std::fflush(stdout);
}

std::shared_ptr<void> Checker(std::uint16_t port) {
  zelq::UpdateCheckOptions options;
  options.server_address = "127.0.0.1";
  options.port = port;
  return std::make_shared<zelq::UpdateChecker>(std::make_shared<JoiningWindow>(), options);
}

}  // namespace

int main() {
  double worst = 0;
  auto report = [&](const char* owner, const char* server, double seconds) {
    Print(owner, server, seconds);
    worst = std::max(worst, seconds);
  };

  for (auto [name, behaviour] : {std::pair{"stalled", Behaviour::kStall}, std::pair{"trickling", Behaviour::kTrickle},
                                 std::pair{"answering, window busy", Behaviour::kAnswer}}) {
    UdpServer server(behaviour);
    report("update checker", name, LongestShutdown([&] { return Checker(server.Port()); }));
  }
  {
    // Nothing listens on the port: the kernel refuses every datagram.
    std::uint16_t port;
    {
      zelq::testing::UdpPeer closed;
      port = closed.Port();
    }
    report("update checker", "dead", LongestShutdown([&] { return Checker(port); }));
  }

  zelq::testing::TempFolder folder;
  zelq::SettingsStore settings(folder.Path() / "config.ini");
  auto manager = [&](const std::string& base) {
    return [&, base]() -> std::shared_ptr<void> {
      zelq::AdvertisingOptions options;
      options.base_address = base;
      options.root = folder.Path();
      return std::make_shared<zelq::AdvertisingManager>(std::make_shared<JoiningWindow>(), settings, options);
    };
  };
  // A web address for the right-hand pane: the worker sends 1425 as soon as the manifest is read.
  const std::string manifest =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<result><ad><key>WEB_TV_AD_RIGHT</key><type>1</type>"
      "<modifyTime>1</modifyTime><filePath>http://127.0.0.1/right.html</filePath></ad></result>\n";
  for (auto [name, behaviour] : {std::pair{"stalled", Behaviour::kStall}, std::pair{"trickling", Behaviour::kTrickle},
                                 std::pair{"answering, window busy", Behaviour::kAnswer}}) {
    TcpServer server(behaviour, manifest);
    report("advertising manager", name, LongestShutdown(manager(server.Base())));
  }
  {
    zelq::testing::RefusingPort dead;
    report("advertising manager", "dead",
           LongestShutdown(manager("http://127.0.0.1:" + std::to_string(dead.Port()) + "/")));
  }
  std::printf("longest shutdown of all: %.3f s (goal under 2 s)\n", worst);
  return worst < 2.0 ? 0 : 1;
}

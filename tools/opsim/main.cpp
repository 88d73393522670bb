// zelq-opsim: our stand-in for the operator's servers, on loopback only.
//
//   zelq-opsim [--data DIR] [--media DIR] [--http-port N] [--stats-port N] [--udp-port N]
//              [--log FILE] [--clock-skew-ms N] [--fault ENDPOINT=MODE[:ARG][*COUNT]]...
//              [--ads DIR] [--update-reply none|notice|forced|malformed|silent|stranger]
//
// Port 0 (the default) picks a free port. Once every socket listens, one JSON line goes to
// standard output:  {"http_port":N,"stats_port":N,"udp_port":N,"pid":N}
// Ends on SIGTERM, SIGINT or SIGHUP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ad_manifest.h"
#include "directory_service.h"
#include "fault_table.h"
#include "faulty_server.h"
#include "live_streams.h"
#include "request_log.h"
#include "stats_collector.h"
#include "stop_signal.h"
#include "update_responder.h"

namespace {

using namespace zelq::opsim;

// The base addresses that main passes on to the registered services spell this address out again,
// so the two must change together.
constexpr const char* kLoopback = "127.0.0.1";

// Empty data, media and ads are replaced in main by folders found from the program's own location.
// An empty log turns logging off.
struct Options {
  std::string data;
  std::string media;
  std::string ads;
  UpdateReplyMode update_reply = UpdateReplyMode::kNone;
  int http_port = 0;
  int stats_port = 0;
  int udp_port = 0;
  std::string log;
  long long clock_skew_ms = 0;
  std::vector<std::string> faults;
};

void Usage() {
  std::fprintf(stderr,
               "usage: zelq-opsim [--data DIR] [--media DIR] [--http-port N] [--stats-port N]\n"
               "                  [--udp-port N] [--log FILE] [--clock-skew-ms N]\n"
               "                  [--fault ENDPOINT=MODE[:ARG][*COUNT]]...\n"
               "                  [--ads DIR] [--update-reply none|notice|forced|malformed|silent|stranger]\n");
}

// The whole text must be one decimal number: "80x" and "" both fail. `out` may be written even
// when the range check fails (70000 against a maximum of 65535), so callers use it only after
// true.
bool ParseInt(const char* text, long long min, long long max, long long& out) {
  const char* end = text + std::strlen(text);
  auto [p, ec] = std::from_chars(text, end, out);
  return ec == std::errc() && p == end && out >= min && out <= max;
}

// A repeated option overwrites its earlier value, except --fault, which accumulates. False, also
// for --help, makes main print the usage and exit with 2.
bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Advances `i` past the value, so the loop's own ++i lands on the next option. The next
    // argument is taken whatever it looks like, even with leading dashes.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    long long n = 0;
    if (arg == "--help" || arg == "-h") return false;
    // The value is fetched before the name is looked at, so an option without a value has to be
    // handled above this line, as --help is.
    if (!(v = value())) {
      std::fprintf(stderr, "zelq-opsim: %s needs a value\n", arg.c_str());
      return false;
    }
    if (arg == "--data") {
      o.data = v;
    } else if (arg == "--media") {
      o.media = v;
    } else if (arg == "--ads") {
      o.ads = v;
    } else if (arg == "--update-reply") {
      auto mode = ParseUpdateReplyMode(v);
      if (!mode) {
        std::fprintf(stderr, "zelq-opsim: --update-reply: not a mode: %s\n", v);
        return false;
      }
      o.update_reply = *mode;
    } else if (arg == "--log") {
      o.log = v;
    } else if (arg == "--fault") {
      o.faults.push_back(v);
    } else if (arg == "--http-port" || arg == "--stats-port" || arg == "--udp-port") {
      if (!ParseInt(v, 0, 65535, n)) {
        std::fprintf(stderr, "zelq-opsim: %s: not a port: %s\n", arg.c_str(), v);
        return false;
      }
      (arg == "--http-port" ? o.http_port : arg == "--stats-port" ? o.stats_port : o.udp_port) = static_cast<int>(n);
    } else if (arg == "--clock-skew-ms") {
      // 2^50 ms is about 35,700 years, which keeps the sum with the current time in the /getTime
      // handler far from 64-bit overflow.
      if (!ParseInt(v, -(1LL << 50), 1LL << 50, n)) {
        std::fprintf(stderr, "zelq-opsim: --clock-skew-ms: not a number: %s\n", v);
        return false;
      }
      o.clock_skew_ms = n;
    } else {
      std::fprintf(stderr, "zelq-opsim: unknown option %s\n", arg.c_str());
      return false;
    }
  }
  return true;
}

// Returns the port actually bound; main takes zero or less as failure. Requests are not served
// until listen_after_bind runs on its thread, which leaves time to register handlers that need the
// port number.
int Bind(FaultyServer& server, int port) {
  if (port == 0) return server.bind_to_any_port(kLoopback);
  return server.bind_to_port(kLoopback, port) ? port : -1;
}

// The update server's socket: bound now so its port is known; datagrams are logged.
class UdpEndpoint {
 public:
  bool Open(int port) {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, kLoopback, &addr.sin_addr);
    // On failure the descriptor stays in m_fd and the destructor closes it.
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    socklen_t len = sizeof addr;
    // With port 0 the system has chosen the port, so the bound address is read back to learn it.
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    return true;
  }
  ~UdpEndpoint() {
    if (m_fd >= 0) close(m_fd);
  }
  int Port() const { return m_port; }

 private:
  void Answer(UpdateReplyMode mode, const sockaddr_in& peer) {
    auto send_from = [&](int fd, const std::string& text) {
      sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    };
    if (mode == UpdateReplyMode::kStranger) {
      // A second socket on another port: a client bound to our port must never see this.
      int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      // This socket is never bound, so the system gives it a port of its own at the first send,
      // different from the one in m_port.
      if (other >= 0) {
        send_from(other, std::string("^1|3.0.7|") + kUpdateNoticeText + "|1$");
        close(other);
      }
    }
    const std::string reply = UpdateReplyFor(mode);
    // An empty text means that nothing is sent from the bound socket.
    if (!reply.empty()) send_from(m_fd, reply);
  }

 public:

  void Serve(RequestLog& log, const StopSignal& stop, UpdateReplyMode mode) {
    // The wait below has no timeout, so the stop descriptor is polled beside the socket; otherwise
    // a quiet socket would hold this thread, and main's join, forever.
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {stop.Fd(), POLLIN, 0}};
    while (!stop.Requested()) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      // A longer datagram is cut to 2048 bytes and the rest of it is lost.
      char buf[2048];
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      ssize_t n = recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &len);
      if (n < 0) continue;
      char host[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
      LogEntry e;
      e.server = "udp";
      e.method = "DATAGRAM";
      e.endpoint = "update";
      e.peer = std::string(host) + ":" + std::to_string(ntohs(peer.sin_port));
      // The length comes from recvfrom, so zero bytes inside the datagram are kept. An empty
      // datagram is logged too, without a body field, and still goes to Answer.
      e.body.assign(buf, static_cast<size_t>(n));
      // Logged before the answer goes out, so a client that has its reply can already find its
      // datagram in the log.
      log.Write(e);
      Answer(mode, peer);
    }
  }

 private:
  int m_fd = -1;
  int m_port = 0;
};

// Resolves against the executable's folder, not the working directory: /b/debug/bin/zelq-opsim
// with "../media" gives /b/debug/media. argv0 serves only when the /proc link cannot be read.
std::string DefaultFolder(const char* argv0, const char* relative) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) exe = argv0;
  return (exe.parent_path() / relative).lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    Usage();
    return 2;
  }
  // The build stages the demo data beside the program and makes the media in build/<preset>/media.
  if (options.data.empty()) options.data = DefaultFolder(argv[0], "opsim-data");
  if (options.media.empty()) options.media = DefaultFolder(argv[0], "../media");
  if (options.ads.empty()) options.ads = DefaultFolder(argv[0], "opsim-ads");

  // Signals are taken by sigwait below; every thread started from here on inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a connection the client has closed would otherwise end the process; ignored, the
  // signal becomes a plain write error.
  signal(SIGPIPE, SIG_IGN);

  RequestLog log(options.log);
  if (!log.Ok()) {
    std::fprintf(stderr, "zelq-opsim: cannot open the log %s: %s\n", options.log.c_str(), std::strerror(errno));
    return 1;
  }
  FaultTable faults;
  for (const auto& f : options.faults) {
    if (!faults.SetFromText(f)) {
      std::fprintf(stderr, "zelq-opsim: not a fault: %s\n", f.c_str());
      Usage();
      return 2;
    }
  }

  StopSignal stop;
  std::vector<std::string> errors;
  DirectoryService directory(options.data, errors);
  // Directory errors are only reported; startup goes on.
  for (const auto& e : errors) std::fprintf(stderr, "zelq-opsim: %s\n", e.c_str());
  LiveStreams live(options.media);

  FaultyServer http("http", faults, log, stop);
  FaultyServer stats("stats", faults, log, stop);
  const int http_port = Bind(http, options.http_port);
  const int stats_port = Bind(stats, options.stats_port);
  UdpEndpoint udp;
  // The UDP socket is opened only once both HTTP ports are bound.
  if (http_port <= 0 || stats_port <= 0 || !udp.Open(options.udp_port)) {
    std::fprintf(stderr, "zelq-opsim: cannot listen on the ports asked for (%d, %d, %d)\n", options.http_port,
                 options.stats_port, options.udp_port);
    return 1;
  }

  // Uses the bound port, not the requested one, which may be 0.
  directory.Register(http, "http://127.0.0.1:" + std::to_string(http_port));
  RegisterAdManifest(http, options.data, options.ads, "http://127.0.0.1:" + std::to_string(http_port));
  live.Register(http);
  http.AddControlAndFallback();

  const long long skew = options.clock_skew_ms;
  // With --clock-skew-ms -60000 the answer is one minute behind this machine's clock, in Unix
  // milliseconds.
  stats.AddGet("/getTime", [skew](const httplib::Request&, httplib::Response& res) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    res.set_content(std::to_string(now + skew), "text/plain");
  });
  RegisterStatsCollector(stats, log);
  stats.AddControlAndFallback();

  std::thread http_thread([&] { http.listen_after_bind(); });
  std::thread stats_thread([&] { stats.listen_after_bind(); });
  std::thread udp_thread([&] { udp.Serve(log, stop, options.update_reply); });

  // Stop() only reaches a server whose accept loop has begun, so the ports are announced (and a
  // signal is taken) only once both loops run; otherwise an early SIGTERM leaves a loop behind.
  for (int i = 0; i < 10000 && !(http.is_running() && stats.is_running()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::printf("{\"http_port\":%d,\"stats_port\":%d,\"udp_port\":%d,\"pid\":%d}\n", http_port, stats_port, udp.Port(),
              static_cast<int>(getpid()));
  // Standard output to a pipe is fully buffered, so without the flush a parent process would not
  // see the ports while the program runs.
  std::fflush(stdout);

  int sig = 0;
  sigwait(&signals, &sig);
  // Requested before the servers are stopped, because the endless streams check this signal
  // between chunks and while pacing.
  stop.Request();
  http.stop();
  stats.stop();
  // The threads use objects on main's stack, so all three must end before it returns.
  http_thread.join();
  stats_thread.join();
  udp_thread.join();
  return 0;
}

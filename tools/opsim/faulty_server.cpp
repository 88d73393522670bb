#include "faulty_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string_view>

namespace zelq::opsim {
namespace {

// The fault chosen for the request being served on this pool thread.
thread_local Fault t_fault;
// Whether the request being served was logged: the library's own refusals are not.
thread_local bool t_logged = false;

constexpr int kReadTimeoutMs = 5000;
constexpr int kWriteTimeoutMs = 30000;

std::string PeerText(int sock) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  char host[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (addr.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

// Waits until `sock` is ready for `events` or the stop arrives; 1 ready, 0 time-out, -1 stop/error.
int WaitSocket(int sock, short events, const StopSignal& stop, int timeout_ms) {
  pollfd fds[2] = {{sock, events, 0}, {stop.Fd(), POLLIN, 0}};
  while (true) {
    int rc = poll(fds, 2, timeout_ms);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return -1;
    if (rc == 0) return 0;
    if (fds[1].revents) return -1;
    return 1;
  }
}

// A blocking socket seen through cpp-httplib's stream interface, with time limits that give up
// at once when the server stops.
class StopAwareStream : public httplib::Stream {
 public:
  StopAwareStream(int sock, const StopSignal& stop) : m_sock(sock), m_stop(stop) {}

  bool is_readable() const override { return WaitSocket(m_sock, POLLIN, m_stop, kReadTimeoutMs) == 1; }
  bool is_writable() const override { return WaitSocket(m_sock, POLLOUT, m_stop, kWriteTimeoutMs) == 1; }

  ssize_t read(char* ptr, size_t size) override {
    if (!is_readable()) return -1;
    ssize_t n;
    do {
      n = recv(m_sock, ptr, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (done < size) {
      if (!is_writable()) return -1;
      ssize_t n = send(m_sock, ptr + done, size - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { IpAndPort(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { IpAndPort(false, ip, port); }
  socket_t socket() const override { return m_sock; }

 private:
  void IpAndPort(bool remote, std::string& ip, int& port) const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int rc = remote ? getpeername(m_sock, reinterpret_cast<sockaddr*>(&addr), &len)
                    : getsockname(m_sock, reinterpret_cast<sockaddr*>(&addr), &len);
    if (rc != 0 || addr.sin_family != AF_INET) return;
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, host, sizeof host);
    ip = host;
    port = ntohs(addr.sin_port);
  }

  int m_sock;
  const StopSignal& m_stop;
};

struct RequestLine {
  std::string method;
  std::string path;
  std::string query;
  bool ok = false;
};

// Looks at the request line without consuming it, so cpp-httplib still reads the whole request.
RequestLine PeekRequestLine(int sock, const StopSignal& stop) {
  RequestLine line;
  char buf[8192];
  for (int round = 0; round < 64; ++round) {
    if (WaitSocket(sock, POLLIN, stop, kReadTimeoutMs) != 1) return line;
    ssize_t n = recv(sock, buf, sizeof buf, MSG_PEEK);
    if (n <= 0) return line;
    std::string_view head(buf, static_cast<size_t>(n));
    auto eol = head.find("\r\n");
    if (eol == std::string_view::npos) {
      if (static_cast<size_t>(n) == sizeof buf) return line;
      // Only part of the line is here; wait a moment for the rest without spinning.
      pollfd none{-1, 0, 0};
      poll(&none, 0, 5);
      continue;
    }
    auto first = head.substr(0, eol);
    auto sp1 = first.find(' ');
    auto sp2 = first.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 <= sp1) return line;
    line.method = std::string(first.substr(0, sp1));
    std::string_view target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    auto q = target.find('?');
    line.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) line.query = std::string(target.substr(q + 1));
    line.ok = true;
    return line;
  }
  return line;
}

// Reads and drops the request head (up to the blank line or a bound), so a close looks like
// the server read the request and then hung up.
void DrainRequestHead(int sock, const StopSignal& stop) {
  std::string seen;
  char buf[4096];
  while (seen.size() < 65536 && seen.find("\r\n\r\n") == std::string::npos) {
    if (WaitSocket(sock, POLLIN, stop, 1000) != 1) return;
    ssize_t n = recv(sock, buf, sizeof buf, 0);
    if (n <= 0) return;
    seen.append(buf, static_cast<size_t>(n));
  }
}

std::string ErrorPage(int status) {
  return "<html><head><title>" + std::to_string(status) + "</title></head><body><h1>" +
         std::to_string(status) + "</h1><p>zelq-opsim</p></body></html>\n";
}

// A reply that never ends and never quite stalls: one byte, then a pause, again and again (a
// stall guard of one byte a second never fires on the body). The head goes at once, or byte by
// byte too with `slow_head`. Ends when the client goes away or on stop.
void TrickleReply(int sock, const StopSignal& stop, int interval_ms, bool slow_head) {
  static constexpr std::string_view kHead =
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close\r\n\r\n";
  if (!slow_head && send(sock, kHead.data(), kHead.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kHead.size())) return;
  for (size_t i = slow_head ? 0 : kHead.size();; ++i) {
    const char byte = i < kHead.size() ? kHead[i] : ' ';
    if (send(sock, &byte, 1, MSG_NOSIGNAL) != 1) return;
    const int ready = WaitSocket(sock, POLLIN, stop, interval_ms);
    if (ready < 0) return;
    if (ready == 1) {
      // The client spoke or hung up; whatever it sent is dropped.
      char buf[4096];
      if (recv(sock, buf, sizeof buf, 0) <= 0) return;
    }
  }
}

}  // namespace

void FaultyServer::Trickle(int sock, int interval_ms, bool slow_head) {
  TrickleReply(sock, m_stop, interval_ms, slow_head);
}

FaultyServer::FaultyServer(std::string name, FaultTable& faults, RequestLog& log, const StopSignal& stop)
    : m_name(std::move(name)), m_faults(faults), m_log(log), m_stop(stop) {
  // Endless streams and stalled connections each hold a pool thread.
  new_task_queue = [] { return new httplib::ThreadPool(64); };
  // A request the library answered itself (a refusal before any handler ran) is logged too.
  set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    if (!t_logged) Log(req, res.status, Fault{}, "refused by the server before its handler: status " + std::to_string(res.status));
  });
}

void FaultyServer::AddGet(const std::string& pattern, Route route) { Get(pattern, Wrap(std::move(route))); }

void FaultyServer::AddPost(const std::string& pattern, Route route) {
  // The body is read here, not by the library: it refuses form bodies over 8192 bytes with a
  // silent 413, far less than a client may send in one upload.
  Post(pattern, [this, wrapped = Wrap(std::move(route))](const httplib::Request& req, httplib::Response& res,
                                                         const httplib::ContentReader& read) {
    httplib::Request whole = req;
    bool too_large = false;
    const bool complete = read([&](const char* data, size_t size) {
      too_large = whole.body.size() + size > kMaxPostBodyBytes;
      if (!too_large) whole.body.append(data, size);
      return !too_large;
    });
    if (!complete) {
      res.status = too_large ? 413 : 400;
      Fault refused;
      Log(whole, res.status, refused,
          too_large ? "refused: body over " + std::to_string(kMaxPostBodyBytes) + " bytes" : "refused: body cut short");
      return;
    }
    wrapped(whole, res);
  });
}

FaultyServer::Route FaultyServer::Wrap(Route route) {
  return [this, route = std::move(route)](const httplib::Request& req, httplib::Response& res) {
    Fault fault = t_fault;
    res.status = 200;
    route(req, res);
    ApplyBodyFault(fault, res);
    Log(req, res.status, fault);
  };
}

void FaultyServer::AddControlAndFallback() {
  auto control = [this](const httplib::Request& req, httplib::Response& res) {
    auto endpoint = req.get_param_value("endpoint");
    auto mode = req.get_param_value("mode");
    auto fault = ParseFault(mode);
    res.status = 200;
    if (endpoint.empty() || !fault) {
      res.status = 400;
      res.set_content("bad fault: endpoint=NAME&mode=MODE[:ARG][*COUNT]\n", "text/plain");
    } else {
      m_faults.Set(endpoint, *fault);
      res.set_content("ok\n", "text/plain");
    }
    Log(req, res.status, Fault{});
  };
  Get("/control/fault", control);
  Post("/control/fault", control);
  Get("/control/clear", [this](const httplib::Request& req, httplib::Response& res) {
    m_faults.Clear();
    res.status = 200;
    res.set_content("ok\n", "text/plain");
    Log(req, res.status, Fault{});
  });
  auto not_found = [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(ErrorPage(404), "text/html");
  };
  AddGet(".*", not_found);
  AddPost(".*", not_found);
}

void FaultyServer::Log(const httplib::Request& req, int status, const Fault& fault, const std::string& refusal) {
  t_logged = true;
  LogEntry e;
  e.server = m_name;
  e.method = req.method;
  e.path = req.path;
  e.endpoint = EndpointName(req.path);
  auto q = req.target.find('?');
  if (q != std::string::npos) e.query = req.target.substr(q + 1);
  e.status = status;
  e.fault = refusal.empty() ? fault.Describe() : refusal;
  e.peer = req.remote_addr + ":" + std::to_string(req.remote_port);
  if (req.method == "POST") e.body = req.body.substr(0, 2048);
  m_log.Write(e);
}

void FaultyServer::ApplyBodyFault(const Fault& fault, httplib::Response& res) {
  switch (fault.mode) {
    case FaultMode::kStatus:
      res.status = static_cast<int>(fault.arg);
      res.set_content(ErrorPage(res.status), "text/html");
      break;
    case FaultMode::kGarbage: {
      std::mt19937 rng(static_cast<unsigned>(fault.arg));
      std::string body(static_cast<size_t>(fault.arg), '\0');
      for (auto& c : body) c = static_cast<char>(rng() & 0xFF);
      res.status = 200;
      res.set_content(body, "application/octet-stream");
      break;
    }
    case FaultMode::kTruncated: {
      // Announce the full length, send the first half, then drop the connection.
      auto body = std::make_shared<std::string>(res.body);
      if (body->empty()) *body = ErrorPage(200);
      const size_t half = body->size() / 2;
      res.body.clear();
      res.set_content_provider(body->size(), "text/xml; charset=utf-8",
                               [body, half](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset < half) {
                                   sink.write(body->data() + offset, half - offset);
                                   return true;
                                 }
                                 return false;
                               });
      break;
    }
    case FaultMode::kHuge: {
      const auto total = static_cast<size_t>(fault.arg);
      auto chunk = std::make_shared<std::string>();
      while (chunk->size() < 65536) chunk->append("<pad>0123456789abcdef0123456789abcdef0123456789</pad>\n");
      const StopSignal* stop = &m_stop;
      res.status = 200;
      res.body.clear();
      res.set_content_provider(total, "text/xml; charset=utf-8",
                               [chunk, total, stop](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (stop->Requested()) return false;
                                 size_t n = std::min(chunk->size(), total - offset);
                                 return sink.write(chunk->data(), n);
                               });
      break;
    }
    default:
      break;
  }
}

bool FaultyServer::process_and_close_socket(socket_t sock) {
  const RequestLine line = PeekRequestLine(sock, m_stop);
  Fault fault;
  if (line.ok && !line.path.starts_with("/control")) fault = m_faults.Take(line.path);

  auto log_socket_fault = [&] {
    LogEntry e;
    e.server = m_name;
    e.method = line.method;
    e.path = line.path;
    e.endpoint = EndpointName(line.path);
    e.query = line.query;
    e.status = 0;
    e.fault = fault.Describe();
    e.peer = PeerText(sock);
    m_log.Write(e);
  };

  switch (fault.mode) {
    case FaultMode::kStall:
      log_socket_fault();
      // Hold the connection, never answer; drop whatever arrives until the client gives up.
      while (true) {
        if (WaitSocket(sock, POLLIN, m_stop, -1) != 1) break;
        char buf[4096];
        if (recv(sock, buf, sizeof buf, 0) <= 0) break;
      }
      break;
    case FaultMode::kClose:
      DrainRequestHead(sock, m_stop);
      log_socket_fault();
      break;
    case FaultMode::kTrickle:
    case FaultMode::kTrickleHead:
      DrainRequestHead(sock, m_stop);
      log_socket_fault();
      Trickle(sock, static_cast<int>(fault.arg), fault.mode == FaultMode::kTrickleHead);
      break;
    case FaultMode::kDelay:
      if (m_stop.WaitFor(std::chrono::milliseconds(fault.arg))) break;
      [[fallthrough]];
    default: {
      t_fault = fault;
      t_logged = false;
      StopAwareStream stream(sock, m_stop);
      bool closed = false;
      process_request(stream, true, closed, [](httplib::Request&) {});
      t_fault = Fault{};
      break;
    }
  }
  shutdown(sock, SHUT_RDWR);
  close(sock);
  return true;
}

}  // namespace zelq::opsim

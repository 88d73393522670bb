// Starts zelq-opsim for one test on free loopback ports, reads the port line it prints, and
// reads back its request log. Header-only so every test folder can use it.
//
// The process gets SIGTERM when the object is destroyed (and when the test process dies), and
// its log lives in a temporary folder removed with the object. Not thread-safe; one owner.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "zelq/build_config.h"

namespace zelq::testing {

struct OpsimOptions {
  // Empty: the demo data of the source tree.
  std::filesystem::path data_folder;
  // "ENDPOINT=MODE[:ARG][*COUNT]" texts, as for --fault.
  std::vector<std::string> faults;
  // Empty: the test streams of the build (MediaFolder()).
  std::filesystem::path media_folder;
  long long clock_skew_ms = 0;
  std::vector<std::string> extra_args;
};

// One line of the request log.
struct OpsimLogEntry {
  std::string server, method, endpoint, path, query, fault, peer, body;
  int status = 0;
};

// The value of a string or number field of one JSON log line ("" when absent).
inline std::string OpsimLogField(std::string_view line, std::string_view key) {
  const std::string needle = "\"" + std::string(key) + "\":";
  auto pos = line.find(needle);
  if (pos == std::string_view::npos) return {};
  pos += needle.size();
  std::string out;
  if (pos < line.size() && line[pos] == '"') {
    for (++pos; pos < line.size() && line[pos] != '"'; ++pos) {
      if (line[pos] == '\\' && pos + 1 < line.size()) {
        ++pos;
        if (line[pos] == 'u' && pos + 4 < line.size()) {
          out.push_back(static_cast<char>(std::stoi(std::string(line.substr(pos + 1, 4)), nullptr, 16)));
          pos += 4;
          continue;
        }
        out.push_back(line[pos] == 'n' ? '\n' : line[pos]);
        continue;
      }
      out.push_back(line[pos]);
    }
    return out;
  }
  while (pos < line.size() && line[pos] != ',' && line[pos] != '}') out.push_back(line[pos++]);
  return out;
}

class OpsimProcess {
 public:
  explicit OpsimProcess(OpsimOptions options = {}) { Start(std::move(options)); }
  ~OpsimProcess() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      // A stand-in that does not end within 10 s is killed, so a fault in it cannot hang a test.
      int status = 0;
      bool ended = false;
      for (int i = 0; i < 1000 && !ended; ++i) {
        ended = waitpid(m_pid, &status, WNOHANG) == m_pid;
        if (!ended) usleep(10'000);
      }
      if (!ended) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
      }
    }
    std::error_code ec;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ec);
  }
  OpsimProcess(const OpsimProcess&) = delete;
  OpsimProcess& operator=(const OpsimProcess&) = delete;

  bool Started() const { return m_http_port > 0; }
  const std::string& Error() const { return m_error; }
  int HttpPort() const { return m_http_port; }
  int StatsPort() const { return m_stats_port; }
  int UdpPort() const { return m_udp_port; }
  // "http://127.0.0.1:P/" (ends in "/", so request paths can be appended).
  std::string HttpBase() const { return "http://127.0.0.1:" + std::to_string(m_http_port) + "/"; }
  std::string StatsBase() const { return "http://127.0.0.1:" + std::to_string(m_stats_port) + "/"; }
  const std::filesystem::path& LogPath() const { return m_log; }

  static std::filesystem::path Program() { return std::filesystem::path(build::kProgramDir) / "zelq-opsim"; }
  static std::filesystem::path DemoData() { return std::filesystem::path(build::kSourceDir) / "tools/opsim/data"; }
  // build/<preset>/media; the streams are there once the zelq_media target was built.
  static std::filesystem::path MediaFolder() { return std::filesystem::path(build::kProgramDir) / "../media"; }

  std::vector<OpsimLogEntry> ReadLog() const {
    std::vector<OpsimLogEntry> entries;
    std::ifstream in(m_log);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      OpsimLogEntry e;
      e.server = OpsimLogField(line, "server");
      e.method = OpsimLogField(line, "method");
      e.endpoint = OpsimLogField(line, "endpoint");
      e.path = OpsimLogField(line, "path");
      e.query = OpsimLogField(line, "query");
      e.fault = OpsimLogField(line, "fault");
      e.peer = OpsimLogField(line, "peer");
      e.body = OpsimLogField(line, "body");
      e.status = std::atoi(OpsimLogField(line, "status").c_str());
      entries.push_back(std::move(e));
    }
    return entries;
  }

  // Log entries of one endpoint ("auth", "tv", "tvitem", "getTime", ...), control requests left out.
  std::vector<OpsimLogEntry> Requests(std::string_view endpoint) const {
    std::vector<OpsimLogEntry> out;
    for (auto& e : ReadLog()) {
      if (e.endpoint == endpoint) out.push_back(std::move(e));
    }
    return out;
  }

  // Sets a fault at run time through the control endpoint; true when the stand-in took it.
  bool SetFault(const std::string& endpoint, const std::string& mode) const {
    return Control("/control/fault?endpoint=" + endpoint + "&mode=" + mode);
  }
  bool ClearFaults() const { return Control("/control/clear"); }
  // Cuts every live stream for `ms` milliseconds (see the stand-in's README).
  bool CutLive(int ms) const { return Control("/control/cut?ms=" + std::to_string(ms)); }

 private:
  void Start(OpsimOptions options) {
    namespace fs = std::filesystem;
    std::string templ = (fs::temp_directory_path() / "zelq-opsim-XXXXXX").string();
    if (!mkdtemp(templ.data())) {
      m_error = "cannot make a temporary folder";
      return;
    }
    m_folder = templ;
    m_log = m_folder / "requests.log";
    std::vector<std::string> args = {Program().string(),
                                     "--data",
                                     (options.data_folder.empty() ? DemoData() : options.data_folder).string(),
                                     "--media",
                                     (options.media_folder.empty() ? MediaFolder() : options.media_folder)
                                         .lexically_normal()
                                         .string(),
                                     "--log",
                                     m_log.string(),
                                     "--clock-skew-ms",
                                     std::to_string(options.clock_skew_ms)};
    for (auto& f : options.faults) {
      args.push_back("--fault");
      args.push_back(f);
    }
    for (auto& a : options.extra_args) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      m_error = "pipe failed";
      return;
    }
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
      // Child: only async-signal-safe calls until exec.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      dup2(out[1], STDOUT_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    if (m_pid < 0) {
      close(out[0]);
      m_error = "fork failed";
      return;
    }
    // The port line, within a generous bound (a loaded machine starts programs slowly).
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd pfd{out[0], POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[256];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    m_http_port = std::atoi(OpsimLogField(line, "http_port").c_str());
    m_stats_port = std::atoi(OpsimLogField(line, "stats_port").c_str());
    m_udp_port = std::atoi(OpsimLogField(line, "udp_port").c_str());
    if (m_http_port <= 0) m_error = "zelq-opsim gave no port line: " + line;
  }

  // A plain GET to the stand-in's control endpoint, without any client library of ours.
  bool Control(const std::string& target) const {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(m_http_port));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
      if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[512];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
      }
    }
    close(fd);
    return reply.find(" 200 ") != std::string::npos;
  }

  pid_t m_pid = -1;
  int m_http_port = 0;
  int m_stats_port = 0;
  int m_udp_port = 0;
  std::string m_error;
  std::filesystem::path m_folder;
  std::filesystem::path m_log;
};

}  // namespace zelq::testing

// The stand-in's request log: one JSON object per line, appended and flushed per entry so a
// test can read what a client did while the stand-in keeps running.
//
//   {"time_ms":1765880000123,"server":"http","method":"GET","endpoint":"auth",
//    "path":"/opszelq/auth.action","query":"type=1&ack=...","status":200,"fault":"none"}
//
// status 0 means no HTTP status was sent (stall, close without reply). Any thread.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace zelq::opsim {

struct LogEntry {
  std::string server;    // "http", "stats" or "udp"
  std::string method;    // "GET", "POST", "DATAGRAM"
  std::string endpoint;  // short endpoint name (see fault_table.h)
  std::string path;
  std::string query;
  int status = 0;
  std::string fault = "none";
  std::string peer;      // "127.0.0.1:40000"
  std::string body;      // datagram or posted body, when worth logging (truncated)
};

class RequestLog {
 public:
  // An empty path logs nothing. Failure to open is reported by Ok().
  explicit RequestLog(const std::string& path);
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  bool Ok() const { return m_ok; }
  void Write(const LogEntry& entry);

 private:
  std::mutex m_mutex;
  std::FILE* m_file = nullptr;
  bool m_ok = true;
};

}  // namespace zelq::opsim

/*
 * Appends entries as JSON lines to a file held open for the object's lifetime. Write builds the
 * whole line first and takes the mutex only to write and flush it, so lines from different threads
 * do not mix.
 */
#include "request_log.h"

#include <chrono>

#include "json_text.h"

namespace zelq::opsim {

RequestLog::RequestLog(const std::string& path) {
  // m_ok stays true here: running without a log is no error.
  if (path.empty()) return;
  m_file = std::fopen(path.c_str(), "ae");
  m_ok = m_file != nullptr;
}

RequestLog::~RequestLog() {
  if (m_file) std::fclose(m_file);
}

void RequestLog::Write(const LogEntry& e) {
  if (!m_file) return;
  // Taken before the lock, so neighbouring lines can be slightly out of time order.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::string line = "{\"time_ms\":" + std::to_string(now) + ",\"server\":" + JsonQuote(e.server) +
                     ",\"method\":" + JsonQuote(e.method) + ",\"endpoint\":" + JsonQuote(e.endpoint) +
                     ",\"path\":" + JsonQuote(e.path) + ",\"query\":" + JsonQuote(e.query) +
                     ",\"status\":" + std::to_string(e.status) + ",\"fault\":" + JsonQuote(e.fault) +
                     ",\"peer\":" + JsonQuote(e.peer);
  if (!e.body.empty()) line += ",\"body\":" + JsonQuote(e.body);
  line += "}\n";
  std::lock_guard lock(m_mutex);
  std::fwrite(line.data(), 1, line.size(), m_file);
  std::fflush(m_file);
}

}  // namespace zelq::opsim

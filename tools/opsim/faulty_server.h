// One HTTP server of the stand-in: cpp-httplib's routing with our own connection handling in
// front, so that faults that a handler cannot express (stall, close without reply, delay before
// anything is read) happen at the socket, and every request is logged with what was done.
//
// Handlers run on the server's pool threads. Stop() ends every open connection promptly,
// endless streams and stalled connections included.
#pragma once

#include <httplib.h>

#include <functional>
#include <string>

#include "fault_table.h"
#include "request_log.h"
#include "stop_signal.h"

namespace zelq::opsim {

// The largest POST body taken; a larger one is answered 413 and logged with the reason.
inline constexpr size_t kMaxPostBodyBytes = 16u << 20;

class FaultyServer : public httplib::Server {
 public:
  using Route = std::function<void(const httplib::Request&, httplib::Response&)>;

  // `name` goes into the log ("http", "stats"). The table, log and stop signal outlive the server.
  FaultyServer(std::string name, FaultTable& faults, RequestLog& log, const StopSignal& stop);

  // Registers a GET or POST handler for a path pattern (std::regex, whole path). The handler
  // fills the normal reply; the endpoint's fault is applied to it afterwards and the request
  // is logged with the status actually sent.
  void AddGet(const std::string& pattern, Route route);
  void AddPost(const std::string& pattern, Route route);

  // Adds the control endpoints (/control/fault, /control/clear) and the catch-all 404.
  // Call after the other routes.
  void AddControlAndFallback();

  const StopSignal& Stop() const { return m_stop; }

 private:
  bool process_and_close_socket(socket_t sock) override;
  Route Wrap(Route route);
  // `refusal`, when not empty, stands in the log's fault field: why the request was refused.
  void Log(const httplib::Request& req, int status, const Fault& fault, const std::string& refusal = {});
  void ApplyBodyFault(const Fault& fault, httplib::Response& res);
  void Trickle(int sock, int interval_ms, bool slow_head);

  std::string m_name;
  FaultTable& m_faults;
  RequestLog& m_log;
  const StopSignal& m_stop;
};

}  // namespace zelq::opsim

// Our HTTP layer on libcurl: one blocking request per call, a fresh connection each time.
//
// What every caller gets without asking: a transfer that moves no byte for stall_timeout_s
// seconds is aborted (a server that accepts and never answers cannot hang a caller forever),
// the whole transfer ends after total_timeout_ms (a server that trickles a byte now and then
// keeps the stall guard quiet, so only an overall limit bounds it),
// no signals are used (CURLOPT_NOSIGNAL, safe on worker threads), only http and https are
// spoken (also after a redirect), and the body is capped at max_body_bytes.
// Proxy: kSystem takes the proxy from the environment (http_proxy, https_proxy, all_proxy,
// no_proxy) and never sends loopback traffic through it; kDirect never uses a proxy.
//
// Thread-safe: any thread, any number of calls at once. Never throws.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/cancel_signal.h"

namespace zelq {

enum class HttpProxy { kSystem, kDirect };

struct HttpRequest {
  std::string url;
  std::string method = "GET";            // "GET" or "POST"
  std::vector<std::string> headers;      // extra header lines, "Name: value"
  std::string body;                      // sent with POST
  long connect_timeout_ms = 0;           // 0: libcurl's default
  int connect_attempts = 1;              // tries when the connection itself fails (refused, time-out)
  HttpProxy proxy = HttpProxy::kSystem;
  long stall_timeout_s = 30;             // abort when no byte moved for this long; 0: never
  long total_timeout_ms = 300000;        // the whole transfer, name resolution included; 0: none
  std::size_t max_body_bytes = std::size_t{32} << 20;
  bool follow_redirects = true;          // at most 5, http and https only
  std::string user_agent;                // empty: no User-Agent header
};

enum class HttpError {
  kNone,
  kBadUrl,      // not an http or https URL libcurl accepts
  kResolve,     // host name did not resolve
  kConnect,     // refused, unreachable, or no connection within connect_timeout_ms
  kStalled,     // no byte moved for stall_timeout_s
  kTimeout,     // total_timeout_ms ran out
  kTooLarge,    // body longer than max_body_bytes
  kCancelled,   // the cancel signal was given
  kTransfer,    // anything else: reset, truncated body, bad reply
};

struct HttpResponse {
  HttpError error = HttpError::kNone;
  std::string error_text;  // libcurl's message when error != kNone
  long status = 0;         // HTTP status when a reply head arrived
  std::string body;        // what arrived (also the partial body on failure)
  int attempts = 0;        // connection attempts made

  bool Ok() const { return error == HttpError::kNone; }
};

// Performs the request. `cancel`, when given, ends the transfer as soon as it is given: the
// transfer is woken, whatever it waits on (the connection, the server, the name resolution,
// which is abandoned, not waited for), and no further attempt is made; for owners that must stop
// a worker promptly. It must outlive the call.
HttpResponse HttpFetch(const HttpRequest& request, const CancelSignal* cancel = nullptr);

// A short name of the error ("connect", "stalled", ...), for messages and tests.
const char* HttpErrorName(HttpError error);

}  // namespace zelq

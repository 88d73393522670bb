// Fault modes per endpoint: how the stand-in misbehaves so tests can drive every failure path
// of a client.
//
// Endpoints are named by their short name ("auth", "tv", "tvitem", "pcad", "files", "live",
// "getTime", "collected", "update") or by a full request path ("/s2/opszelq/auth.action"),
// which wins over the short name. A fault text is
//   MODE[:ARG][*COUNT]
// with MODE one of
//   none             behave normally (clears the fault)
//   delay:MS         wait MS milliseconds, then answer normally
//   stall            accept, read nothing more, never answer (until the client goes away)
//   close            read the request and close the connection without any reply
//   status:CODE      answer with that HTTP status and a short error page
//   garbage          status 200 with a body of random bytes (ARG bytes, default 4096, at most 64 MiB)
//   truncated        announce the whole body's length, send half of it, close
//   huge             status 200 with an endless-looking body of ARG bytes (default 256 MiB)
//   trickle          read the request, send a 200 reply head, then a body of one byte every
//                    ARG ms (default 900) with no end, until the client goes away
//   trickle_head     the same, but the reply head too goes one byte every ARG ms
// and COUNT, when given, the number of requests the fault applies to before it clears itself.
// Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zelq::opsim {

enum class FaultMode { kNone, kDelay, kStall, kClose, kStatus, kGarbage, kTruncated, kHuge, kTrickle, kTrickleHead };

struct Fault {
  FaultMode mode = FaultMode::kNone;
  std::int64_t arg = 0;
  int remaining = -1;  // requests left; -1 = until changed

  std::string Describe() const;  // "delay:300", "none", ...
};

// Parses a fault text; nullopt when it is not one.
std::optional<Fault> ParseFault(std::string_view text);

// The short endpoint name of a request path ("/x/opszelq/tv.action" -> "tv").
std::string EndpointName(std::string_view path);

class FaultTable {
 public:
  // `endpoint` as described above; a kNone fault removes the entry.
  void Set(const std::string& endpoint, const Fault& fault);

  // Parses "ENDPOINT=FAULT"; false when malformed.
  bool SetFromText(std::string_view assignment);

  void Clear();

  // The fault for one request, counting it against a limited fault.
  Fault Take(std::string_view path);

 private:
  std::mutex m_mutex;
  std::map<std::string, Fault, std::less<>> m_faults;
};

}  // namespace zelq::opsim

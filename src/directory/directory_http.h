// The HTTP exchange every directory-server request shares (handshake, directory, guide):
// a fresh connection per request, the system proxy, GET of the whole URL without extra headers,
// the status ignored and the body judged by its content.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cancel_signal.h"

namespace zelq {

struct DirectoryHttpSettings {
  long connect_timeout_ms = 2000;
  int connect_attempts = 1;
  // Our HTTP layer's guard: a server that accepts and then sends nothing for this long is
  // given up, so start-up cannot freeze on it.
  long stall_timeout_s = 30;
  // The whole exchange, connection included: a server that trickles a byte now and then is
  // given up all the same.
  long total_timeout_ms = 30000;
  // Replies beyond this size are treated as a failed exchange rather than parsed.
  std::size_t max_body_bytes = std::size_t{32} << 20;
};

// `settings` with its stall and overall limits no longer than the given ones (a limit of 0 or
// less, none at all, takes the given one): for an exchange that holds up what the user waits for.
DirectoryHttpSettings WithLimitsAtMost(DirectoryHttpSettings settings, long stall_timeout_s, long total_timeout_ms);

// What a reply's status means to the caller: the directory and the handshake judge a reply by
// its body alone; the guide takes only a success status (2xx) as a reply, so that a server's
// error page is a failed exchange and not a guide without programmes.
enum class DirectoryStatus { kIgnored, kMustSucceed };

// GETs `url` (UTF-8). The body bytes, or nullopt on any failure of the exchange (connection,
// stall, overall time-out, cut-off body, body over the cap, cancel, and with kMustSucceed a
// status other than 2xx). Blocking; any thread.
std::optional<std::string> DirectoryGet(const std::string& url, const DirectoryHttpSettings& settings,
                                        const CancelSignal* cancel = nullptr,
                                        DirectoryStatus status_rule = DirectoryStatus::kIgnored);

// The first IPv4 address of `host` in dotted form, from the system resolver; empty when the
// name does not resolve. Blocking for as long as the resolver takes; any thread.
std::string ResolveIpv4(const std::string& host);

// A value made safe for a query string: text of URL-safe characters stays as it is; any other
// byte (space, "&", "#", control and non-ASCII bytes, ...) is percent-encoded so that a value
// received from a server can never add parameters or end the URL early.
std::string QueryValue(std::u16string_view value);

// Reads a decimal number the way the directory's numeric fields are read: leading whitespace and
// one sign allowed, reading stops at the first non-digit, no digits give 0. Saturates at the
// type's limits instead of overflowing.
std::int32_t ReadDecimal32(std::u16string_view text);
std::int64_t ReadDecimal64(std::string_view text);

}  // namespace zelq

// The statistics server's clock: one minimal HTTP/1.0 GET /getTime over a plain TCP socket,
// giving the server clock offset (server time minus local time, whole seconds).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace zelq {

inline constexpr int kServerTimeConnectMs = 2000;
inline constexpr int kServerTimeReceiveMs = 5000;     // the whole receive, after the request went out
inline constexpr size_t kServerTimeMaxBody = 2047;    // bytes of body kept; the rest is not read

// Resolves `host` (first IPv4 address), connects within 2 s, sends the request and reads the
// reply for at most 5 s. Returns the offset in seconds, or 0 on any failure (no name, no
// connection, no or non-numeric body, body "0"). Blocking; any thread; never throws.
std::int64_t FetchServerClockOffset(const std::string& host, std::uint16_t port);

// The request text for the host name the resolver gave and the port.
std::string ServerTimeRequest(std::string_view official_host, std::uint16_t port);

// The body of a raw reply: what follows the first blank line ("\r\n\r\n"), or the whole reply
// when it has no header block; at most kServerTimeMaxBody bytes.
std::string ServerTimeBody(std::string_view reply);

// The offset for a body read at local time `t0` (seconds since 1970): the body's leading
// decimal milliseconds (whitespace and a sign allowed) cut to whole seconds, minus t0; 0 when
// the body holds no number or the number is 0.
std::int64_t ServerClockOffsetFromBody(std::string_view body, std::time_t t0);

}  // namespace zelq

/*
 * Helpers for the directory requests: one HTTP GET with its limits, host lookup, escaping of query
 * values and reading of decimal fields. The functions keep no state between calls. The GET reports
 * failure as nullopt and the lookup as an empty string, while the number readers have no failure
 * result and give 0 or a saturated value.
 */
#include "directory/directory_http.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "platform/http_client.h"
#include "support/hex_digits.h"
#include "support/text_converter.h"

namespace zelq {
namespace {

template <typename Int, typename Char>
Int ReadDecimal(std::basic_string_view<Char> text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= 9 && text[i] <= 13))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate negatively so the minimum is reachable, then saturate.
  constexpr Int kMin = std::numeric_limits<Int>::min();
  constexpr Int kMax = std::numeric_limits<Int>::max();
  Int value = 0;
  bool saturated = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const Int digit = static_cast<Int>(text[i] - '0');
    // The division rounds toward zero, which gives the lowest value that can still take this
    // digit. In 32 bits, -214748364 takes an 8 and becomes -2147483648; for a 9 the bound is
    // -214748363, so it saturates.
    if (value < (kMin + digit) / 10) {
      saturated = true;
      break;
    }
    value = static_cast<Int>(value * 10 - digit);
  }
  if (saturated) return negative ? kMin : kMax;
  if (negative) return value;
  // The minimum has no positive counterpart in the type, so 2147483648 without a minus sign gives
  // 2147483647 in 32 bits.
  return value == kMin ? kMax : static_cast<Int>(-value);
}

long AtMost(long limit, long cap) { return limit <= 0 ? cap : std::min(limit, cap); }

}  // namespace

DirectoryHttpSettings WithLimitsAtMost(DirectoryHttpSettings settings, long stall_timeout_s, long total_timeout_ms) {
  settings.stall_timeout_s = AtMost(settings.stall_timeout_s, stall_timeout_s);
  settings.total_timeout_ms = AtMost(settings.total_timeout_ms, total_timeout_ms);
  return settings;
}

std::optional<std::string> DirectoryGet(const std::string& url, const DirectoryHttpSettings& settings,
                                        const CancelSignal* cancel, DirectoryStatus status_rule) {
  HttpRequest request;
  request.url = url;
  request.connect_timeout_ms = settings.connect_timeout_ms;
  request.connect_attempts = settings.connect_attempts;
  request.proxy = HttpProxy::kSystem;
  request.stall_timeout_s = settings.stall_timeout_s;
  request.total_timeout_ms = settings.total_timeout_ms;
  request.max_body_bytes = settings.max_body_bytes;
  HttpResponse response = HttpFetch(request, cancel);
  if (!response.Ok()) return std::nullopt;
  // Under the default rule a 404 page passes as a reply and its body is returned.
  if (status_rule == DirectoryStatus::kMustSucceed && (response.status < 200 || response.status > 299)) {
    return std::nullopt;
  }
  // A plain return would copy the body, since a member of a local object is not moved implicitly.
  return std::move(response.body);
}

std::string ResolveIpv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type the resolver may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &raw) != 0 || !raw) return {};
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> info(raw, &freeaddrinfo);
  const addrinfo* first = info.get();
  while (first && first->ai_family != AF_INET) first = first->ai_next;
  if (!first) return {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(first->ai_addr);
  char dotted[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &in->sin_addr, dotted, sizeof dotted)) return {};
  return dotted;
}

// Works on UTF-8 bytes, so "é" becomes "%C3%A9". "%" is escaped too, so a value that is already
// escaped is escaped again: "%26" becomes "%2526".
std::string QueryValue(std::u16string_view value) {
  const std::string bytes = Utf16ToUtf8(value);
  std::string out;
  out.reserve(bytes.size());
  // Unsigned, so that bytes from 0x80 up shift to a digit index of 8 to 15 and not to a negative
  // one.
  for (unsigned char c : bytes) {
    const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == ':' || c == '@' || c == '!' || c == '$' ||
                      c == '\'' || c == '(' || c == ')' || c == '*' || c == ',' || c == ';' || c == '/';
    if (safe) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kUpperHexDigits[c >> 4]);
      out.push_back(kUpperHexDigits[c & 0xF]);
    }
  }
  return out;
}

std::int32_t ReadDecimal32(std::u16string_view text) { return ReadDecimal<std::int32_t, char16_t>(text); }

std::int64_t ReadDecimal64(std::string_view text) { return ReadDecimal<std::int64_t, char>(text); }

}  // namespace zelq

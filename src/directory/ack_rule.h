// The acknowledgement text of the session handshake, shared by the client and zelq-opsim.
//
// An ack is 28 lowercase characters: a number r below kAckRange as 8 hexadecimal digits, the
// 4-digit marker, and DeriveAckValue(r) as 16 hexadecimal digits (leading zeros kept). The
// server accepts a handshake only when all three parts agree. The ack is a liveness token of the
// protocol, not a secret: it proves nothing about the client and must never be used as one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zelq {

inline constexpr std::uint32_t kAckRange = 0x8000;    // r is drawn from [0, kAckRange)
inline constexpr std::string_view kAckMarker = "2406";
inline constexpr size_t kAckLength = 28;

// The fixed mixing rule from r to the ack's last 16 digits.
constexpr std::uint64_t DeriveAckValue(std::uint32_t r) {
  std::uint64_t x = std::uint64_t{r} * 6364136223846793005ULL + 1442695040888963407ULL;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 32;
  return x;
}

// The ack for r (reduced into the range first).
inline std::string MakeAck(std::uint32_t r) {
  r %= kAckRange;
  char buf[kAckLength + 1];
  std::snprintf(buf, sizeof buf, "%08x%.4s%016llx", static_cast<unsigned>(r), kAckMarker.data(),
                static_cast<unsigned long long>(DeriveAckValue(r)));
  return std::string(buf, kAckLength);
}

// True when `ack` is exactly an ack that MakeAck gives for some r in range.
inline bool CheckAck(std::string_view ack) {
  if (ack.size() != kAckLength) return false;
  std::uint64_t r = 0;
  for (size_t i = 0; i < 8; ++i) {
    const char c = ack[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    r = r * 16 + static_cast<std::uint64_t>(d);
  }
  if (r >= kAckRange) return false;
  return MakeAck(static_cast<std::uint32_t>(r)) == ack;
}

}  // namespace zelq

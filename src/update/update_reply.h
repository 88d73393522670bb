// The directory server's answer to the version check, one UDP datagram of UTF-8 text:
//   "^" status "|" unused "|" notice "|" upgrade "$"   or   "^0...$" for "no update".
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zelq {

// A datagram is at most this long; decoded it may hold at most kUpdateReplyMaxChars UTF-16 units.
inline constexpr size_t kUpdateReplyMaxBytes = 2050;
inline constexpr size_t kUpdateReplyMaxChars = 1023;

enum class UpdateAnswer {
  kNoUpdate,   // the body starts with "0"
  kNotice,     // a newer version exists; `notice` says so
  kForced,     // the fourth field is exactly "1": the user must upgrade
  kMalformed,  // anything else: ask again
};

struct UpdateReply {
  UpdateAnswer answer = UpdateAnswer::kMalformed;
  // The third field with "#" turned into line feeds and trailing line feeds removed
  // (also filled for kForced).
  std::u16string notice;
};

// Parses the received bytes. The text ends at the first zero byte, as the receive buffer is
// zero-filled; invalid UTF-8 bytes decode to "?". Never fails: a bad text is kMalformed.
UpdateReply ParseUpdateReply(std::string_view datagram);

// The request datagram for a version: "^001|1#" version "|cn$" and one zero byte.
std::string BuildUpdateRequest(std::string_view version);

}  // namespace zelq

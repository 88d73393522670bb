/*
 * Turns a mode's name into its enum value and that value into the datagram to send, where an empty
 * string means no datagram.
 */
#include "update_responder.h"

namespace zelq::opsim {

std::optional<UpdateReplyMode> ParseUpdateReplyMode(std::string_view text) {
  if (text == "none") return UpdateReplyMode::kNone;
  if (text == "notice") return UpdateReplyMode::kNotice;
  if (text == "forced") return UpdateReplyMode::kForced;
  if (text == "malformed") return UpdateReplyMode::kMalformed;
  if (text == "silent") return UpdateReplyMode::kSilent;
  if (text == "stranger") return UpdateReplyMode::kStranger;
  // Matching is exact and case-sensitive: "Notice" or an empty text ends here.
  return std::nullopt;
}

std::string UpdateReplyFor(UpdateReplyMode mode) {
  switch (mode) {
    case UpdateReplyMode::kNone:
    case UpdateReplyMode::kStranger:
      return "^0$";
    case UpdateReplyMode::kNotice:
      // The std::string must come first, since a literal and a `const char*` cannot be added.
      return std::string("^1|3.0.7|") + kUpdateNoticeText + "|0$";
    case UpdateReplyMode::kForced:
      return std::string("^1|3.0.7|") + kUpdateNoticeText + "|1$";
    case UpdateReplyMode::kMalformed:
      return "^1|3.0.7|only two bars$";
    case UpdateReplyMode::kSilent:
      return {};
  }
  return {};
}

}  // namespace zelq::opsim

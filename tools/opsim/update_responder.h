// How the stand-in's UDP update server answers a version request (--update-reply MODE):
//   none       "^0$"                          no newer version
//   notice     a notice with "#" line breaks  tray balloon
//   forced     the same with last field "1"   forced upgrade
//   malformed  a reply with only two "|"      the client asks again after a pause
//   silent     no answer at all
//   stranger   a forced-upgrade reply from another port, then "^0$" from the right one
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelq::opsim {

enum class UpdateReplyMode { kNone, kNotice, kForced, kMalformed, kSilent, kStranger };

std::optional<UpdateReplyMode> ParseUpdateReplyMode(std::string_view text);

inline constexpr const char* kUpdateNoticeText = "发现新版本 3.0.7#更快的换台##";

// The datagram the right port sends for `mode`; empty for silent.
std::string UpdateReplyFor(UpdateReplyMode mode);

}  // namespace zelq::opsim

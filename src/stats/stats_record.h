// The text of one statistics record: "{" header "," body "}" on one line.
//
// Header: {"PC","<fingerprint>","linux","<OS name>","zh_CN","YYYY-MM-DD hh:mm:ss","1"}
// Bodies, values inserted as they are (no escaping):
//   00006 run start      {"00006",{"240001","3.0.6","zh_CN"}}
//   02008 directory load {"02008",{"240001","<seconds>"}}
//   06001 run ready      {"06001",{"240001","3.0.6","zh_CN","<seconds>"}}
//   02011 channel watched {"02011",{"<code>","240001","<id>","<name>","<seconds>","<group id>","<group name>"}}
//   00007 run end        {"00007",{"240001","3.0.6","zh_CN"}}
// Seconds are written as unsigned decimals of the low 32 bits. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "zelq/build_config.h"

namespace zelq {

inline constexpr char16_t kProductId[] = u"240001";
inline constexpr const char16_t* kProgramVersionText = build::kProgramVersionText;
inline constexpr char16_t kLanguageTag[] = u"zh_CN";
inline constexpr std::size_t kStatsHeaderMaxChars = 1023;
inline constexpr std::size_t kStatsLineMaxChars = 8191;

std::u16string StatsHeader(std::u16string_view fingerprint, std::u16string_view os_name,
                           const std::tm& local_time);
// "{" header "," body "}", cut to kStatsLineMaxChars.
std::u16string StatsLine(std::u16string_view header, std::u16string_view body);

std::u16string RunStartBody();
std::u16string DirectoryLoadBody(std::int64_t seconds);
std::u16string RunReadyBody(std::int64_t seconds);
std::u16string ChannelWatchedBody(int code, std::u16string_view channel_id,
                                  std::u16string_view channel_name, std::int64_t seconds,
                                  std::u16string_view group_id, std::u16string_view group_name);
std::u16string RunEndBody();

// The local calendar time of `seconds` (since the epoch); false when it cannot be converted.
bool LocalCalendarTime(std::int64_t seconds, std::tm& out);

}  // namespace zelq

/*
 * Builds statistics records as text by plain concatenation into nested brace lists. The body
 * functions hand a code and fields to Body, which wraps the output of QuotedList; StatsHeader uses
 * QuotedList directly. StatsLine then joins one header and one body.
 */
#include "stats/stats_record.h"

#include <cstdio>

namespace zelq {
namespace {

// Going through unsigned char keeps a byte above 0x7F from being sign-extended: 0xE9 gives U+00E9,
// not U+FFE9.
std::u16string Ascii(const char* text) {
  std::u16string out;
  for (; *text; ++text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
  return out;
}

// A negative span, as after the clock is set back, wraps: -5 is written as 4294967291.
std::u16string Seconds(std::int64_t seconds) {
  return Ascii(std::to_string(static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds))).c_str());
}

// {"a","b",...}
std::u16string QuotedList(std::initializer_list<std::u16string_view> values) {
  std::u16string out = u"{";
  bool first = true;
  for (auto value : values) {
    if (!first) out += u",";
    first = false;
    out += u"\"";
    out += value;
    out += u"\"";
  }
  out += u"}";
  return out;
}

std::u16string Body(std::u16string_view code, std::initializer_list<std::u16string_view> values) {
  std::u16string out = u"{\"";
  out += code;
  out += u"\",";
  out += QuotedList(values);
  out += u"}";
  return out;
}

}  // namespace

// localtime_r fills the caller's struct instead of a shared static one, and returns null when the
// year does not fit.
bool LocalCalendarTime(std::int64_t seconds, std::tm& out) {
  std::time_t t = static_cast<std::time_t>(seconds);
  return localtime_r(&t, &out) != nullptr;
}

std::u16string StatsHeader(std::u16string_view fingerprint, std::u16string_view os_name,
                           const std::tm& local) {
  char when[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // The list holds only views; the temporary from Ascii lives until this statement ends, after
  // QuotedList has copied it.
  std::u16string header =
      QuotedList({u"PC", fingerprint, u"linux", os_name, kLanguageTag, Ascii(when), u"1"});
  if (header.size() > kStatsHeaderMaxChars) header.resize(kStatsHeaderMaxChars);
  return header;
}

std::u16string StatsLine(std::u16string_view header, std::u16string_view body) {
  std::u16string line = u"{";
  line += header;
  line += u",";
  line += body;
  line += u"}";
  if (line.size() > kStatsLineMaxChars) line.resize(kStatsLineMaxChars);
  return line;
}

std::u16string RunStartBody() {
  return Body(u"00006", {kProductId, kProgramVersionText, kLanguageTag});
}

std::u16string DirectoryLoadBody(std::int64_t seconds) {
  return Body(u"02008", {kProductId, Seconds(seconds)});
}

std::u16string RunReadyBody(std::int64_t seconds) {
  return Body(u"06001", {kProductId, kProgramVersionText, kLanguageTag, Seconds(seconds)});
}

// The recorder passes the ids, names and seconds of the channel being left, but the code given
// with the next start.
std::u16string ChannelWatchedBody(int code, std::u16string_view channel_id,
                                  std::u16string_view channel_name, std::int64_t seconds,
                                  std::u16string_view group_id, std::u16string_view group_name) {
  return Body(u"02011", {Ascii(std::to_string(code).c_str()), kProductId, channel_id, channel_name,
                         Seconds(seconds), group_id, group_name});
}

std::u16string RunEndBody() {
  return Body(u"00007", {kProductId, kProgramVersionText, kLanguageTag});
}

}  // namespace zelq

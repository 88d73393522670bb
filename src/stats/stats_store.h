// bi.dat: the statistics records that could not be uploaded, kept until the next run.
// UTF-8 without byte-order mark, one record a line, each ended by one line feed.
//
// The file lives in the data folder, so records are neither scattered over whatever folders the
// program was started from nor lost where the working folder is read-only. Only complete lines
// count: a last line without its line feed (a run cut short while writing) is dropped, and a
// later save never glues a new line onto it. Records of any length are kept. Any thread; one
// caller at a time per file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zelq {

inline constexpr char kStatsStoreFileName[] = "bi.dat";
// One load takes at most this many bytes, the oldest lines first: a store that could not be
// uploaded for years must not fill the memory. The lines beyond stay in the file for a later
// load; no record is deleted before it was loaded.
inline constexpr std::uintmax_t kStatsStoreMaxBytes = 16u << 20;

// The complete, non-empty lines of `bytes` in order, converted from UTF-8.
std::vector<std::u16string> ParseStatsStore(std::string_view bytes);

struct StatsStorePart {
  std::vector<std::u16string> lines;  // oldest first
  bool rest_left = false;             // the file still holds lines beyond these
};

// Takes the file's oldest complete lines, at most `max_bytes` of them, out of the file: the file
// is deleted when they were all its lines, else it is rewritten (through a temporary file and a
// rename) to hold only the rest. A single line longer than `max_bytes` is no record of ours and
// is dropped. Nothing is loaded and nothing changes when the file cannot be read, or the rest
// cannot be written back.
StatsStorePart LoadStatsStorePart(const std::filesystem::path& file, std::uintmax_t max_bytes = kStatsStoreMaxBytes);

// LoadStatsStorePart's lines.
std::vector<std::u16string> LoadStatsStore(const std::filesystem::path& file);

// Appends the lines, one per line, flushing after each; line breaks inside a record become
// spaces so one record stays one line. Creates the folder when missing. False when the file
// could not be written completely.
bool SaveStatsStore(const std::filesystem::path& file, const std::vector<std::u16string>& lines);

}  // namespace zelq

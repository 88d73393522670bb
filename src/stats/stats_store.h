// bi.dat: the statistics records that could not be uploaded, kept until the next run.
// UTF-8 without byte-order mark, one record a line, each ended by one line feed.
//
// The file lives in the data folder, so records are neither scattered over whatever folders the
// program was started from nor lost where the working folder is read-only. Only complete lines
// count: a last line without its line feed (a run cut short while writing) is dropped, and a
// later save never glues a new line onto it. Records of any length are kept. Any thread; one
// caller at a time per file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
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

// The file's oldest complete lines, at most `max_bytes` of them, the file left as it is (bi.dat
// as the store of every record not yet confirmed uploaded). A first line longer than
// `max_bytes` is no record of ours: it is dropped from the file and the part is empty, with
// `rest_left`. Nothing when the file is missing or cannot be read.
StatsStorePart ReadStatsStorePart(const std::filesystem::path& file, std::uintmax_t max_bytes = kStatsStoreMaxBytes);

// Takes the file's `count` oldest complete lines out of it (the lines an upload has just had
// confirmed): the rest is written to a temporary file that replaces the store by a rename, so a
// crash leaves either the old or the new file, never a torn one; the file goes when nothing is
// left. False (and the file unchanged) when it could not be rewritten.
bool DropStatsStoreLines(const std::filesystem::path& file, std::size_t count);

// DropStatsStoreLines in three steps, so that a caller who holds a lock against appends can leave
// the slow one (making the new file durable) outside it:
//   1. Begin (lock held): copies what follows the `count` oldest lines to a temporary file.
//   2. Sync (lock free when `appends_may_follow`, else still held): makes that file durable.
//   3. Finish (lock held): adds what was appended to the store since step 1, then renames the
//      temporary file over the store (or removes both when nothing is left).
// A failed step leaves the store as it was; the caller removes `rest_file` after a failed Sync.
struct StatsStoreDrop {
  std::filesystem::path rest_file;
  std::uintmax_t copied_to = 0;     // the store's size when the rest was copied
  bool appends_may_follow = false;  // false: the store ends in a torn line, keep the lock
};
std::optional<StatsStoreDrop> BeginStatsStoreDrop(const std::filesystem::path& file, std::size_t count);
bool SyncStatsStoreDrop(const StatsStoreDrop& drop);
bool FinishStatsStoreDrop(const std::filesystem::path& file, const StatsStoreDrop& drop);

// LoadStatsStorePart's lines.
std::vector<std::u16string> LoadStatsStore(const std::filesystem::path& file);

// Appends the lines, one per line, flushing after each; line breaks inside a record become
// spaces so one record stays one line. Creates the folder when missing. False when the file
// could not be written completely.
bool SaveStatsStore(const std::filesystem::path& file, const std::vector<std::u16string>& lines);

}  // namespace zelq

// Whole-file replacement that a crash cannot leave half done.
//
// The new content goes to a temporary file in the same folder (same file system), is flushed to
// disk and then renamed over the old file, so a reader sees either the old or the new content,
// never a mix. The old file's permission bits are kept; a new file gets 0666 less the umask.
// A path that is a symbolic link replaces the file the link points to, not the link.
// Any thread; no locking of its own (two writers of one file: the last rename wins).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelq {

// Replaces (or creates) `path` with `bytes`. False when any step fails (folder missing or not
// writable, disk full, ...); the old file is then untouched and no temporary file is left.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Why a whole-file read gave no content.
enum class FileReadStatus { kOk, kMissing, kTooLarge, kError };

struct FileReadResult {
  FileReadStatus status = FileReadStatus::kError;
  std::string bytes;  // when kOk
};

// Reads all of `path` if it holds at most `max_bytes`. A path that does not exist, or names a
// pipe, socket or device (opened without waiting, OpenRegularFile), gives kMissing; a folder or
// unreadable file kError; a bigger file kTooLarge (nothing read).
FileReadResult ReadWholeFile(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace zelq

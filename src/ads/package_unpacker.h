// Unpacks a downloaded advertising package (a zip file) into its slot's folder.
//
// Entry names are cleaned of drive prefixes, leading separators and parent steps, so a name
// like "C:\..\x" or "/../x" lands inside the folder as "x". Beyond that cleaning nothing may
// leave the folder: an entry whose name still holds a ".." step, or whose path would pass
// through a symbolic link (one already in the folder), is skipped; symbolic-link entries are
// skipped; files are created afresh, never written through an existing link. Unpacking stops
// once the bytes actually inflated exceed the size cap or the entries exceed the count cap.
// File times come from the entry's DOS time (local time) or its "UT" extra field; read-only
// entries get no write bits. Nothing unpacked is executable.
//
// Any thread; blocking file work; no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cancel_signal.h"

namespace zelq {

struct UnpackLimits {
  std::uint64_t max_total_bytes = 256ull * 1024 * 1024;  // inflated bytes, counted as read
  std::size_t max_entries = 10000;
  // When set and true, unpacking stops at the next piece (the owner is shutting down).
  const CancelSignal* cancel = nullptr;
};

enum class UnpackStatus {
  kOk,            // every entry unpacked or deliberately skipped
  kNotAZip,       // the file cannot be opened as a zip
  kEntryFailed,   // at least one entry was damaged or could not be written; the rest went on
  kLimitReached,  // a cap was hit; unpacking stopped there
  kCancelled,     // the cancel flag was raised; unpacking stopped there
};

struct UnpackReport {
  UnpackStatus status = UnpackStatus::kOk;
  std::size_t files = 0;    // files written
  std::size_t folders = 0;  // folder entries handled
  std::size_t skipped = 0;  // entries refused (unsafe names, links, over-long names)
  std::uint64_t bytes_inflated = 0;
};

// The longest cleaned entry name accepted, in UTF-16 units; longer names are skipped.
inline constexpr std::size_t kMaxEntryNameChars = 259;

// Cleans one entry name (UTF-8; invalid bytes become "?"): repeatedly removes a drive
// prefix (any character and ":"), one leading "\" or "/", a leading "../" or "..\", and
// everything up to and including the first "\..\", "\../", "/../" or "/..\". Returns the name
// with "/" separators, or nothing when a ".." step remains or it is over-long.
std::optional<std::string> CleanEntryName(std::string_view name);

UnpackReport UnpackPackage(const std::filesystem::path& zip_file,
                           const std::filesystem::path& folder, const UnpackLimits& limits = {});

}  // namespace zelq

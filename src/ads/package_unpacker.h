// Unpacks a downloaded advertising package (a zip file) into its slot's folder.
//
// Entry names are cleaned of drive prefixes, leading separators and parent steps, so a name
// like "C:\..\x" or "/../x" lands inside the folder as "x". Beyond that cleaning nothing may
// leave the folder: an entry whose name still holds a ".." step, or whose path would pass
// through a symbolic link (one already in the folder), is skipped; symbolic-link entries are
// skipped; files are created afresh, never written through an existing link. Unpacking stops
// once the bytes actually inflated exceed the size cap or the entries exceed the count cap.
// Only stored and deflated entries are unpacked; another method or an enciphered entry fails
// the package (never written out still packed). Zip64 archives and comments of any allowed
// length are read (ZipArchive).
// File times come from the entry's DOS time (local time) or its "UT" extra field; read-only
// entries get no write bits. Nothing unpacked is executable.
//
// A package is whole or nothing: it is unpacked into a work folder beside the package folder
// (".<name>.unpacking-XXXXXX") that takes the package folder's place, in one rename, only when
// every entry went in; the old package's files go with it. A package that fails in any way
// leaves nothing of itself, and the folder keeps the package it held before. Work folders that
// a killed run left behind are removed by the next unpacking of that folder.
//
// Any thread; blocking file work; no state. One unpacking per package folder at a time.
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
  kNotAZip,       // the file cannot be opened as a zip (or its directory is inconsistent)
  kEntryFailed,   // an entry was damaged or could not be written, or the folder not replaced
  kLimitReached,  // a cap was hit
  kCancelled,     // the cancel flag was raised
  kUnsupportedMethod,  // an entry is packed with a method other than stored or deflate
  kEnciphered,         // an entry is enciphered
};
// Every status but kOk leaves the package folder as it was.

struct UnpackReport {
  UnpackStatus status = UnpackStatus::kOk;
  std::size_t files = 0;    // files written
  std::size_t folders = 0;  // folder entries handled
  std::size_t skipped = 0;  // entries refused (unsafe names, links, over-long names)
  std::uint64_t bytes_inflated = 0;
  unsigned method = 0;      // with kUnsupportedMethod: the method found (12 bzip2, 14 LZMA, ...)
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

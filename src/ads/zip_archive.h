// Reading a zip file: its central directory (with zip64 records and a comment of any allowed
// length) and the data of its entries, stored or deflated, through zlib.
//
// The central directory is read whole when the archive is opened and checked for consistency:
// every size and offset must lie inside the file, a single disk only. Entry data is read with
// positioned reads, so entries may be read in any order. Entries packed with another method or
// enciphered are listed with their method and flags; reading them is refused (never handed out
// still packed). An entry's data is checked against the sizes and the CRC-32 of the directory.
//
// Thread: one thread at a time per archive. Owns its file descriptor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/unique_fd.h"

namespace zelq {

struct ZipEntryInfo {
  std::string name;                  // raw bytes, cut at a zero byte
  std::uint16_t version_made_by = 0; // high byte: the host system
  std::uint16_t flags = 0;           // general purpose bits
  std::uint16_t method = 0;          // 0 stored, 8 deflate, others refused
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t external_attributes = 0;
  std::vector<unsigned char> central_extra;

  // Traditional (bit 0) or strong (bit 6) encryption.
  bool Enciphered() const { return (flags & 0x41) != 0; }
  bool MethodSupported() const { return method == 0 || method == 8; }
};

enum class ZipReadStatus {
  kOk,
  kDamaged,      // bad header, data outside the file, inflate error, size or CRC mismatch
  kUnsupported,  // method other than stored or deflate, or enciphered
  kStopped,      // the sink asked to stop
};

class ZipArchive {
 public:
  // Method numbers of the format.
  static constexpr std::uint16_t kStored = 0;
  static constexpr std::uint16_t kDeflated = 8;

  // Opens `path` and reads its central directory; nothing when it is not a regular file that
  // reads as a zip (or the directory is inconsistent).
  static std::optional<ZipArchive> Open(const std::filesystem::path& path);

  const std::vector<ZipEntryInfo>& Entries() const { return m_entries; }

  // Reads the data of `entry`, handing it to `sink` in pieces of at most 16384 bytes; `sink`
  // returns false to stop. `local_extra` receives the entry's local extra field.
  ZipReadStatus Read(const ZipEntryInfo& entry,
                     const std::function<bool(const char* data, std::size_t size)>& sink,
                     std::vector<unsigned char>* local_extra = nullptr) const;

 private:
  ZipArchive(UniqueFd fd, std::uint64_t size) : m_fd(std::move(fd)), m_size(size) {}
  bool ReadDirectory();
  bool ReadAt(std::uint64_t offset, void* data, std::size_t size) const;

  UniqueFd m_fd;
  std::uint64_t m_size = 0;
  std::uint64_t m_bias = 0;  // bytes in front of the archive (a self-extracting stub)
  std::vector<ZipEntryInfo> m_entries;
};

// The longest comment the format allows, and what the end record search therefore covers.
inline constexpr std::size_t kMaxZipCommentBytes = 65535;

}  // namespace zelq

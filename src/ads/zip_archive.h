// Reading a zip file through libzip: its central directory (zip64 records and a comment of any
// allowed length included) and the data of its stored or deflated entries.
//
// libzip reads and checks the directory when the archive is opened and inflates an entry's data,
// checking it against the directory's CRC-32. What this class adds on top: only stored and
// deflated entries are read, and an entry packed with any other method or enciphered is refused
// before a byte of it is handed out, even where libzip could unpack it; an entry's data must come
// to exactly the size the directory gives (libzip does not check that), and reading stops as
// soon as it passes that size. An archive with bytes in front of it (a self-extracting stub)
// whose offsets count from its own start, which libzip refuses, is read from where it starts.
//
// Thread: one thread at a time per archive. Owns its libzip handle and the file it reads.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct zip;

namespace zelq {

struct ZipEntryInfo {
  std::uint64_t index = 0;            // position in the central directory
  std::string name;                   // raw bytes, cut at a zero byte
  std::uint8_t host_system = 0;       // high byte of "version made by": 0 MS-DOS, 3 Unix, ...
  std::uint16_t method = 0;           // 0 stored, 8 deflate, others refused
  bool enciphered = false;            // traditional, AES or strong encryption
  std::time_t mtime = 0;              // the entry's DOS date and time taken as local time; 0 when invalid
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint32_t external_attributes = 0;
  // The central directory's extra fields, each as id, size and data (little-endian), without
  // the ones libzip takes in itself (zip64 sizes, AES).
  std::vector<unsigned char> central_extra;

  bool Enciphered() const { return enciphered; }
  bool MethodSupported() const { return method == 0 || method == 8; }
};

enum class ZipReadStatus {
  kOk,
  kDamaged,      // unreadable local header or data, inflate error, size or CRC mismatch
  kUnsupported,  // method other than stored or deflate, or enciphered
  kStopped,      // the sink asked to stop
};

class ZipArchive {
 public:
  // Method numbers of the format.
  static constexpr std::uint16_t kStored = 0;
  static constexpr std::uint16_t kDeflated = 8;

  // Opens `path` and reads its central directory; nothing when it is not a regular file that
  // reads as a zip (or libzip finds the directory inconsistent).
  static std::optional<ZipArchive> Open(const std::filesystem::path& path);

  const std::vector<ZipEntryInfo>& Entries() const { return m_entries; }

  // Reads the data of `entry`, handing it to `sink` in pieces of at most 16384 bytes; `sink`
  // returns false to stop. `local_extra` receives the entry's local extra fields, in the form of
  // `central_extra` (empty when they do not parse).
  ZipReadStatus Read(const ZipEntryInfo& entry,
                     const std::function<bool(const char* data, std::size_t size)>& sink,
                     std::vector<unsigned char>* local_extra = nullptr) const;

 private:
  struct Discard {
    void operator()(zip* archive) const;
  };

  explicit ZipArchive(zip* archive) : m_zip(archive) {}
  bool ReadDirectory();

  std::unique_ptr<zip, Discard> m_zip;
  std::vector<ZipEntryInfo> m_entries;
};

// The longest comment the format allows; libzip finds the end record behind it.
inline constexpr std::size_t kMaxZipCommentBytes = 65535;

}  // namespace zelq

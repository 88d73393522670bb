// Builds zip files at test time with minizip's writer, including the kinds of entries a hostile
// package would carry (any name, any host, link entries, huge inflations).
#pragma once

#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

namespace zelq::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  // "version made by": high byte 0 = MS-DOS, 3 = Unix.
  unsigned version_made_by = 0x0014;
  std::uint32_t external_attributes = 0x20;  // DOS archive
  // 2023-06-15 12:00:00 local time; the year in full, as minizip's writer wants it.
  unsigned year = 2023, month0 = 5, day = 15, hour = 12, minute = 0, second = 0;
  std::vector<unsigned char> extra;                       // local and central extra field
  // When set, `repeat` copies of `data` are written (a bomb without a bomb-sized buffer).
  std::uint64_t repeat = 1;
};

inline ZipEntry UnixEntry(std::string name, std::string data, unsigned mode) {
  ZipEntry entry;
  entry.name = std::move(name);
  entry.data = std::move(data);
  entry.version_made_by = 0x031E;
  entry.external_attributes = static_cast<std::uint32_t>(mode) << 16;
  return entry;
}

// Extended timestamp extra field with the modification and access times.
inline std::vector<unsigned char> UnixTimeExtra(std::uint32_t mtime, std::uint32_t atime) {
  std::vector<unsigned char> extra = {0x55, 0x54, 9, 0, 3};
  for (std::uint32_t v : {mtime, atime}) {
    for (int i = 0; i < 4; ++i) extra.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
  return extra;
}

inline bool WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool ok = true;
  for (const auto& entry : entries) {
    zip_fileinfo info{};
    info.tmz_date.tm_sec = entry.second;
    info.tmz_date.tm_min = entry.minute;
    info.tmz_date.tm_hour = entry.hour;
    info.tmz_date.tm_mday = entry.day;
    info.tmz_date.tm_mon = entry.month0;
    info.tmz_date.tm_year = entry.year;
    info.external_fa = entry.external_attributes;
    const void* extra = entry.extra.empty() ? nullptr : entry.extra.data();
    auto extra_size = static_cast<uInt>(entry.extra.size());
    if (zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, extra, extra_size, extra, extra_size,
                                nullptr, Z_DEFLATED, 9, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                Z_DEFAULT_STRATEGY, nullptr, 0, entry.version_made_by, 0,
                                entry.repeat > 1 ? 1 : 0) != ZIP_OK) {
      ok = false;
      break;
    }
    for (std::uint64_t i = 0; i < entry.repeat && !entry.data.empty(); ++i) {
      if (zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size())) !=
          ZIP_OK) {
        ok = false;
      }
    }
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
  return ok;
}

// Zip files written byte by byte, for what minizip's writer does not make: entries of any method
// or flags, zip64 records where no size needs them, a comment of any length.
struct RawEntry {
  std::string name;
  std::string plain;           // the entry's content
  std::uint16_t method = 0;    // 0 stored, 8 deflate (both packed here); others: `packed` as given
  std::string packed;          // the data as stored, for methods this builder does not pack
  std::uint16_t flags = 0;
};

struct RawZipOptions {
  bool zip64 = false;          // sizes and offsets in zip64 fields, zip64 end records
  std::string comment;
  std::string prefix;          // bytes in front of the archive (a self-extracting stub)
  bool offsets_from_file_start = false;  // a stub's bytes counted in the offsets (as "zip -A" does)
};

inline std::string Le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

inline std::string RawDeflate(const std::string& plain) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(plain.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string RawZip(const std::vector<RawEntry>& entries, const RawZipOptions& options = {}) {
  std::string body = options.prefix;
  std::string directory;
  const std::size_t base = options.offsets_from_file_start ? 0 : options.prefix.size();
  const std::uint64_t all_ones = 0xFFFFFFFF;
  for (const auto& e : entries) {
    const std::string packed = e.method == 0 ? e.plain : e.method == 8 ? RawDeflate(e.plain) : e.packed;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(e.plain.data()), static_cast<uInt>(e.plain.size()));
    const std::uint64_t offset = body.size() - base;
    std::string sizes64 = Le(e.plain.size(), 8) + Le(packed.size(), 8);
    std::string local_extra = options.zip64 ? Le(1, 2) + Le(16, 2) + sizes64 : "";
    std::string common = Le(options.zip64 ? 45 : 20, 2) + Le(e.flags, 2) + Le(e.method, 2) +
                         Le(0x6000, 2) + Le(0x56CF, 2) + Le(crc, 4) +
                         Le(options.zip64 ? all_ones : packed.size(), 4) +
                         Le(options.zip64 ? all_ones : e.plain.size(), 4) + Le(e.name.size(), 2);
    body += Le(0x04034b50, 4) + common + Le(local_extra.size(), 2) + e.name + local_extra + packed;
    std::string central_extra = options.zip64 ? Le(1, 2) + Le(24, 2) + sizes64 + Le(offset, 8) : "";
    directory += Le(0x02014b50, 4) + Le(0x0314, 2) + common + Le(central_extra.size(), 2) + Le(0, 2) +
                 Le(0, 2) + Le(0, 2) + Le(0100644u << 16, 4) + Le(options.zip64 ? all_ones : offset, 4) +
                 e.name + central_extra;
  }
  const std::uint64_t directory_offset = body.size() - base;
  body += directory;
  if (options.zip64) {
    const std::uint64_t record_offset = body.size() - base;
    body += Le(0x06064b50, 4) + Le(44, 8) + Le(45, 2) + Le(45, 2) + Le(0, 4) + Le(0, 4) +
            Le(entries.size(), 8) + Le(entries.size(), 8) + Le(directory.size(), 8) + Le(directory_offset, 8);
    body += Le(0x07064b50, 4) + Le(0, 4) + Le(record_offset, 8) + Le(1, 4);
  }
  body += Le(0x06054b50, 4) + Le(0, 2) + Le(0, 2) + Le(options.zip64 ? 0xFFFF : entries.size(), 2) +
          Le(options.zip64 ? 0xFFFF : entries.size(), 2) + Le(options.zip64 ? all_ones : directory.size(), 4) +
          Le(options.zip64 ? all_ones : directory_offset, 4) + Le(options.comment.size(), 2) + options.comment;
  return body;
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace zelq::testing

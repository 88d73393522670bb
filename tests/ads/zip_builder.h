// Builds zip files at test time with minizip's writer, including the kinds of entries a hostile
// package would carry (any name, any host, link entries, huge inflations).
#pragma once

#include <zip.h>

#include <cstdint>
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

}  // namespace zelq::testing

#include "ads/package_unpacker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "support/text_converter.h"
#include "support/unique_fd.h"

namespace zelq {
namespace {

namespace fs = std::filesystem;

constexpr size_t kChunkBytes = 16384;

struct UnzipCloser {
  void operator()(void* zip) const { unzClose(zip); }
};
using UnzipHandle = std::unique_ptr<void, UnzipCloser>;

bool ApplyOneCleaningRule(std::u16string& name) {
  if (name.size() > 1 && name[1] == u':') {
    name.erase(0, 2);
    return true;
  }
  if (!name.empty() && (name[0] == u'\\' || name[0] == u'/')) {
    name.erase(0, 1);
    return true;
  }
  if (name.rfind(u"../", 0) == 0 || name.rfind(u"..\\", 0) == 0) {
    name.erase(0, 3);
    return true;
  }
  size_t cut = std::u16string::npos;
  for (const char16_t* step : {u"\\..\\", u"\\../", u"/../", u"/..\\"}) {
    cut = std::min(cut, name.find(step));
  }
  if (cut != std::u16string::npos) {
    name.erase(0, cut + 4);
    return true;
  }
  return false;
}

std::vector<std::string> Components(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

uint32_t ReadLe32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Applies the extended timestamp extra field ("UT", 0x5455) of `extra` to the times.
void ApplyUnixTimes(const std::vector<unsigned char>& extra, timespec& mtime, timespec& atime) {
  size_t pos = 0;
  while (pos + 4 <= extra.size()) {
    unsigned id = extra[pos] | extra[pos + 1] << 8;
    size_t size = extra[pos + 2] | extra[pos + 3] << 8;
    size_t data = pos + 4;
    if (data + size > extra.size()) return;
    if (id == 0x5455 && size >= 1) {
      unsigned flags = extra[data];
      size_t at = data + 1;
      const size_t end = data + size;
      if ((flags & 1) && at + 4 <= end) {
        mtime = {static_cast<int32_t>(ReadLe32(&extra[at])), 0};
        at += 4;
      }
      if ((flags & 2) && at + 4 <= end) {
        atime = {static_cast<int32_t>(ReadLe32(&extra[at])), 0};
      }
      // The creation time (flag 4) has no place on our file systems.
    }
    pos = data + size;
  }
}

timespec DosTime(const tm_unz& date) {
  std::tm tm{};
  tm.tm_sec = static_cast<int>(date.tm_sec);
  tm.tm_min = static_cast<int>(date.tm_min);
  tm.tm_hour = static_cast<int>(date.tm_hour);
  tm.tm_mday = static_cast<int>(date.tm_mday);
  tm.tm_mon = static_cast<int>(date.tm_mon);
  tm.tm_year = static_cast<int>(date.tm_year) - 1900;
  tm.tm_isdst = -1;  // the DOS time is local time
  std::time_t t = std::mktime(&tm);
  return {t == static_cast<std::time_t>(-1) ? 0 : t, 0};
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

enum class EntryResult { kFile, kFolder, kSkipped, kFailed, kLimit, kCancelled };

class Unpacker {
 public:
  Unpacker(void* zip, int base_fd, const UnpackLimits& limits, UnpackReport& report)
      : m_zip(zip), m_base_fd(base_fd), m_limits(limits), m_report(report) {}

  EntryResult Entry() {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(m_zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      return EntryResult::kFailed;
    }
    std::string raw_name(info.size_filename, '\0');
    std::vector<unsigned char> central_extra(info.size_file_extra);
    if (unzGetCurrentFileInfo64(m_zip, &info, raw_name.data(), raw_name.size(),
                                central_extra.data(), central_extra.size(), nullptr, 0) != UNZ_OK) {
      return EntryResult::kFailed;
    }
    // A zero byte inside the stored name ends it, as it would for any C reader.
    raw_name.resize(std::strlen(raw_name.c_str()));
    auto name = CleanEntryName(raw_name);
    if (!name) return EntryResult::kSkipped;

    const unsigned host = (info.version >> 8) & 0xFF;
    const bool dos_host = host == 0 || host == 7 || host == 11 || host == 14;
    const uint32_t ext = static_cast<uint32_t>(info.external_fa);
    bool folder = dos_host ? (ext & 0x10) != 0 : (ext & 0x40000000) != 0;
    const bool read_only = dos_host ? (ext & 0x01) != 0 : (ext & 0x00800000) == 0;
    // A link entry would let a later entry write wherever the link points.
    if (!dos_host && ((ext >> 16) & S_IFMT) == S_IFLNK) return EntryResult::kSkipped;
    if (!name->empty() && name->back() == '/') folder = true;

    std::vector<std::string> parts = Components(*name);
    if (parts.empty()) return folder ? EntryResult::kFolder : EntryResult::kSkipped;
    std::string leaf;
    if (!folder) {
      leaf = parts.back();
      parts.pop_back();
    }

    UniqueFd dir(::dup(m_base_fd));
    if (!dir.Valid()) return EntryResult::kFailed;
    for (const auto& part : parts) {
      if (::mkdirat(dir.Get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
        return EntryResult::kFailed;
      }
      // O_NOFOLLOW: a link already in the folder must not carry the entry outside it.
      UniqueFd next(::openat(dir.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.Valid()) {
        return (errno == ELOOP || errno == ENOTDIR) ? EntryResult::kSkipped : EntryResult::kFailed;
      }
      dir = std::move(next);
    }
    if (folder) return EntryResult::kFolder;
    if (info.flag & 1) return EntryResult::kFailed;  // enciphered entries cannot be read

    // Replace, never write through: an old file (read-only or a link) is removed first.
    if (::unlinkat(dir.Get(), leaf.c_str(), 0) != 0 && errno != ENOENT) {
      return EntryResult::kFailed;
    }
    UniqueFd file(::openat(dir.Get(), leaf.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.Valid()) return EntryResult::kFailed;
    EntryResult result = Inflate(file.Get());
    if (result != EntryResult::kFile) {
      file.Reset();
      ::unlinkat(dir.Get(), leaf.c_str(), 0);
      return result;
    }

    timespec mtime = DosTime(info.tmu_date);
    timespec atime = mtime;
    ApplyUnixTimes(central_extra, mtime, atime);
    ApplyUnixTimes(m_local_extra, mtime, atime);
    timespec times[2] = {atime, mtime};
    ::futimens(file.Get(), times);
    ::fchmod(file.Get(), read_only ? 0444 : 0644);
    return EntryResult::kFile;
  }

 private:
  EntryResult Inflate(int fd) {
    if (unzOpenCurrentFile(m_zip) != UNZ_OK) return EntryResult::kFailed;
    m_local_extra.clear();
    int extra_size = unzGetLocalExtrafield(m_zip, nullptr, 0);
    if (extra_size > 0) {
      m_local_extra.resize(static_cast<size_t>(extra_size));
      int got = unzGetLocalExtrafield(m_zip, m_local_extra.data(), static_cast<unsigned>(extra_size));
      m_local_extra.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    std::vector<char> chunk(kChunkBytes);
    EntryResult result = EntryResult::kFile;
    for (;;) {
      int n = unzReadCurrentFile(m_zip, chunk.data(), static_cast<unsigned>(chunk.size()));
      if (n == 0) break;
      if (n < 0) {
        result = EntryResult::kFailed;
        break;
      }
      if (m_limits.cancel && m_limits.cancel->Cancelled()) {
        result = EntryResult::kCancelled;
        break;
      }
      // Counted on what inflates, not on what the headers claim.
      m_report.bytes_inflated += static_cast<uint64_t>(n);
      if (m_report.bytes_inflated > m_limits.max_total_bytes) {
        result = EntryResult::kLimit;
        break;
      }
      if (!WriteAll(fd, chunk.data(), static_cast<size_t>(n))) {
        result = EntryResult::kFailed;
        break;
      }
    }
    int close_rc = unzCloseCurrentFile(m_zip);
    if (result == EntryResult::kFile && close_rc != UNZ_OK) result = EntryResult::kFailed;
    return result;
  }

  void* m_zip;
  int m_base_fd;
  const UnpackLimits& m_limits;
  UnpackReport& m_report;
  std::vector<unsigned char> m_local_extra;
};

}  // namespace

std::optional<std::string> CleanEntryName(std::string_view raw) {
  std::u16string name = Utf8ToUtf16(raw);
  while (ApplyOneCleaningRule(name)) {
  }
  std::replace(name.begin(), name.end(), u'\\', u'/');
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find(u'/', start);
    if (end == std::u16string::npos) end = name.size();
    if (name.compare(start, end - start, u"..") == 0) return std::nullopt;
    start = end + 1;
  }
  if (name.size() > kMaxEntryNameChars) return std::nullopt;
  return Utf16ToUtf8(name);
}

UnpackReport UnpackPackage(const fs::path& zip_file, const fs::path& folder,
                           const UnpackLimits& limits) {
  UnpackReport report;
  UnzipHandle zip(unzOpen64(zip_file.c_str()));
  if (!zip) {
    report.status = UnpackStatus::kNotAZip;
    return report;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  UniqueFd base(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base.Valid()) {
    report.status = UnpackStatus::kEntryFailed;
    return report;
  }

  Unpacker unpacker(zip.get(), base.Get(), limits, report);
  std::size_t entries = 0;
  int rc = unzGoToFirstFile(zip.get());
  while (rc == UNZ_OK) {
    if (limits.cancel && limits.cancel->Cancelled()) {
      report.status = UnpackStatus::kCancelled;
      return report;
    }
    if (++entries > limits.max_entries) {
      report.status = UnpackStatus::kLimitReached;
      return report;
    }
    switch (unpacker.Entry()) {
      case EntryResult::kFile: ++report.files; break;
      case EntryResult::kFolder: ++report.folders; break;
      case EntryResult::kSkipped: ++report.skipped; break;
      case EntryResult::kFailed: report.status = UnpackStatus::kEntryFailed; break;
      case EntryResult::kLimit:
        report.status = UnpackStatus::kLimitReached;
        return report;
      case EntryResult::kCancelled:
        report.status = UnpackStatus::kCancelled;
        return report;
    }
    rc = unzGoToNextFile(zip.get());
  }
  if (rc != UNZ_END_OF_LIST_OF_FILE) report.status = UnpackStatus::kEntryFailed;
  return report;
}

}  // namespace zelq

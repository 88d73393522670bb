/*
 * Turns a zip into a folder tree that is built in a work folder and swapped in at the end.
 * UnpackPackage opens the archive, makes the work folder and passes its descriptor to
 * UnpackEntries, which feeds the entries to Unpacker in directory order and turns each result into
 * a counter or a final status. File data arrives from ZipArchive::Read through a callback. One
 * UnpackReport is shared by reference along the way, and its byte count is also the running total
 * that the size cap is tested against.
 */
#include "ads/package_unpacker.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "ads/zip_archive.h"
#include "support/text_converter.h"
#include "support/unique_fd.h"

namespace zelq {
namespace {

namespace fs = std::filesystem;

// Returns true when a rule changed the name. Every such change shortens it, so the caller can loop
// until false and is sure to end.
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
  // npos is the largest size_t, so std::min keeps the earliest match and a step that is not found
  // changes nothing.
  for (const char16_t* step : {u"\\..\\", u"\\../", u"/../", u"/..\\"}) {
    cut = std::min(cut, name.find(step));
  }
  if (cut != std::u16string::npos) {
    // All four steps are four units long. In "a/b/../c" the cut is 3, so seven units go and "c" is
    // left, not "a/c".
    name.erase(0, cut + 4);
    return true;
  }
  return false;
}

// Drops empty and "." parts, so "a//./b/" gives "a" and "b". A ".." part would be kept; callers
// rely on CleanEntryName having refused it.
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
    // A field that claims more bytes than are left ends the scan; times set by earlier fields
    // stay.
    if (data + size > extra.size()) return;
    if (id == 0x5455 && size >= 1) {
      unsigned flags = extra[data];
      size_t at = data + 1;
      const size_t end = data + size;
      // The flags can name a time the field has no room for, so the length is tested for each one
      // as well.
      if ((flags & 1) && at + 4 <= end) {
        // The stored seconds are signed: 0xFFFFFFFF becomes -1, one second before 1970.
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

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The first three results let the package go on; the others end it in UnpackEntries.
enum class EntryResult { kFile, kFolder, kSkipped, kFailed, kLimit, kCancelled, kUnsupported, kEnciphered };

// Holds references and a borrowed descriptor, so the archive, limits, report and base folder must
// outlive it. It does not close the descriptor.
class Unpacker {
 public:
  Unpacker(const ZipArchive& zip, int base_fd, const UnpackLimits& limits, UnpackReport& report)
      : m_zip(zip), m_base_fd(base_fd), m_limits(limits), m_report(report) {}

  EntryResult Entry(const ZipEntryInfo& info) {
    auto name = CleanEntryName(info.name);
    if (!name) return EntryResult::kSkipped;

    const unsigned host = info.host_system;
    const bool dos_host = host == 0 || host == 7 || host == 11 || host == 14;
    const uint32_t ext = info.external_attributes;
    // DOS-like hosts keep flags in the low bits; for the others the Unix mode sits in the upper
    // 16. Mode 0100444 is stored as 0x81240000: bit 0x40000000 is clear, so it is a file, and the
    // owner-write bit 0x00800000 is clear, so it is read-only.
    bool folder = dos_host ? (ext & 0x10) != 0 : (ext & 0x40000000) != 0;
    const bool read_only = dos_host ? (ext & 0x01) != 0 : (ext & 0x00800000) == 0;
    // A link entry would let a later entry write wherever the link points.
    if (!dos_host && ((ext >> 16) & S_IFMT) == S_IFLNK) return EntryResult::kSkipped;
    if (!name->empty() && name->back() == '/') folder = true;

    std::vector<std::string> parts = Components(*name);
    // Nothing is left of a name such as "./", which stands for the base folder itself and needs no
    // work.
    if (parts.empty()) return folder ? EntryResult::kFolder : EntryResult::kSkipped;
    std::string leaf;
    if (!folder) {
      // Data we cannot unpack must not be written out still packed (or enciphered).
      if (info.Enciphered()) return EntryResult::kEnciphered;
      if (!info.MethodSupported()) {
        m_report.method = info.method;
        return EntryResult::kUnsupported;
      }
      leaf = parts.back();
      parts.pop_back();
    }

    // The walk replaces and closes its handle at each step, so it starts from a duplicate and
    // leaves the shared base open.
    UniqueFd dir(::dup(m_base_fd));
    if (!dir.Valid()) return EntryResult::kFailed;
    // O_NOFOLLOW guards just the last component of a path, so each component is opened by itself,
    // relative to the one before.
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

    // Replace, never write through: an old file (read-only or a link) is removed first.
    if (::unlinkat(dir.Get(), leaf.c_str(), 0) != 0 && errno != ENOENT) {
      return EntryResult::kFailed;
    }
    // O_EXCL fails if the name reappeared after the removal. The mode stays 0600 until the data is
    // complete.
    UniqueFd file(::openat(dir.Get(), leaf.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.Valid()) return EntryResult::kFailed;
    std::vector<unsigned char> local_extra;
    EntryResult result = Inflate(info, file.Get(), local_extra);
    // A partly written file may stay behind here; UnpackPackage removes the whole work folder when
    // the status is not kOk.
    if (result != EntryResult::kFile) return result;

    timespec mtime = {info.mtime, 0};
    timespec atime = mtime;
    // Later sources override earlier ones: DOS time, then the central field, then the local one.
    // They are applied after the last write, which would otherwise reset the modification time.
    ApplyUnixTimes(info.central_extra, mtime, atime);
    ApplyUnixTimes(local_extra, mtime, atime);
    timespec times[2] = {atime, mtime};
    ::futimens(file.Get(), times);
    ::fchmod(file.Get(), read_only ? 0444 : 0644);
    return EntryResult::kFile;
  }

 private:
  EntryResult Inflate(const ZipEntryInfo& info, int fd, std::vector<unsigned char>& local_extra) {
    // The sink can only tell Read to stop, so the reason is kept here and picked up again on
    // kStopped.
    EntryResult stopped = EntryResult::kFile;
    const ZipReadStatus status = m_zip.Read(
        info,
        [&](const char* data, std::size_t size) {
          if (m_limits.cancel && m_limits.cancel->Cancelled()) {
            stopped = EntryResult::kCancelled;
            return false;
          }
          // Counted on what inflates, not on what the headers claim.
          m_report.bytes_inflated += size;
          // The piece is counted before it is written, so data past the cap does not reach the
          // disk; a total exactly at the cap passes.
          if (m_report.bytes_inflated > m_limits.max_total_bytes) {
            stopped = EntryResult::kLimit;
            return false;
          }
          if (!WriteAll(fd, data, size)) {
            stopped = EntryResult::kFailed;
            return false;
          }
          return true;
        },
        &local_extra);
    switch (status) {
      case ZipReadStatus::kOk: return EntryResult::kFile;
      case ZipReadStatus::kStopped: return stopped;
      case ZipReadStatus::kUnsupported: return EntryResult::kUnsupported;
      case ZipReadStatus::kDamaged: break;
    }
    return EntryResult::kFailed;
  }

  const ZipArchive& m_zip;
  int m_base_fd;
  const UnpackLimits& m_limits;
  UnpackReport& m_report;
};

// Unpacks every entry into the folder `base_fd`; the report's status says how it went.
void UnpackEntries(const ZipArchive& zip, int base_fd, const UnpackLimits& limits, UnpackReport& report) {
  if (zip.Entries().size() > limits.max_entries) {
    report.status = UnpackStatus::kLimitReached;
    return;
  }
  Unpacker unpacker(zip, base_fd, limits, report);
  for (const ZipEntryInfo& entry : zip.Entries()) {
    // Folders, skipped entries and empty files hand no data to the sink, so its own cancel check
    // would miss them.
    if (limits.cancel && limits.cancel->Cancelled()) {
      report.status = UnpackStatus::kCancelled;
      return;
    }
    switch (unpacker.Entry(entry)) {
      case EntryResult::kFile: ++report.files; break;
      case EntryResult::kFolder: ++report.folders; break;
      case EntryResult::kSkipped: ++report.skipped; break;
      // A package is whole or nothing: the first failure ends it.
      case EntryResult::kFailed: report.status = UnpackStatus::kEntryFailed; return;
      case EntryResult::kLimit: report.status = UnpackStatus::kLimitReached; return;
      case EntryResult::kCancelled: report.status = UnpackStatus::kCancelled; return;
      case EntryResult::kUnsupported: report.status = UnpackStatus::kUnsupportedMethod; return;
      case EntryResult::kEnciphered: report.status = UnpackStatus::kEnciphered; return;
    }
  }
}

// Names of the work folders beside a package folder: "<parent>/.<name>.unpacking-XXXXXX".
std::string WorkPrefix(const fs::path& folder) { return "." + folder.filename().string() + ".unpacking-"; }

// Work folders a run that was killed left behind.
void RemoveLeftovers(const fs::path& folder) {
  const std::string prefix = WorkPrefix(folder);
  std::error_code ec;
  for (fs::directory_iterator it(folder.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) == 0) {
      // A separate error code, because a failed removal in `ec` would end the scan.
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

// Puts the finished `work` folder in the place of `folder` (whatever was there goes).
bool Install(const fs::path& work, const fs::path& folder) {
  std::error_code ignored;
  // The exchange is atomic, so at no moment is `folder` missing or half replaced.
  if (::renameat2(AT_FDCWD, work.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) == 0) {
    fs::remove_all(work, ignored);  // now the old package
    return true;
  }
  // ENOENT means there is no package to exchange with yet, so a plain rename is enough.
  if (errno == ENOENT) return ::rename(work.c_str(), folder.c_str()) == 0;
  // A file system without the exchange: the old folder steps aside first.
  const fs::path old = work.string() + ".old";
  if (::rename(folder.c_str(), old.c_str()) != 0) return false;
  // If the new folder cannot move in, the old one is moved back before failure is reported.
  if (::rename(work.c_str(), folder.c_str()) != 0) {
    ::rename(old.c_str(), folder.c_str());
    return false;
  }
  fs::remove_all(old, ignored);
  return true;
}

}  // namespace

// "C:\..\x" loses "C:", then "\", then "..\", and ends as "x". "a/.." matches no rule and is
// refused by the step check below.
std::optional<std::string> CleanEntryName(std::string_view raw) {
  std::u16string name = Utf8ToUtf16(raw);
  while (ApplyOneCleaningRule(name)) {
  }
  std::replace(name.begin(), name.end(), u'\\', u'/');
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find(u'/', start);
    if (end == std::u16string::npos) end = name.size();
    // Compares whole components, so a name like "a..b" passes.
    if (name.compare(start, end - start, u"..") == 0) return std::nullopt;
    start = end + 1;
  }
  if (name.size() > kMaxEntryNameChars) return std::nullopt;
  return Utf16ToUtf8(name);
}

UnpackReport UnpackPackage(const fs::path& zip_file, const fs::path& folder,
                           const UnpackLimits& limits) {
  UnpackReport report;
  const std::optional<ZipArchive> zip = ZipArchive::Open(zip_file);
  if (!zip) {
    report.status = UnpackStatus::kNotAZip;
    return report;
  }
  // The package is unpacked beside its folder and takes the folder's place only when whole, so
  // a failed package leaves nothing and the one before it stays as it was.
  std::error_code ec;
  // A bare folder name has an empty parent. The work folder must be a sibling of the target, since
  // rename does not cross file systems.
  const fs::path parent = folder.parent_path().empty() ? fs::path(".") : folder.parent_path();
  fs::create_directories(parent, ec);
  RemoveLeftovers(folder);
  std::string work_name = (parent / WorkPrefix(folder)).string() + "XXXXXX";
  // mkdtemp writes the final name into work_name, so `work` is taken from it afterwards.
  if (::mkdtemp(work_name.data()) == nullptr) {
    report.status = UnpackStatus::kEntryFailed;
    return report;
  }
  const fs::path work = work_name;
  {
    UniqueFd base(::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (base.Valid()) {
      ::fchmod(base.Get(), 0755);
      UnpackEntries(*zip, base.Get(), limits, report);
    } else {
      report.status = UnpackStatus::kEntryFailed;
    }
  }
  // The base descriptor is closed by now, and the swap is tried only if no entry ended the run.
  if (report.status == UnpackStatus::kOk && !Install(work, folder)) report.status = UnpackStatus::kEntryFailed;
  if (report.status != UnpackStatus::kOk) fs::remove_all(work, ec);
  return report;
}

}  // namespace zelq

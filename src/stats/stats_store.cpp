#include "stats/stats_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <system_error>

#include "support/regular_file.h"
#include "support/text_converter.h"

namespace zelq {
namespace {

// The two locks live on single bytes of the marker file, past its text.
constexpr off_t kStoreLockByte = 4096;
constexpr off_t kUploadLockByte = 4097;
// The marker's text: two numbers of fixed width, written in place with one call.
constexpr size_t kMarkerBytes = 42;
// A rest this small that holds no line feed is a torn line, not worth keeping the file for.
constexpr std::uint64_t kTornTailScanBytes = 64 * 1024;
constexpr size_t kChunkBytes = 64 * 1024;

UniqueFd OpenRegular(const std::filesystem::path& path, int flags, unsigned mode = 0644) {
  return OpenRegularFile(path, flags, nullptr, mode);
}

// An open-file-description lock on one byte: owned by this descriptor, not by the process, so
// two descriptors of one process exclude each other as two processes do; ends with the descriptor.
bool LockByte(int fd, off_t byte, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool WriteWhole(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly `size` bytes at `offset` (fewer at the end of the file); false on an error.
bool ReadAt(int fd, std::uint64_t offset, size_t size, std::string& out) {
  out.resize(size);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, out.data() + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return true;
}

int ByteAt(int fd, std::uint64_t offset) {
  unsigned char c = 0;
  return ::pread(fd, &c, 1, static_cast<off_t>(offset)) == 1 ? c : -1;
}

// Copies [from, to) of `in` to the end of `out`; false on any error.
bool CopyRange(int in, std::uint64_t from, std::uint64_t to, int out, std::atomic<std::uint64_t>& written) {
  std::string buffer;
  while (from < to) {
    if (!ReadAt(in, from, static_cast<size_t>(std::min<std::uint64_t>(kChunkBytes, to - from)), buffer) || buffer.empty()) {
      return false;
    }
    if (!WriteWhole(out, buffer.data(), buffer.size())) return false;
    written += buffer.size();
    from += buffer.size();
  }
  return true;
}

// One record as it goes into the file: UTF-8, line breaks inside it as spaces, one line feed.
std::string StoredLine(const std::u16string& line) {
  std::string bytes = Utf16ToUtf8(line);
  std::replace_if(bytes.begin(), bytes.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  bytes.push_back('\n');
  return bytes;
}

std::uint64_t FileSize(int fd, ino_t* inode = nullptr) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  if (inode) *inode = st.st_ino;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::vector<std::u16string> ParseStatsStore(std::string_view bytes) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  for (size_t end; (end = bytes.find('\n', start)) != std::string_view::npos; start = end + 1) {
    if (end > start) lines.push_back(Utf8ToUtf16(bytes.substr(start, end - start)));
  }
  // Whatever follows the last line feed is a torn line and is dropped.
  return lines;
}

StatsStore::StatsStore(std::filesystem::path file, std::uintmax_t compact_bytes)
    : m_file(std::move(file)), m_compact_bytes(compact_bytes) {}

std::filesystem::path StatsStore::MarkerFile() const {
  std::filesystem::path marker = m_file;
  marker += kStatsStoreMarkerSuffix;
  return marker;
}

UniqueFd StatsStore::OpenMarker(bool for_writing) const {
  UniqueFd fd = OpenRegular(MarkerFile(), O_RDWR | O_CREAT);
  if (!fd.Valid() && !for_writing) fd = OpenRegular(MarkerFile(), O_RDONLY);
  return fd;
}

StatsStore::Marker StatsStore::ReadMarker(int marker_fd) const {
  std::string text;
  if (!ReadAt(marker_fd, 0, 64, text)) return {};
  std::uintmax_t inode = 0;
  std::uintmax_t offset = 0;
  char end = 0;
  if (std::sscanf(text.c_str(), "%ju %ju%c", &inode, &offset, &end) != 3 || end != '\n') return {};
  return {static_cast<ino_t>(inode), offset};
}

bool StatsStore::WriteMarker(int marker_fd, Marker marker) {
  char text[kMarkerBytes + 1];
  std::snprintf(text, sizeof text, "%20ju %20ju\n", static_cast<std::uintmax_t>(marker.inode),
                static_cast<std::uintmax_t>(marker.offset));
  // In place: no new block is needed on a full disk once the marker exists.
  if (::pwrite(marker_fd, text, kMarkerBytes, 0) != static_cast<ssize_t>(kMarkerBytes)) return false;
  m_bytes_written += kMarkerBytes;
  if (FileSize(marker_fd) > kMarkerBytes) ::ftruncate(marker_fd, kMarkerBytes);
  return true;
}

std::uint64_t StatsStore::ConfirmedOffset(int fd, ino_t inode, std::uint64_t size, const Marker& marker) const {
  std::uint64_t start = 0;
  for (const Marker& known : {marker, m_marker_failed ? m_memory : Marker{}}) {
    if (known.inode != inode || known.offset <= start || known.offset > size) continue;
    // Only a line start is an offset of ours; anything else is no marker of this file.
    if (ByteAt(fd, known.offset - 1) == '\n') start = known.offset;
  }
  return start;
}

bool StatsStore::CutTornTail(int fd, std::uint64_t size) {
  if (size == 0 || ByteAt(fd, size - 1) == '\n') return true;
  std::uint64_t keep = 0;
  std::string buffer;
  for (std::uint64_t end = size; end > 0 && keep == 0;) {
    const std::uint64_t begin = end > kChunkBytes ? end - kChunkBytes : 0;
    if (!ReadAt(fd, begin, static_cast<size_t>(end - begin), buffer)) return false;
    const size_t at = buffer.rfind('\n');
    if (at != std::string::npos) keep = begin + at + 1;
    end = begin;
  }
  return ::ftruncate(fd, static_cast<off_t>(keep)) == 0;
}

StatsStore::Appended StatsStore::TryAppend(const std::u16string& line) {
  const std::string bytes = StoredLine(line);
  UniqueFd marker = OpenMarker(false);
  if (!marker.Valid() && m_file.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(m_file.parent_path(), ec);
    marker = OpenMarker(false);
  }
  // Shared with other appenders; a rewrite in progress holds it exclusively.
  if (marker.Valid() && !LockByte(marker.Get(), kStoreLockByte, F_RDLCK, false)) {
    return errno == EAGAIN || errno == EACCES ? Appended::kBusy : Appended::kFailed;
  }
  UniqueFd fd = OpenRegular(m_file, O_RDWR | O_APPEND | O_CREAT);
  if (!fd.Valid()) return Appended::kFailed;
  const std::uint64_t size = FileSize(fd.Get());
  // A torn last line is cut only under the exclusive lock, where no other append can follow it.
  if (size > 0 && ByteAt(fd.Get(), size - 1) != '\n') return Appended::kBusy;
  if (!WriteWhole(fd.Get(), bytes.data(), bytes.size())) return Appended::kFailed;
  m_bytes_written += bytes.size();
  return fd.Close() == 0 ? Appended::kStored : Appended::kFailed;
}

bool StatsStore::Append(const std::vector<std::u16string>& lines) {
  if (lines.empty()) return true;
  std::string bytes;
  for (const auto& line : lines) bytes += StoredLine(line);
  if (m_file.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(m_file.parent_path(), ec);
  }
  UniqueFd marker = OpenMarker(true);
  if (marker.Valid() && !LockByte(marker.Get(), kStoreLockByte, F_WRLCK, true)) marker.Reset();
  UniqueFd fd = OpenRegular(m_file, O_RDWR | O_APPEND | O_CREAT);
  if (!fd.Valid()) return false;
  const std::uint64_t size = FileSize(fd.Get());
  if (!CutTornTail(fd.Get(), size)) return false;
  const std::uint64_t before = FileSize(fd.Get());
  if (!WriteWhole(fd.Get(), bytes.data(), bytes.size())) {
    // Nothing half written stays: the lines are kept by the caller and tried again.
    [[maybe_unused]] const int cut = ::ftruncate(fd.Get(), static_cast<off_t>(before));
    return false;
  }
  m_bytes_written += bytes.size();
  return fd.Close() == 0;
}

StatsStore::Part StatsStore::Read(std::uintmax_t max_bytes) {
  if (max_bytes == 0) max_bytes = 1;
  Part part;
  UniqueFd fd = OpenRegular(m_file, O_RDONLY);
  if (!fd.Valid()) return part;
  const std::uint64_t size = FileSize(fd.Get(), &part.inode);
  Marker marker;
  if (UniqueFd marker_fd = OpenMarker(false); marker_fd.Valid()) {
    // Shared, so a marker being written is never read half old, half new.
    LockByte(marker_fd.Get(), kStoreLockByte, F_RDLCK, true);
    marker = ReadMarker(marker_fd.Get());
  }
  part.start = ConfirmedOffset(fd.Get(), part.inode, size, marker);
  part.end = part.start;
  // One byte beyond the cap tells whether the lines read are all there is.
  std::string bytes;
  if (!ReadAt(fd.Get(), part.start, static_cast<size_t>(std::min<std::uint64_t>(size - part.start, max_bytes + 1)), bytes)) {
    return part;
  }
  size_t usable = bytes.size();
  if (bytes.size() > max_bytes) {
    const size_t last = bytes.rfind('\n', static_cast<size_t>(max_bytes) - 1);
    if (last == std::string::npos) {
      // The first line alone is over the cap: it goes unread, the next read starts after it.
      std::string chunk;
      for (std::uint64_t at = part.start + max_bytes; at < size; at += chunk.size()) {
        if (!ReadAt(fd.Get(), at, kChunkBytes, chunk) || chunk.empty()) return part;
        if (const size_t feed = chunk.find('\n'); feed != std::string::npos) {
          part.rest_left = true;
          Part skipped = part;
          skipped.end = at + feed + 1;
          Confirm(skipped, 0);
          return part;
        }
      }
      return part;  // a torn line to the end of the file
    }
    usable = last + 1;
    part.rest_left = true;
  }
  size_t begin = 0;
  for (size_t feed; begin < usable && (feed = bytes.find('\n', begin)) != std::string::npos && feed < usable; begin = feed + 1) {
    if (feed > begin) {
      part.lines.push_back(Utf8ToUtf16(std::string_view(bytes).substr(begin, feed - begin)));
      part.ends.push_back(part.start + feed + 1);
    }
    part.end = part.start + feed + 1;
  }
  return part;
}

bool StatsStore::Confirm(const Part& part, std::size_t count) {
  count = std::min(count, part.lines.size());
  if (count == 0 && !part.lines.empty()) return true;
  // All of a part's lines confirm what it read, empty lines after the last one included.
  const std::uint64_t offset = count == part.lines.size() ? part.end : part.ends[count - 1];
  if (offset <= part.start) return true;
  if (m_memory.inode != part.inode || m_memory.offset < offset) m_memory = {part.inode, offset};

  UniqueFd marker = OpenMarker(true);
  if (!marker.Valid() || !LockByte(marker.Get(), kStoreLockByte, F_WRLCK, true)) {
    m_marker_failed = true;
    return false;
  }
  UniqueFd fd = OpenRegular(m_file, O_RDONLY);
  ino_t inode = 0;
  if (!fd.Valid()) return true;
  FileSize(fd.Get(), &inode);
  // Rewritten since it was read (by a copy that had no upload lock of ours to wait for): the
  // offsets are of a file that is gone; its lines may go again, none is skipped.
  if (inode != part.inode) return true;
  const Marker now = ReadMarker(marker.Get());
  if (now.inode != inode || now.offset < offset) {
    m_marker_failed = !WriteMarker(marker.Get(), {inode, offset});
    if (m_marker_failed) return false;
  }
  fd.Reset();
  CompactIfDue(marker.Get(), inode, std::max(offset, now.inode == inode ? now.offset : 0));
  return true;
}

void StatsStore::CompactIfDue(int marker_fd, ino_t inode, std::uint64_t confirmed) {
  // Called with the store lock held exclusively on `marker_fd`.
  UniqueFd fd = OpenRegular(m_file, O_RDONLY);
  ino_t now = 0;
  if (!fd.Valid()) return;
  const std::uint64_t size = FileSize(fd.Get(), &now);
  if (now != inode || confirmed > size) return;
  const std::uint64_t rest = size - confirmed;
  bool only_torn = rest == 0;
  if (!only_torn && rest <= kTornTailScanBytes) {
    std::string tail;
    only_torn = ReadAt(fd.Get(), confirmed, static_cast<size_t>(rest), tail) && tail.find('\n') == std::string::npos;
  }
  if (only_torn) {
    // Everything in it is confirmed: the store goes. The marker first, so that a new bi.dat that
    // gets the old inode number never inherits its offset.
    m_marker_failed = !WriteMarker(marker_fd, {});
    if (!m_marker_failed && ::unlink(m_file.c_str()) == 0) m_memory = {};
    return;
  }
  if (confirmed < m_compact_bytes || confirmed < rest) return;
  // After a failed rewrite (a full disk) the next try waits until twice as much is confirmed, so
  // a disk that stays full is not written to exhaustion again at every upload.
  if (m_failed_rewrite.inode == inode && confirmed < 2 * m_failed_rewrite.offset) return;
  m_failed_rewrite = {inode, confirmed};

  // The rest goes into a new file. The bulk is copied and made durable while appends go on (the
  // exclusive lock is given up for it; the upload lock keeps every other rewrite away), what was
  // appended meanwhile under the lock again, and the new file takes the old one's place.
  std::filesystem::path rest_file = m_file;
  rest_file += ".rest";
  UniqueFd out = OpenRegular(rest_file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  bool ok = out.Valid();
  LockByte(marker_fd, kStoreLockByte, F_UNLCK, false);
  ok = ok && CopyRange(fd.Get(), confirmed, size, out.Get(), m_bytes_written) && ::fdatasync(out.Get()) == 0;
  ok = LockByte(marker_fd, kStoreLockByte, F_WRLCK, true) && ok;
  if (ok) {
    UniqueFd current = OpenRegular(m_file, O_RDONLY);
    ino_t current_inode = 0;
    const std::uint64_t grown = current.Valid() ? FileSize(current.Get(), &current_inode) : 0;
    ok = current.Valid() && current_inode == inode && grown >= size &&
         CopyRange(current.Get(), size, grown, out.Get(), m_bytes_written);
  }
  ino_t new_inode = 0;
  FileSize(out.Get(), &new_inode);
  ok = ok && out.Close() == 0;
  std::error_code ec;
  if (ok) std::filesystem::rename(rest_file, m_file, ec);
  if (!ok || ec) {
    std::filesystem::remove(rest_file, ec);
    return;
  }
  // A crash before this line leaves the old inode in the marker: nothing counts as confirmed.
  m_failed_rewrite = {};
  m_memory = {new_inode, 0};
  m_marker_failed = !WriteMarker(marker_fd, m_memory);
}

StatsStore::UploadLock StatsStore::TryLockUpload() {
  UploadLock lock;
  lock.m_fd = OpenMarker(true);
  lock.m_held = !lock.m_fd.Valid() || LockByte(lock.m_fd.Get(), kUploadLockByte, F_WRLCK, false);
  return lock;
}

StatsStorePart ReadStatsStorePart(const std::filesystem::path& file, std::uintmax_t max_bytes) {
  StatsStore::Part part = StatsStore(file).Read(max_bytes);
  return {std::move(part.lines), part.rest_left};
}

StatsStorePart LoadStatsStorePart(const std::filesystem::path& file, std::uintmax_t max_bytes) {
  StatsStore store(file);
  StatsStore::Part part = store.Read(max_bytes);
  store.Confirm(part, part.lines.size());
  return {std::move(part.lines), part.rest_left};
}

std::vector<std::u16string> LoadStatsStore(const std::filesystem::path& file) {
  std::vector<std::u16string> lines;
  StatsStorePart part;
  do {
    part = LoadStatsStorePart(file);
    lines.insert(lines.end(), part.lines.begin(), part.lines.end());
  } while (part.rest_left);
  return lines;
}

bool SaveStatsStore(const std::filesystem::path& file, const std::vector<std::u16string>& lines) {
  return StatsStore(file).Append(lines);
}

}  // namespace zelq

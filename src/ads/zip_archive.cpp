#include "ads/zip_archive.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "support/regular_file.h"

namespace zelq {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kChunkBytes = 16384;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t Le64(const unsigned char* p) { return Le32(p) | std::uint64_t(Le32(p + 4)) << 32; }

// Applies the zip64 extended information field: each value the fixed record marks as too large
// (all ones) follows in this order.
bool ApplyZip64Extra(ZipEntryInfo& entry, bool wide_uncompressed, bool wide_compressed, bool wide_offset) {
  const auto& extra = entry.central_extra;
  std::size_t pos = 0;
  while (pos + 4 <= extra.size()) {
    const std::uint16_t id = Le16(&extra[pos]);
    const std::size_t size = Le16(&extra[pos + 2]);
    const std::size_t data = pos + 4;
    if (data + size > extra.size()) break;
    if (id == kZip64ExtraId) {
      std::size_t at = data;
      const std::size_t end = data + size;
      for (auto [wide, field] : {std::pair{wide_uncompressed, &entry.uncompressed_size},
                                 std::pair{wide_compressed, &entry.compressed_size},
                                 std::pair{wide_offset, &entry.local_header_offset}}) {
        if (!wide) continue;
        if (at + 8 > end) return false;
        *field = Le64(&extra[at]);
        at += 8;
      }
      return true;
    }
    pos = data + size;
  }
  // No field to take the values from: the all-ones values cannot be right.
  return !(wide_uncompressed || wide_compressed || wide_offset);
}

struct InflateStream {
  z_stream stream{};
  bool ready = false;
  InflateStream() { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
  ~InflateStream() {
    if (ready) inflateEnd(&stream);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
};

}  // namespace

std::optional<ZipArchive> ZipArchive::Open(const std::filesystem::path& path) {
  UniqueFd fd = OpenRegularFile(path, nullptr);
  if (!fd.Valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || st.st_size < static_cast<off_t>(kEndSize)) return std::nullopt;
  ZipArchive archive(std::move(fd), static_cast<std::uint64_t>(st.st_size));
  if (!archive.ReadDirectory()) return std::nullopt;
  return archive;
}

bool ZipArchive::ReadAt(std::uint64_t offset, void* data, std::size_t size) const {
  if (offset > m_size || size > m_size - offset) return false;
  auto* out = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::pread(m_fd.Get(), out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ZipArchive::ReadDirectory() {
  // The end record sits in the last 22 bytes plus the longest comment.
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(m_size, kEndSize + kMaxZipCommentBytes));
  const std::uint64_t tail_start = m_size - tail_size;
  std::vector<unsigned char> tail(tail_size);
  if (!ReadAt(tail_start, tail.data(), tail.size())) return false;
  // From the end backwards; a record whose comment ends exactly at the end of the file wins over
  // one that only fits (a comment may itself hold the signature; a file may carry trailing bytes).
  std::optional<std::size_t> end_at;
  for (std::size_t i = tail_size - kEndSize + 1; i-- > 0;) {
    if (Le32(&tail[i]) != kEndSignature) continue;
    const std::size_t comment = Le16(&tail[i + 20]);
    if (i + kEndSize + comment == tail_size) {
      end_at = i;
      break;
    }
    if (!end_at && i + kEndSize + comment <= tail_size) end_at = i;
  }
  if (!end_at) return false;
  const unsigned char* end = &tail[*end_at];
  const std::uint64_t end_offset = tail_start + *end_at;
  if (Le16(end + 4) != 0 || Le16(end + 6) != 0) return false;  // a multi-disk archive
  std::uint64_t count = Le16(end + 10);
  std::uint64_t directory_size = Le32(end + 12);
  std::uint64_t directory_offset = Le32(end + 16);
  std::uint64_t directory_end = end_offset;

  unsigned char locator[kZip64LocatorSize];
  if (end_offset >= kZip64LocatorSize && ReadAt(end_offset - kZip64LocatorSize, locator, sizeof locator) &&
      Le32(locator) == kZip64LocatorSignature) {
    if (Le32(locator + 4) != 0 || Le32(locator + 16) > 1) return false;
    // The record's offset counts from the archive's start; a stub in front moves it by as much as
    // it moves the directory, so the record is looked for right before the locator.
    if (end_offset < kZip64LocatorSize + kZip64EndSize) return false;
    const std::uint64_t record_at = end_offset - kZip64LocatorSize - kZip64EndSize;
    unsigned char record[kZip64EndSize];
    std::uint64_t at = Le64(locator + 8);
    if (!ReadAt(at, record, sizeof record) || Le32(record) != kZip64EndSignature) {
      at = record_at;
      if (!ReadAt(at, record, sizeof record) || Le32(record) != kZip64EndSignature) return false;
    }
    if (Le32(record + 16) != 0 || Le32(record + 20) != 0) return false;
    count = Le64(record + 32);
    directory_size = Le64(record + 40);
    directory_offset = Le64(record + 48);
    directory_end = at;
  }
  if (directory_size > directory_end || count > directory_size / kCentralSize) return false;
  const std::uint64_t directory_at = directory_end - directory_size;
  if (directory_at < directory_offset) return false;
  m_bias = directory_at - directory_offset;

  std::vector<unsigned char> directory(static_cast<std::size_t>(directory_size));
  if (!ReadAt(directory_at, directory.data(), directory.size())) return false;
  m_entries.reserve(static_cast<std::size_t>(count));
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (pos + kCentralSize > directory.size()) return false;
    const unsigned char* p = &directory[pos];
    if (Le32(p) != kCentralSignature) return false;
    const std::size_t name_size = Le16(p + 28);
    const std::size_t extra_size = Le16(p + 30);
    const std::size_t comment_size = Le16(p + 32);
    const std::size_t record_size = kCentralSize + name_size + extra_size + comment_size;
    if (pos + record_size > directory.size()) return false;
    ZipEntryInfo entry;
    entry.version_made_by = Le16(p + 4);
    entry.flags = Le16(p + 8);
    entry.method = Le16(p + 10);
    entry.dos_time = Le16(p + 12);
    entry.dos_date = Le16(p + 14);
    entry.crc32 = Le32(p + 16);
    entry.compressed_size = Le32(p + 20);
    entry.uncompressed_size = Le32(p + 24);
    entry.external_attributes = Le32(p + 38);
    entry.local_header_offset = Le32(p + 42);
    const char* name = reinterpret_cast<const char*>(p + kCentralSize);
    entry.name.assign(name, strnlen(name, name_size));
    entry.central_extra.assign(p + kCentralSize + name_size, p + kCentralSize + name_size + extra_size);
    if (!ApplyZip64Extra(entry, Le32(p + 24) == kMax32, Le32(p + 20) == kMax32, Le32(p + 42) == kMax32)) {
      return false;
    }
    if (Le16(p + 34) != 0 && Le16(p + 34) != 0xFFFF) return false;  // starts on another disk
    m_entries.push_back(std::move(entry));
    pos += record_size;
  }
  return true;
}

ZipReadStatus ZipArchive::Read(const ZipEntryInfo& entry,
                               const std::function<bool(const char*, std::size_t)>& sink,
                               std::vector<unsigned char>* local_extra) const {
  if (entry.Enciphered() || !entry.MethodSupported()) return ZipReadStatus::kUnsupported;
  const std::uint64_t header_at = entry.local_header_offset + m_bias;
  unsigned char header[kLocalSize];
  if (header_at < entry.local_header_offset || !ReadAt(header_at, header, sizeof header) ||
      Le32(header) != kLocalSignature) {
    return ZipReadStatus::kDamaged;
  }
  // The local header must tell the same story as the directory about how the data is packed.
  if (Le16(header + 8) != entry.method || ((Le16(header + 6) ^ entry.flags) & 0x41) != 0) {
    return ZipReadStatus::kDamaged;
  }
  const std::size_t name_size = Le16(header + 26);
  const std::size_t extra_size = Le16(header + 28);
  const std::uint64_t data_at = header_at + kLocalSize + name_size + extra_size;
  if (data_at > m_size || entry.compressed_size > m_size - data_at) return ZipReadStatus::kDamaged;
  if (local_extra) {
    local_extra->resize(extra_size);
    if (!ReadAt(header_at + kLocalSize + name_size, local_extra->data(), extra_size)) {
      return ZipReadStatus::kDamaged;
    }
  }

  std::vector<char> in(kChunkBytes);
  std::vector<char> out(kChunkBytes);
  std::uint64_t in_pos = 0;
  std::uint64_t produced = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  auto deliver = [&](const char* data, std::size_t size) {
    produced += size;
    // More than the directory says is damage, and a bomb's way past a cap counted on sizes.
    if (produced > entry.uncompressed_size) return ZipReadStatus::kDamaged;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
    return sink(data, size) ? ZipReadStatus::kOk : ZipReadStatus::kStopped;
  };

  if (entry.method == kStored) {
    if (entry.compressed_size != entry.uncompressed_size) return ZipReadStatus::kDamaged;
    while (in_pos < entry.compressed_size) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, entry.compressed_size - in_pos));
      if (!ReadAt(data_at + in_pos, in.data(), n)) return ZipReadStatus::kDamaged;
      in_pos += n;
      if (ZipReadStatus s = deliver(in.data(), n); s != ZipReadStatus::kOk) return s;
    }
  } else {
    InflateStream z;
    if (!z.ready) return ZipReadStatus::kDamaged;
    bool finished = false;
    while (!finished) {
      if (z.stream.avail_in == 0) {
        if (in_pos >= entry.compressed_size) return ZipReadStatus::kDamaged;  // ended early
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, entry.compressed_size - in_pos));
        if (!ReadAt(data_at + in_pos, in.data(), n)) return ZipReadStatus::kDamaged;
        in_pos += n;
        z.stream.next_in = reinterpret_cast<Bytef*>(in.data());
        z.stream.avail_in = static_cast<uInt>(n);
      }
      z.stream.next_out = reinterpret_cast<Bytef*>(out.data());
      z.stream.avail_out = static_cast<uInt>(out.size());
      const int rc = inflate(&z.stream, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return ZipReadStatus::kDamaged;
      const std::size_t got = out.size() - z.stream.avail_out;
      if (got > 0) {
        if (ZipReadStatus s = deliver(out.data(), got); s != ZipReadStatus::kOk) return s;
      } else if (rc == Z_BUF_ERROR && z.stream.avail_in > 0) {
        return ZipReadStatus::kDamaged;
      }
      finished = rc == Z_STREAM_END;
    }
  }
  if (produced != entry.uncompressed_size || crc != entry.crc32) return ZipReadStatus::kDamaged;
  return ZipReadStatus::kOk;
}

}  // namespace zelq

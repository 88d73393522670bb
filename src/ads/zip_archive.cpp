#include "ads/zip_archive.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>

#include "support/regular_file.h"
#include "support/unique_fd.h"

namespace zelq {
namespace {

constexpr std::size_t kChunkBytes = 16384;

struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

bool ReadAt(int fd, std::uint64_t offset, void* data, std::size_t size) {
  auto* out = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::uint32_t Le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t Le64(const unsigned char* p) { return Le32(p) | std::uint64_t(Le32(p + 4)) << 32; }

// libzip counts the offsets of an archive's records from the start of the file. An archive put
// behind a stub counts them from its own start, and libzip refuses it. The end record tells how
// many bytes lie in front: where the central directory (or the zip64 end record) actually is,
// less the offset the archive gives for it. Nothing more is read here; libzip then reads and
// judges the archive from that point. 0 when the file gives no such figure.
std::uint64_t BytesInFront(int fd, std::uint64_t file_size) {
  constexpr std::size_t kEndSize = 22;
  constexpr std::size_t kLocatorSize = 20;
  constexpr std::size_t kZip64EndSize = 56;
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSize + kMaxZipCommentBytes));
  if (tail_size < kEndSize) return 0;
  const std::uint64_t tail_start = file_size - tail_size;
  std::vector<unsigned char> tail(tail_size);
  if (!ReadAt(fd, tail_start, tail.data(), tail.size())) return 0;
  // The end record whose comment ends where the file ends (a comment may hold the signature).
  for (std::size_t i = tail_size - kEndSize + 1; i-- > 0;) {
    const unsigned char* end = &tail[i];
    if (Le32(end) != 0x06054b50 || i + kEndSize + (end[20] | end[21] << 8) != tail_size) continue;
    const std::uint64_t end_at = tail_start + i;
    unsigned char locator[kLocatorSize];
    if (end_at >= kLocatorSize + kZip64EndSize && ReadAt(fd, end_at - kLocatorSize, locator, sizeof locator) &&
        Le32(locator) == 0x07064b50) {
      // The zip64 end record is taken to sit right before its locator.
      const std::uint64_t record_at = end_at - kLocatorSize - kZip64EndSize;
      const std::uint64_t record_offset = Le64(locator + 8);
      unsigned char signature[4];
      if (!ReadAt(fd, record_at, signature, sizeof signature) || Le32(signature) != 0x06064b50) return 0;
      return record_at > record_offset ? record_at - record_offset : 0;
    }
    const std::uint64_t directory_end = std::uint64_t(Le32(end + 12)) + Le32(end + 16);
    return end_at > directory_end ? end_at - directory_end : 0;
  }
  return 0;
}

// libzip's handle on the file from `start` on, read-only; null when it does not read as a zip.
zip_t* OpenFrom(int fd, std::uint64_t start) {
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy.Valid()) return nullptr;
  FILE* stream = ::fdopen(copy.Get(), "rb");
  if (!stream) return nullptr;
  copy.Release();
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(stream, start, -1, &error);
  if (!source) {
    ::fclose(stream);
    zip_error_fini(&error);
    return nullptr;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) zip_source_free(source);  // closes the stream
  zip_error_fini(&error);
  return archive;
}

// The extra fields of entry `index` in the central directory or the local header (`where`), in
// their stored form; nothing when libzip cannot read them.
std::optional<std::vector<unsigned char>> ExtraFields(zip_t* archive, zip_uint64_t index, zip_flags_t where) {
  const zip_int16_t count = zip_file_extra_fields_count(archive, index, where);
  if (count < 0) return std::nullopt;
  std::vector<unsigned char> fields;
  for (zip_int16_t i = 0; i < count; ++i) {
    zip_uint16_t id = 0;
    zip_uint16_t size = 0;
    const zip_uint8_t* data = zip_file_extra_field_get(archive, index, static_cast<zip_uint16_t>(i), &id, &size, where);
    if (!data && size > 0) return std::nullopt;
    for (unsigned value : {unsigned(id), unsigned(size)}) {
      fields.push_back(static_cast<unsigned char>(value & 0xFF));
      fields.push_back(static_cast<unsigned char>(value >> 8));
    }
    if (size > 0) fields.insert(fields.end(), data, data + size);
  }
  return fields;
}

}  // namespace

void ZipArchive::Discard::operator()(zip* archive) const { zip_discard(archive); }

std::optional<ZipArchive> ZipArchive::Open(const std::filesystem::path& path) {
  const UniqueFd fd = OpenRegularFile(path, nullptr);
  if (!fd.Valid()) return std::nullopt;
  zip_t* archive = OpenFrom(fd.Get(), 0);
  if (!archive) {
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return std::nullopt;
    const std::uint64_t in_front = BytesInFront(fd.Get(), static_cast<std::uint64_t>(st.st_size));
    if (in_front == 0 || !(archive = OpenFrom(fd.Get(), in_front))) return std::nullopt;
  }
  ZipArchive result(archive);
  if (!result.ReadDirectory()) return std::nullopt;
  return result;
}

bool ZipArchive::ReadDirectory() {
  zip_t* archive = m_zip.get();
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return false;
  m_entries.reserve(static_cast<std::size_t>(count));
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, i, ZIP_FL_ENC_RAW, &st) != 0) return false;
    constexpr zip_uint64_t kNeeded = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                     ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    if ((st.valid & kNeeded) != kNeeded) return false;
    ZipEntryInfo entry;
    entry.index = i;
    entry.name = st.name;
    entry.method = st.comp_method;
    entry.enciphered = st.encryption_method != ZIP_EM_NONE;
    entry.mtime = (st.valid & ZIP_STAT_MTIME) && st.mtime != static_cast<std::time_t>(-1) ? st.mtime : 0;
    entry.crc32 = st.crc;
    entry.compressed_size = st.comp_size;
    entry.uncompressed_size = st.size;
    zip_uint8_t host = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, i, 0, &host, &attributes) != 0) return false;
    entry.host_system = host;
    entry.external_attributes = attributes;
    auto extra = ExtraFields(archive, i, ZIP_FL_CENTRAL);
    if (!extra) return false;
    entry.central_extra = std::move(*extra);
    m_entries.push_back(std::move(entry));
  }
  return true;
}

ZipReadStatus ZipArchive::Read(const ZipEntryInfo& entry,
                               const std::function<bool(const char*, std::size_t)>& sink,
                               std::vector<unsigned char>* local_extra) const {
  // Checked on the directory, before libzip is asked for a byte: it would unpack some of these.
  if (entry.Enciphered() || !entry.MethodSupported()) return ZipReadStatus::kUnsupported;
  if (local_extra) {
    // Extra fields are only ever looked through; fields that do not parse count as none.
    *local_extra = ExtraFields(m_zip.get(), entry.index, ZIP_FL_LOCAL).value_or(std::vector<unsigned char>{});
  }
  const std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(m_zip.get(), entry.index, 0));
  if (!file) return ZipReadStatus::kDamaged;
  std::vector<char> out(kChunkBytes);
  std::uint64_t produced = 0;
  for (;;) {
    // libzip checks the CRC-32 when the data ends (a read of 0), the size not at all.
    const zip_int64_t n = zip_fread(file.get(), out.data(), out.size());
    if (n < 0) return ZipReadStatus::kDamaged;
    if (n == 0) break;
    produced += static_cast<std::uint64_t>(n);
    // More than the directory says is damage, and a bomb's way past a cap counted on sizes.
    if (produced > entry.uncompressed_size) return ZipReadStatus::kDamaged;
    if (!sink(out.data(), static_cast<std::size_t>(n))) return ZipReadStatus::kStopped;
  }
  return produced == entry.uncompressed_size ? ZipReadStatus::kOk : ZipReadStatus::kDamaged;
}

}  // namespace zelq

#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "support/regular_file.h"
#include "support/unique_fd.h"

namespace zelq {
namespace {

namespace fs = std::filesystem;

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string RandomSuffix() {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string s(8, '0');
  for (char& c : s) c = kDigits[rng() % 36];
  return s;
}

// Writes the link's target rather than turning the link into a plain file.
fs::path ResolveTarget(const fs::path& path) {
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    fs::path target = fs::weakly_canonical(path, ec);
    if (!ec && !target.empty()) return target;
  }
  return path;
}

}  // namespace

bool WriteFileAtomically(const fs::path& requested, std::string_view bytes) {
  const fs::path path = ResolveTarget(requested);
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const std::string name = path.filename().string();
  if (name.empty()) return false;

  struct stat old_stat {};
  const bool had_old = ::stat(path.c_str(), &old_stat) == 0;
  if (had_old && !S_ISREG(old_stat.st_mode)) return false;

  // Hidden name beside the target, created exclusively so no other file is ever overwritten.
  fs::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temp = folder / ("." + name + ".tmp-" + RandomSuffix());
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) return false;
  }
  if (raw < 0) return false;
  UniqueFd fd(raw);

  bool ok = WriteAll(fd.Get(), bytes);
  if (ok && had_old) ok = ::fchmod(fd.Get(), old_stat.st_mode & 07777) == 0;
  if (ok) ok = ::fsync(fd.Get()) == 0;
  if (fd.Close() != 0) ok = false;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable; the content is already safe, so a failure here is not one
  // of the write.
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Valid()) ::fsync(dir.Get());
  return true;
}

FileReadResult ReadWholeFile(const fs::path& path, std::size_t max_bytes) {
  FileReadResult result;
  // Never waits on a pipe or device; those read as missing files.
  int error = 0;
  const UniqueFd fd = OpenRegularFile(path, &error);
  if (!fd.Valid()) {
    result.status = (error == ENOENT || error == ENOTDIR) ? FileReadStatus::kMissing
                                                          : FileReadStatus::kError;
    return result;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return result;
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
    result.status = FileReadStatus::kTooLarge;
    return result;
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return result;
    }
    if (n == 0) break;
    // The file may grow while we read it; the limit still holds.
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
      result.status = FileReadStatus::kTooLarge;
      return result;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  result.status = FileReadStatus::kOk;
  result.bytes = std::move(bytes);
  return result;
}

}  // namespace zelq

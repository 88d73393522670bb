/*
 * Opens a path without blocking, then checks the open descriptor rather than the path, so that the
 * file examined is the file returned even if the path is replaced meanwhile.
 */
#include "support/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace zelq {

UniqueFd OpenRegularFile(const std::filesystem::path& path, int* error) {
  return OpenRegularFile(path, O_RDONLY, error);
}

UniqueFd OpenRegularFile(const std::filesystem::path& path, int flags, int* error, unsigned mode) {
  int ignored = 0;
  int& err = error ? *error : ignored;
  err = 0;
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, static_cast<mode_t>(mode)));
  if (!fd.Valid()) {
    // ENXIO: a socket, which cannot be opened; like every other non-file, it is not there.
    err = errno == ENXIO ? ENOENT : errno;
    return fd;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    err = errno;
    return UniqueFd();
  }
  if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : ENOENT;
    return UniqueFd();
  }
  // The current status flags are read first so that clearing O_NONBLOCK keeps the others, such as
  // O_APPEND, which F_SETFL would otherwise reset.
  const int status = ::fcntl(fd.Get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    err = errno;
    return UniqueFd();
  }
  return fd;
}

}  // namespace zelq

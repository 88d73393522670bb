// Opening a file for reading that can never wait: a named pipe without a writer, a terminal or
// a device node must not hold up the thread that merely wanted to read a file.
//
// The file is opened with O_NONBLOCK (which makes opening a pipe return at once), checked with
// fstat and kept only when it is a regular file; the descriptor then reads normally (O_NONBLOCK
// cleared). Any thread; no state.
#pragma once

#include <filesystem>

#include "support/unique_fd.h"

namespace zelq {

// The open descriptor, or an invalid one with `*error` set: the errno of the open (ENOENT for
// a missing file), EISDIR for a folder, and ENOENT for anything else that is not a regular file
// (pipe, socket, device): to the user such a file is one that is not there.
UniqueFd OpenRegularFile(const std::filesystem::path& path, int* error);

// The same with open(2)'s `flags` (O_RDWR, O_APPEND, O_CREAT, ...; `mode` for a file made) for
// files that are written too; a pipe is refused before anything is written to it.
UniqueFd OpenRegularFile(const std::filesystem::path& path, int flags, int* error, unsigned mode = 0644);

}  // namespace zelq

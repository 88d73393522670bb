// bi.dat: the statistics records not yet confirmed uploaded, kept across runs.
// UTF-8 without byte-order mark, one record a line, each ended by one line feed.
//
// The file lives in the data folder, so records are neither scattered over whatever folders the
// program was started from nor lost where the working folder is read-only. Only complete lines
// count: a last line without its line feed (a run cut short while writing) is dropped, and a
// later append never glues a new line onto it. Records of any length are kept.
//
// Beside it, bi.dat.sent says how much of bi.dat is confirmed: "<inode> <offset>\n", the byte
// offset (a line start) up to which the server has taken the lines of the bi.dat with that inode
// number. A confirmed upload moves the offset: a few bytes written in place, whatever the store's
// size. The confirmed part is cut away only when it is at least as large as the rest (and
// kStatsStoreCompactBytes), so the bytes copied stay proportional to the bytes confirmed, and
// the store goes once everything in it is confirmed. A marker that names another inode (a crash
// between a rewrite and the marker's update) counts as nothing confirmed: lines may be sent
// again, never skipped. Where the marker cannot be written (a read-only folder, a full disk) the
// offset is kept in memory for the rest of the run.
//
// Two processes may use one store. The marker file carries two kernel locks, which end with the
// process that holds them: the store lock (shared for an append, exclusive for the marker and
// the rewrite) and the upload lock (one uploader of the stored lines at a time, so two copies
// never send the same lines). Appends are single write(2) calls in append mode, so lines of two
// writers never interleave.
//
// Threads: TryAppend never waits (for the GUI thread); everything else is for one worker thread
// at a time. Files are opened without blocking and used only when they are regular files (a FIFO
// in their place is no store).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/unique_fd.h"

namespace zelq {

inline constexpr char kStatsStoreFileName[] = "bi.dat";
inline constexpr char kStatsStoreMarkerSuffix[] = ".sent";
// One read takes at most this many bytes, the oldest lines first: a store that could not be
// uploaded for years must not fill the memory. The lines beyond stay for the next read.
inline constexpr std::uintmax_t kStatsStoreMaxBytes = 16u << 20;
// The confirmed part is cut away once it is at least this large (and at least the rest).
inline constexpr std::uintmax_t kStatsStoreCompactBytes = 1u << 20;

// The complete, non-empty lines of `bytes` in order, converted from UTF-8.
std::vector<std::u16string> ParseStatsStore(std::string_view bytes);

class StatsStore {
 public:
  enum class Appended {
    kStored,  // the line is in the file
    kBusy,    // the store is being rewritten, or ends in a torn line: hand it to Append
    kFailed,  // the file cannot take it (missing folder that cannot be made, read-only, full)
  };

  // The lines of one read, oldest first, with where each ends in the file.
  struct Part {
    std::vector<std::u16string> lines;
    std::vector<std::uint64_t> ends;  // the file offset just after each line's line feed
    bool rest_left = false;           // the file holds complete lines beyond these
    ino_t inode = 0;                  // the file the offsets belong to
    std::uint64_t start = 0;          // where the read began
    std::uint64_t end = 0;            // just after the last complete line read, empty ones too
  };

  // Does not touch the disk; `compact_bytes` as kStatsStoreCompactBytes (tests make it small).
  explicit StatsStore(std::filesystem::path file, std::uintmax_t compact_bytes = kStatsStoreCompactBytes);
  StatsStore(const StatsStore&) = delete;
  StatsStore& operator=(const StatsStore&) = delete;

  const std::filesystem::path& File() const { return m_file; }

  // Appends one record without ever waiting for a lock: line breaks inside it become spaces.
  // Creates the folder when missing. Any thread.
  Appended TryAppend(const std::u16string& line);

  // Appends the lines under the store lock (waiting for it), after cutting a torn last line.
  // All or nothing: false (and the file as it was) when they could not all be written.
  bool Append(const std::vector<std::u16string>& lines);

  // The oldest unconfirmed complete lines, at most `max_bytes` of them. A line longer than
  // `max_bytes` is no record of ours: it is confirmed away unread and the part is empty, with
  // `rest_left`. Nothing when the file is missing or cannot be read.
  Part Read(std::uintmax_t max_bytes = kStatsStoreMaxBytes);

  // The first `count` lines of `part` reached the server: they are never read again. Writes the
  // marker (kept in memory when it cannot be), rewrites or removes the file when that is due.
  // False only when the marker could not be written (the offset then holds in memory).
  bool Confirm(const Part& part, std::size_t count);

  // The upload lock of the stored lines, held while the returned object lives; empty when
  // another process holds it (that one uploads the stored lines). Where no lock can be had (no
  // marker file), it is granted: nobody else can write the store either.
  class UploadLock {
   public:
    UploadLock() = default;
    explicit operator bool() const { return m_held; }

   private:
    friend class StatsStore;
    UniqueFd m_fd;
    bool m_held = false;
  };
  UploadLock TryLockUpload();

  // Bytes written to the store's files by this object (lines, marker, rewrites): for figures.
  std::uint64_t BytesWritten() const { return m_bytes_written.load(); }

 private:
  struct Marker {
    ino_t inode = 0;
    std::uint64_t offset = 0;
  };
  std::filesystem::path MarkerFile() const;
  UniqueFd OpenMarker(bool for_writing) const;
  Marker ReadMarker(int marker_fd) const;
  bool WriteMarker(int marker_fd, Marker marker);
  // Where reading starts in the file `fd` (inode `inode`, `size` bytes): the later of the
  // marker's and memory's offsets when they name this file and fall on a line start.
  std::uint64_t ConfirmedOffset(int fd, ino_t inode, std::uint64_t size, const Marker& marker) const;
  bool CutTornTail(int fd, std::uint64_t size);
  void CompactIfDue(int marker_fd, ino_t inode, std::uint64_t confirmed);

  const std::filesystem::path m_file;
  const std::uintmax_t m_compact_bytes;
  // What this object confirmed; it counts only while the marker cannot be written, since
  // another process may since have replaced the file (and its inode number been reused).
  Marker m_memory;
  bool m_marker_failed = false;
  Marker m_failed_rewrite;  // the confirmed offset at which the last rewrite failed
  std::atomic<std::uint64_t> m_bytes_written{0};
};

// Test and tool helpers on a store file, through StatsStore.
// The unconfirmed lines, at most `max_bytes` of them, the store left as it is.
struct StatsStorePart {
  std::vector<std::u16string> lines;  // oldest first
  bool rest_left = false;
};
StatsStorePart ReadStatsStorePart(const std::filesystem::path& file, std::uintmax_t max_bytes = kStatsStoreMaxBytes);
// Takes the unconfirmed lines, at most `max_bytes` of them, out of the store.
StatsStorePart LoadStatsStorePart(const std::filesystem::path& file, std::uintmax_t max_bytes = kStatsStoreMaxBytes);
// Every unconfirmed line, taken out of the store.
std::vector<std::u16string> LoadStatsStore(const std::filesystem::path& file);
// Appends the lines, one per line. False when the file could not be written completely.
bool SaveStatsStore(const std::filesystem::path& file, const std::vector<std::u16string>& lines);

}  // namespace zelq

// Favourites: the channels a viewer starred, in the order they were starred, each with the name
// it had then (shown while the channel is away from the directory, until it comes back).
//
// File "favourites.txt" in the data folder: UTF-8, one "id<TAB>name" line per channel, written
// whole and atomically after every change, so a crash leaves the old list or the new one. A
// missing file is an empty list; lines without an id are skipped; an unreadable or oversized
// file is kept as it is (renamed "favourites.txt.bad") and the list starts empty, rather than
// being overwritten unseen by the next star. Loading is linear in the file's size (a file at
// the cap, some 60,000 lines, loads in milliseconds).
// Threads: one thread (the GUI thread). No operation throws.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zelq {

class Favourites {
 public:
  static constexpr char kFileName[] = "favourites.txt";
  static constexpr std::size_t kMaxFileBytes = 1 << 20;

  struct Entry {
    std::u16string id;
    std::u16string name;
    bool operator==(const Entry&) const = default;
  };

  // `file`: where the list lives; nothing is read until Load.
  explicit Favourites(std::filesystem::path file);

  void Load();
  const std::vector<Entry>& Entries() const { return m_entries; }
  bool Empty() const { return m_entries.empty(); }
  bool Contains(std::u16string_view id) const;
  // Stars a channel that is not a favourite (appended), unstars one that is. Returns whether it
  // is a favourite afterwards; the file is written either way (see SaveFailed). An empty id does
  // nothing and returns false.
  bool Toggle(std::u16string_view id, std::u16string_view name);
  // True when the last write failed (folder gone, disk full): the list in memory is still right
  // and the next change writes it all again.
  bool SaveFailed() const { return m_save_failed; }

 private:
  void Save();

  std::filesystem::path m_file;
  std::vector<Entry> m_entries;
  std::unordered_set<std::u16string> m_ids;  // the ids of m_entries
  bool m_save_failed = false;
};

}  // namespace zelq

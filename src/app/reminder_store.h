// ReminderStore: the programme reminders the viewer has set, kept in a file of the data folder so
// that they outlive the program. Times are seconds since 1970 on the server's clock (the clock the
// guide's start times follow); the caller says what "now" is on that clock.
//
// The file is UTF-8 text: the line "ZELQ reminders 1", then one line per reminder with its start,
// channel id, channel name and programme title separated by tabs (tabs and line breaks inside the
// texts are written as spaces). Every change is written at once and atomically (a crash leaves the
// old or the new file, never a mix). Reminders are kept in the order of their start times.
//
// Failures: a missing file is no reminder. A file that cannot be read or does not parse (another
// first line, a line without four fields, a start that is not a number, an empty channel id, more
// than kMaxFileBytes) is renamed to the same name with ".bad" added (replacing an older one) and
// the store starts empty; when even that rename fails the store leaves the file alone and keeps
// its reminders in memory only. A failed write keeps the reminders in memory. Each failure is
// said once on stderr; none throws.
//
// Threads: one thread at a time (the GUI thread uses it); no locking of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelq {

struct Reminder {
  std::int64_t start = 0;  // seconds since 1970, server clock
  std::u16string channel_id;
  std::u16string channel_name;
  std::u16string title;
  bool operator==(const Reminder&) const = default;
};

class ReminderStore {
 public:
  static constexpr char kFileName[] = "reminders.txt";
  static constexpr char kBadSuffix[] = ".bad";
  static constexpr std::size_t kMaxFileBytes = 1 << 20;

  enum class LoadResult {
    kNoFile,    // no file yet: no reminders
    kRead,      // the file's reminders (less the past ones) are held
    kSetAside,  // the file was broken or unreadable and is kept aside; no reminders
  };

  explicit ReminderStore(std::filesystem::path file);

  // Replaces what the store holds with the file's reminders, dropping those that started before
  // `now` (the program was closed at their time; they are not fired late) and repeats of a
  // channel and start; the file is written again when anything was dropped.
  LoadResult Load(std::int64_t now);
  // Adds a reminder and writes the file. False, and nothing changed, when its programme started
  // before `now`, its channel id is empty, or one for the same channel and start is held.
  bool Add(Reminder reminder, std::int64_t now);
  // Removes and returns the reminders whose start is at or before `now` (each fires once), in
  // their order; writes the file when there were any.
  std::vector<Reminder> TakeDue(std::int64_t now);

  // The earliest start held, if any.
  std::optional<std::int64_t> Earliest() const;
  const std::vector<Reminder>& Reminders() const { return m_reminders; }
  const std::filesystem::path& File() const { return m_file; }

  // The file's text for `reminders`, and the reminders of a text (nullopt when it does not parse).
  static std::string Format(const std::vector<Reminder>& reminders);
  static std::optional<std::vector<Reminder>> Parse(std::string_view text);

 private:
  void Save();
  bool Holds(const Reminder& reminder) const;
  void Insert(Reminder reminder);
  void SetAside(const char* why);

  const std::filesystem::path m_file;
  std::vector<Reminder> m_reminders;
  // The file could not be set aside: it is never overwritten.
  bool m_keep_file = false;
};

}  // namespace zelq

/*
 * Converts reminders to tab-separated text and back, and keeps the list in memory and its file in
 * step. Load fills the list through Parse, Holds and Insert; Add and TakeDue change it and then
 * call Save, which writes the whole list anew. Insert keeps the list sorted by start, which
 * TakeDue and Earliest rely on. SetAside moves an unusable file away; if that fails, m_keep_file
 * makes Save do nothing until the next Load.
 */
#include "app/reminder_store.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <system_error>

#include "platform/atomic_file.h"
#include "support/text_converter.h"

namespace zelq {
namespace {

constexpr std::string_view kHeader = "ZELQ reminders 1";

// A field of a line: separators inside a text would split it when read back.
std::string Field(std::u16string_view text) {
  std::string out = Utf16ToUtf8(text);
  // Replacing single bytes cannot damage a longer character: in UTF-8 its bytes are all 0x80 or
  // above.
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return out;
}

// Keeps empty parts, so "a\t\tb" gives "a", "" and "b", and an empty text gives one empty part.
// The parts are views into `text`, whose bytes must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// The first character must be a digit because from_chars would accept a minus sign. "12x" fails as
// parsing ends before the x, and a number beyond 64 bits fails through `ec`.
std::optional<std::int64_t> Number(std::string_view text) {
  std::int64_t value = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

ReminderStore::ReminderStore(std::filesystem::path file) : m_file(std::move(file)) {}

std::string ReminderStore::Format(const std::vector<Reminder>& reminders) {
  std::string text(kHeader);
  text += '\n';
  for (const Reminder& reminder : reminders) {
    text += std::to_string(reminder.start) + '\t' + Field(reminder.channel_id) + '\t' + Field(reminder.channel_name) +
            '\t' + Field(reminder.title) + '\n';
  }
  return text;
}

std::optional<std::vector<Reminder>> ReminderStore::Parse(std::string_view text) {
  std::vector<std::string_view> lines = Split(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();  // the last line's end
  for (std::string_view& line : lines) {
    // Format ends lines with a bare line feed; this also accepts a file saved with CR LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  if (lines.empty() || lines.front() != kHeader) return std::nullopt;
  std::vector<Reminder> reminders;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string_view> fields = Split(lines[i], '\t');
    // One bad line rejects the whole text, not just that line. An empty line in the middle counts
    // as bad, since it splits into one field.
    if (fields.size() != 4) return std::nullopt;
    const std::optional<std::int64_t> start = Number(fields[0]);
    if (!start || fields[1].empty()) return std::nullopt;
    reminders.push_back(Reminder{*start, Utf8ToUtf16(fields[1]), Utf8ToUtf16(fields[2]), Utf8ToUtf16(fields[3])});
  }
  return reminders;
}

ReminderStore::LoadResult ReminderStore::Load(std::int64_t now) {
  m_reminders.clear();
  m_keep_file = false;
  const FileReadResult read = ReadWholeFile(m_file, kMaxFileBytes);
  if (read.status == FileReadStatus::kMissing) return LoadResult::kNoFile;
  if (read.status != FileReadStatus::kOk) {
    SetAside(read.status == FileReadStatus::kTooLarge ? "too large" : "unreadable");
    return LoadResult::kSetAside;
  }
  std::optional<std::vector<Reminder>> parsed = Parse(read.bytes);
  if (!parsed) {
    SetAside("broken");
    return LoadResult::kSetAside;
  }
  bool dropped = false;
  for (Reminder& reminder : *parsed) {
    // Holds sees the reminders inserted so far, so the first of several repeats stays. With `now`
    // 100, a start of 99 is dropped and one of 100 is kept for TakeDue.
    if (reminder.start < now || Holds(reminder)) {
      dropped = true;
      continue;
    }
    Insert(std::move(reminder));
  }
  if (dropped) Save();
  return LoadResult::kRead;
}

bool ReminderStore::Add(Reminder reminder, std::int64_t now) {
  // An empty channel id must not get in: Parse would reject the whole file for it at the next
  // Load.
  if (reminder.start < now || reminder.channel_id.empty() || Holds(reminder)) return false;
  Insert(std::move(reminder));
  Save();
  return true;
}

std::vector<Reminder> ReminderStore::TakeDue(std::int64_t now) {
  // Kept in start order: the due ones are a prefix.
  const auto end = std::find_if(m_reminders.begin(), m_reminders.end(), [now](const Reminder& r) { return r.start > now; });
  // With starts 10, 20, 20, 30 and `now` 20, `end` is at 30 and three reminders are moved out.
  // Their emptied shells stay in the list until the erase below.
  std::vector<Reminder> due(std::make_move_iterator(m_reminders.begin()), std::make_move_iterator(end));
  m_reminders.erase(m_reminders.begin(), end);
  if (!due.empty()) Save();
  return due;
}

std::optional<std::int64_t> ReminderStore::Earliest() const {
  if (m_reminders.empty()) return std::nullopt;
  return m_reminders.front().start;
}

bool ReminderStore::Holds(const Reminder& reminder) const {
  return std::any_of(m_reminders.begin(), m_reminders.end(), [&](const Reminder& held) {
    return held.start == reminder.start && held.channel_id == reminder.channel_id;
  });
}

void ReminderStore::Insert(Reminder reminder) {
  // After those of the same start: reminders of one moment fire in the order they were set.
  const auto at = std::upper_bound(m_reminders.begin(), m_reminders.end(), reminder.start,
                                   [](std::int64_t start, const Reminder& held) { return start < held.start; });
  // With 10, 20, 30 held, a new 20 goes between the old 20 and 30.
  m_reminders.insert(at, std::move(reminder));
}

void ReminderStore::Save() {
  if (m_keep_file) return;
  if (!WriteFileAtomically(m_file, Format(m_reminders))) {
    std::fprintf(stderr, "ZELQ: cannot write %s; the reminders are kept until the program ends\n",
                 m_file.string().c_str());
  }
}

void ReminderStore::SetAside(const char* why) {
  std::filesystem::path aside = m_file;
  aside += kBadSuffix;
  std::error_code ec;
  // Clears the target so that the rename can succeed. An error here is not looked at: the rename
  // sets `ec` anew, and its outcome alone decides.
  std::filesystem::remove_all(aside, ec);
  std::filesystem::rename(m_file, aside, ec);
  if (ec) {
    m_keep_file = true;
    std::fprintf(stderr, "ZELQ: %s is %s and cannot be set aside (%s); it is left as it is\n", m_file.string().c_str(),
                 why, ec.message().c_str());
    return;
  }
  std::fprintf(stderr, "ZELQ: %s was %s; it is kept as %s\n", m_file.string().c_str(), why, aside.string().c_str());
}

}  // namespace zelq

/*
 * Holds the starred channels twice: a vector keeps their order and names, and a set of ids answers
 * Contains without a scan. Load fills both from the file; Toggle changes both together and then
 * has Save rewrite the whole file. Load must run before the first Toggle, or Save would replace
 * the stored list with the new entry alone.
 */
#include "app/favourites.h"

#include <algorithm>
#include <system_error>

#include "platform/atomic_file.h"
#include "support/text_converter.h"

namespace zelq {
namespace {

// Tabs and line ends would split a line of the file; ids and names never need them.
std::u16string OneLine(std::u16string_view text) {
  std::u16string line(text);
  std::replace_if(line.begin(), line.end(), [](char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r'; }, u' ');
  return line;
}

}  // namespace

Favourites::Favourites(std::filesystem::path file) : m_file(std::move(file)) {}

void Favourites::Load() {
  m_entries.clear();
  m_ids.clear();
  const FileReadResult read = ReadWholeFile(m_file, kMaxFileBytes);
  if (read.status == FileReadStatus::kMissing) return;
  if (read.status != FileReadStatus::kOk) {
    std::error_code ignored;
    std::filesystem::rename(m_file, m_file.string() + ".bad", ignored);
    return;
  }
  const std::u16string text = Utf8ToUtf16(read.bytes);
  // One more than the line ends, for a last line that has none.
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), u'\n')) + 1;
  m_entries.reserve(lines);
  m_ids.reserve(lines);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    const std::size_t tab = line.find(u'\t');
    // Without a tab, `tab` is npos and substr takes the whole line as the id; the name is then
    // empty.
    const std::u16string_view id = line.substr(0, tab);
    const std::u16string_view name = tab == std::u16string_view::npos ? std::u16string_view() : line.substr(tab + 1);
    // emplace reports false for an id already seen, so of duplicate lines the first keeps its
    // place and name.
    if (!id.empty() && m_ids.emplace(id).second) m_entries.push_back(Entry{std::u16string(id), std::u16string(name)});
    start = end + 1;
  }
}

bool Favourites::Contains(std::u16string_view id) const {
  return m_ids.count(std::u16string(id)) != 0;
}

bool Favourites::Toggle(std::u16string_view id, std::u16string_view name) {
  // Entries are stored under the cleaned id, so the search must use it too, or a second toggle
  // would add a duplicate.
  const std::u16string clean_id = OneLine(id);
  if (clean_id.empty()) return false;
  const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.id == clean_id; });
  const bool starred = it == m_entries.end();
  if (starred) {
    m_entries.push_back(Entry{clean_id, OneLine(name)});
    m_ids.insert(clean_id);
  } else {
    m_entries.erase(it);
    m_ids.erase(clean_id);
  }
  Save();
  return starred;
}

void Favourites::Save() {
  std::u16string text;
  for (const Entry& e : m_entries) text += e.id + u'\t' + e.name + u'\n';
  m_save_failed = !WriteFileAtomically(m_file, Utf16ToUtf8(text));
}

}  // namespace zelq

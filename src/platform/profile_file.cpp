#include "platform/profile_file.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/atomic_file.h"
#include "support/text_converter.h"

namespace zelq {
namespace {

constexpr char16_t kCr = u'\r';
constexpr char16_t kLf = u'\n';

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Case folding for name comparison: ASCII, Latin-1, Greek, Cyrillic and full-width Latin
// letters. Chinese names have no case.
char16_t FoldCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
  if (c < 0x80) return c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
      (c >= 0x410 && c <= 0x42F) || (c >= 0xFF21 && c <= 0xFF3A)) {
    return static_cast<char16_t>(c + 0x20);
  }
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
  return c;
}

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

bool HasAny(std::u16string_view s, std::u16string_view chars) {
  return s.find_first_of(chars) != std::u16string_view::npos;
}

// UTF-8 of files that start with its byte-order mark: bad sequences read as "?", like every
// other UTF-8 text of the program; a text holding a lone surrogate is not written (nullopt).
std::optional<std::string> EncodeUtf8(std::u16string_view text) {
  bool replaced = false;
  std::string bytes = Utf16ToUtf8(text, &replaced);
  if (replaced) return std::nullopt;
  return bytes;
}

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

}  // namespace

ProfileText::ProfileText(const ProfileCodec& codec) : m_codec(&codec) {}

ProfileText::ProfileText(std::string_view bytes, const ProfileCodec& codec) : m_codec(&codec) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    m_encoding = ProfileEncoding::kUtf16Le;
    bytes.remove_prefix(2);
    m_units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      m_units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    if (bytes.size() % 2 != 0) m_odd_byte = bytes.back();
  } else {
    // Editors on Linux may save the file as UTF-8 with a mark; without this its first section
    // name would start with the mark's bytes and never match.
    if (bytes.substr(0, kUtf8Mark.size()) == kUtf8Mark) {
      m_encoding = ProfileEncoding::kUtf8;
      bytes.remove_prefix(kUtf8Mark.size());
    }
    m_units.reserve(bytes.size());
    for (char b : bytes) m_units.push_back(static_cast<unsigned char>(b));
  }
  Parse();
}

void ProfileText::Parse() {
  m_lines.clear();
  const std::size_t size = m_units.size();
  m_lines.reserve(static_cast<std::size_t>(std::count(m_units.begin(), m_units.end(), kLf)) + 1);
  const bool code_page = m_encoding == ProfileEncoding::kCodePage;
  std::size_t pos = 0;
  while (pos < size) {
    Line line;
    line.begin = pos;
    std::size_t end = pos;
    while (end < size && m_units[end] != kCr && m_units[end] != kLf) ++end;
    line.end = end;
    line.next = end;
    if (end < size) {
      line.next = end + 1;
      if (m_units[end] == kCr && line.next < size && m_units[line.next] == kLf) ++line.next;
    }

    std::size_t p = line.begin;
    while (p < end && IsBlank(m_units[p])) ++p;
    if (p == end) {
      line.kind = LineKind::kBlank;
    } else if (m_units[p] == u'[') {
      line.kind = LineKind::kSection;
      std::size_t q = p + 1;
      while (q < end && m_units[q] != u']') {
        // The second byte of a two-byte character may be 0x5D; it does not close the name.
        if (code_page && q + 1 < end && m_units[q] < 0x100 &&
            m_codec->IsLeadByte(static_cast<unsigned char>(m_units[q]))) {
          ++q;
        }
        ++q;
      }
      line.name_begin = p + 1;
      line.name_end = q > end ? end : q;
    } else {
      line.kind = LineKind::kKey;
      // "=" (0x3D) is never part of a two-byte character of the code page.
      std::size_t eq = p;
      while (eq < end && m_units[eq] != u'=') ++eq;
      line.name_begin = p;
      line.name_end = eq;
      line.value_begin = eq < end ? eq + 1 : end;
      line.value_end = end;
    }
    // Blanks are trimmed here so every user of the ranges sees the same names and values.
    while (line.name_end > line.name_begin && IsBlank(m_units[line.name_end - 1])) --line.name_end;
    while (line.name_begin < line.name_end && IsBlank(m_units[line.name_begin])) ++line.name_begin;
    while (line.value_begin < line.value_end && IsBlank(m_units[line.value_begin])) ++line.value_begin;
    while (line.value_end > line.value_begin && IsBlank(m_units[line.value_end - 1])) --line.value_end;
    m_lines.push_back(line);
    pos = line.next;
  }
}

std::u16string ProfileText::Decode(std::size_t begin, std::size_t end) const {
  if (m_encoding == ProfileEncoding::kUtf16Le) return m_units.substr(begin, end - begin);
  std::string bytes;
  bytes.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) bytes.push_back(static_cast<char>(m_units[i]));
  return m_encoding == ProfileEncoding::kUtf8 ? Utf8ToUtf16(bytes) : m_codec->Decode(bytes);
}

bool ProfileText::NameEquals(std::size_t begin, std::size_t end, std::u16string_view name) const {
  const std::u16string_view units = std::u16string_view(m_units).substr(begin, end - begin);
  // ASCII names (nearly all) read the same in every encoding: no decoding per line searched.
  if (m_encoding == ProfileEncoding::kUtf16Le ||
      std::all_of(units.begin(), units.end(), [](char16_t c) { return c < 0x80; })) {
    return EqualsIgnoringCase(units, name);
  }
  std::u16string decoded = Decode(begin, end);
  return EqualsIgnoringCase(Trim(decoded), name);
}

std::optional<std::size_t> ProfileText::FindSection(std::u16string_view section) const {
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    const Line& line = m_lines[i];
    if (line.kind == LineKind::kSection && NameEquals(line.name_begin, line.name_end, section)) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> ProfileText::FindKey(std::size_t section_line,
                                                std::u16string_view key) const {
  for (std::size_t i = section_line + 1; i < m_lines.size(); ++i) {
    const Line& line = m_lines[i];
    if (line.kind == LineKind::kSection) break;
    if (line.kind == LineKind::kKey && NameEquals(line.name_begin, line.name_end, key)) return i;
  }
  return std::nullopt;
}

std::optional<std::u16string> ProfileText::Get(std::u16string_view section,
                                               std::u16string_view key) const {
  section = Trim(section);
  key = Trim(key);
  if (key.empty()) return std::nullopt;
  auto section_line = FindSection(section);
  if (!section_line) return std::nullopt;
  auto key_line = FindKey(*section_line, key);
  if (!key_line) return std::nullopt;
  const Line& line = m_lines[*key_line];
  std::u16string value = Decode(line.value_begin, line.value_end);
  if (value.size() >= 2 && value.front() == value.back() &&
      (value.front() == u'"' || value.front() == u'\'')) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

std::optional<std::u16string> ProfileText::ToUnits(std::u16string_view text) const {
  if (m_encoding == ProfileEncoding::kUtf16Le) return std::u16string(text);
  auto bytes = m_encoding == ProfileEncoding::kUtf8 ? EncodeUtf8(text) : m_codec->Encode(text);
  if (!bytes) return std::nullopt;
  std::u16string units;
  units.reserve(bytes->size());
  for (char b : *bytes) units.push_back(static_cast<unsigned char>(b));
  return units;
}

void ProfileText::ConvertToUtf16() {
  if (m_encoding == ProfileEncoding::kUtf16Le) return;
  m_units = Decode(0, m_units.size());
  m_encoding = ProfileEncoding::kUtf16Le;
  Parse();
}

std::u16string ProfileText::LineBreak() const {
  for (const Line& line : m_lines) {
    if (line.next > line.end) return m_units.substr(line.end, line.next - line.end);
  }
  return u"\r\n";
}

bool ProfileText::Set(std::u16string_view section, std::u16string_view key,
                      std::u16string_view value) {
  section = Trim(section);
  key = Trim(key);
  // Anything else would change the structure of the file: a line break starts a new line, "]"
  // would end the section name early and "=" would split the key.
  if (section.empty() || key.empty() || HasAny(section, u"\r\n]") || HasAny(key, u"\r\n=") ||
      HasAny(value, u"\r\n") || key.front() == u'[') {
    return false;
  }
  // A name or value the code page cannot hold would come back as a different text; the whole
  // file moves to UTF-16LE instead, which keeps every line's text.
  auto section_units = ToUnits(section);
  auto key_units = ToUnits(key);
  // Reads drop blanks around a value and one pair of enclosing quotes; quoting such a value
  // brings it back unchanged.
  std::u16string stored(value);
  if (!stored.empty() && (IsBlank(stored.front()) || IsBlank(stored.back()) ||
                          (stored.size() >= 2 && stored.front() == stored.back() &&
                           (stored.front() == u'"' || stored.front() == u'\'')))) {
    const char16_t quote = stored.front() == u'"' ? u'"' : stored.front() == u'\'' ? u'\'' : u'"';
    stored = quote + stored + quote;
  }
  auto value_units = ToUnits(stored);
  if (!section_units || !key_units || !value_units) {
    ConvertToUtf16();
    section_units = ToUnits(section);
    key_units = ToUnits(key);
    value_units = ToUnits(stored);
  }
  const std::u16string line_break = LineBreak();

  auto section_line = FindSection(section);
  if (!section_line) {
    std::u16string added;
    if (!m_units.empty() && m_units.back() != kLf && m_units.back() != kCr) added += line_break;
    added += u"[" + *section_units + u"]" + line_break + *key_units + u"=" + *value_units + line_break;
    m_units += added;
    Parse();
    return true;
  }

  if (auto key_line = FindKey(*section_line, key)) {
    // Keep the line's indentation and the key's own spelling; only the value changes.
    const Line& line = m_lines[*key_line];
    std::u16string replaced = m_units.substr(line.begin, line.name_end - line.begin) + u"=" + *value_units;
    m_units.replace(line.begin, line.end - line.begin, replaced);
    Parse();
    return true;
  }

  // After the last non-blank line of the section, so blank lines before the next section stay
  // where they are.
  std::size_t last = *section_line;
  for (std::size_t i = last + 1; i < m_lines.size() && m_lines[i].kind != LineKind::kSection; ++i) {
    if (m_lines[i].kind != LineKind::kBlank) last = i;
  }
  const Line& anchor = m_lines[last];
  std::u16string inserted;
  if (anchor.next == anchor.end) {
    inserted = line_break + *key_units + u"=" + *value_units + line_break;  // ended without a break
  } else {
    // The anchor's own break: in a file of mixed breaks another one could join with the next
    // line's (CR + LF) and swallow a line.
    const std::u16string own = m_units.substr(anchor.end, anchor.next - anchor.end);
    inserted = *key_units + u"=" + *value_units + own;
  }
  m_units.insert(anchor.next, inserted);
  Parse();
  return true;
}

std::string ProfileText::ToBytes() const {
  std::string bytes;
  if (m_encoding == ProfileEncoding::kUtf16Le) {
    bytes.reserve(2 + m_units.size() * 2 + 1);
    bytes.push_back(static_cast<char>(0xFF));
    bytes.push_back(static_cast<char>(0xFE));
    for (char16_t u : m_units) {
      bytes.push_back(static_cast<char>(u & 0xFF));
      bytes.push_back(static_cast<char>(u >> 8));
    }
    if (m_odd_byte) bytes.push_back(*m_odd_byte);
  } else {
    bytes.reserve(m_units.size() + kUtf8Mark.size());
    if (m_encoding == ProfileEncoding::kUtf8) bytes += kUtf8Mark;
    for (char16_t u : m_units) bytes.push_back(static_cast<char>(u));
  }
  return bytes;
}

std::u16string ReadProfileString(const std::filesystem::path& path, std::u16string_view section,
                                 std::u16string_view key, std::u16string_view default_value,
                                 const ProfileCodec& codec) {
  FileReadResult file = ReadWholeFile(path, kMaxProfileFileBytes);
  if (file.status != FileReadStatus::kOk) return std::u16string(default_value);
  ProfileText text(file.bytes, codec);
  auto value = text.Get(section, key);
  return value ? *value : std::u16string(default_value);
}

ProfileFileCache::ProfileFileCache(std::filesystem::path path, const ProfileCodec& codec, std::size_t max_bytes)
    : m_path(std::move(path)), m_codec(&codec), m_max_bytes(std::min(max_bytes, kMaxProfileFileBytes)) {}

ProfileFileCache::Identity ProfileFileCache::CurrentIdentity() const {
  struct stat st {};
  Identity identity;
  if (::stat(m_path.c_str(), &st) != 0) return identity;
  identity.exists = true;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.size = static_cast<unsigned long long>(st.st_size);
  identity.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return identity;
}

void ProfileFileCache::Invalidate() {
  m_identity.reset();
  m_text.reset();
  m_values.clear();
}

std::optional<std::u16string> ProfileFileCache::Get(std::u16string_view section, std::u16string_view key) {
  // Taken before the read: a change during the read shows at the next Get and reads again.
  const Identity now = CurrentIdentity();
  if (m_identity != now) {
    Invalidate();
    m_identity = now;
    if (now.exists) {
      FileReadResult file = ReadWholeFile(m_path, m_max_bytes);
      if (file.status == FileReadStatus::kOk) m_text.emplace(file.bytes, *m_codec);
    }
  }
  if (!m_text) return std::nullopt;
  std::u16string name(section);
  name += u'\n';
  name += key;
  auto found = m_values.find(name);
  if (found == m_values.end()) found = m_values.emplace(std::move(name), m_text->Get(section, key)).first;
  return found->second;
}

bool WriteProfileString(const std::filesystem::path& path, std::u16string_view section,
                        std::u16string_view key, std::u16string_view value,
                        const ProfileCodec& codec) {
  FileReadResult file = ReadWholeFile(path, kMaxProfileFileBytes);
  // Only a missing file starts empty: a file we cannot read must not be replaced by one line.
  if (file.status != FileReadStatus::kOk && file.status != FileReadStatus::kMissing) return false;
  ProfileText text(file.bytes, codec);
  if (!text.Set(section, key, value)) return false;
  return WriteFileAtomically(path, text.ToBytes());
}

}  // namespace zelq

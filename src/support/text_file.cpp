/*
 * Turns the bytes of a text file into UTF-16 and builds a report of what happened on the way.
 * LoadFileText opens and reads the file, then hands the bytes to DecodeTextBytes, which picks the
 * encoding from a byte order mark, else from a declaration found by FindDeclaredEncoding, else
 * from a leading "<" or a UTF-8 validity check. Marked UTF-16 is decoded here, while other input
 * goes through TextConverter; both paths drop zero units or bytes. The caller's text, report and
 * flags are shared along the path: text and report start afresh, while mark bits are added to
 * flags.
 */
#include "support/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "support/charset_table.h"
#include "support/text_converter.h"
#include "support/regular_file.h"
#include "support/unique_fd.h"
#include "support/xml_reader.h"
#include "support/xml_tokenizer.h"

namespace zelq {
namespace {

// LoadFileText clears these bits on both of its return paths, so no mode bit outlives the call,
// even one the caller had set before.
constexpr uint32_t kModeBits =
    XmlReader::kFlagFileRead | XmlReader::kFlagFileWrite | XmlReader::kFlagFileAppend;
// Counted in UTF-16 code units, after the message has been cut to its first line.
constexpr std::size_t kMaxErrorMessage = 100;

// The unit is the number of bytes per code unit: 2 selects the decoding loop in DecodeTextBytes, 1
// sends the body through TextConverter under the given name.
struct ByteOrderMark {
  std::string_view bytes;
  const char16_t* name;
  uint32_t flag;
  int unit;
};

// No mark is a prefix of another, so at most one can match and their order has no effect.
constexpr ByteOrderMark kMarks[] = {
    {"\xEF\xBB\xBF", u"UTF-8", XmlReader::kFlagUtf8Bom, 1},
    {"\xFF\xFE", u"UTF-16LE", XmlReader::kFlagUtf16LeBom, 2},
    {"\xFE\xFF", u"UTF-16BE", XmlReader::kFlagUtf16BeBom, 2},
};

// Only A to Z change, so markup names compare the same whatever the locale; other letters must
// match exactly.
char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool IsSpace(char16_t c) { return xml_detail::IsXmlWhitespace(c); }

// A view into the tag text, valid only as long as that text. The quoted mark keeps a value such as
// ">" in quotes from being taken for the end of the tag.
struct Token {
  std::u16string_view text;
  bool quoted = false;
  bool Is(char16_t c) const { return !quoted && text.size() == 1 && text[0] == c; }
};

// One token of a start tag: a quoted string, or a run up to a terminator (after "=": whitespace
// and ">"; elsewhere also "/", "=" and "?"). A run that would be empty takes one code unit.
bool NextTagToken(std::u16string_view s, std::size_t& i, bool after_equals, Token& token) {
  while (i < s.size() && IsSpace(s[i])) ++i;
  if (i >= s.size()) return false;
  const char16_t c = s[i];
  if (c == u'"' || c == u'\'') {
    std::size_t close = s.find(c, i + 1);
    // An unclosed quote takes the rest of the text as its value; the min below then keeps i from
    // passing the end.
    if (close == std::u16string_view::npos) close = s.size();
    token = {s.substr(i + 1, close - i - 1), true};
    i = std::min(close + 1, s.size());
    return true;
  }
  // After "=" a slash belongs to the value, so the unquoted value text/html stays one token;
  // elsewhere it would be split into three.
  auto terminates = [after_equals](char16_t d) {
    if (IsSpace(d) || d == u'>') return true;
    return !after_equals && (d == u'/' || d == u'=' || d == u'?');
  };
  std::size_t j = i;
  while (j < s.size() && !terminates(s[j])) ++j;
  // A terminator standing first becomes a token of its own, which also guarantees that i advances
  // and the caller's loop ends.
  if (j == i) j = i + 1;
  token = {s.substr(i, j - i), false};
  i = j;
  return true;
}

// The raw value of attribute `name` (ASCII case ignored) in the tag text `s`, which starts right
// after "<" (or "<?"); a bare attribute gives its own name. Empty when absent.
std::u16string TagAttribute(std::u16string_view s, std::u16string_view name) {
  std::size_t i = 0;
  bool name_skipped = false;
  bool after_equals = false;  // the last token was "="
  enum class Match { kNone, kName, kEquals } match = Match::kNone;
  std::u16string_view matched;
  Token token;
  // The lexer must know when a value is due, whether for the wanted attribute or another one,
  // because the terminators differ there.
  while (NextTagToken(s, i, after_equals || match == Match::kEquals, token)) {
    // The first unquoted token is the name of the tag itself and must not be matched as an
    // attribute.
    if (!name_skipped) {
      if (!token.quoted) name_skipped = true;
      continue;
    }
    // Right after "=" a "/" or "?" token is a value, not the end of the tag; ">" unquoted ends it
    // in either place.
    const bool ends = token.Is(u'>') || (!after_equals && match != Match::kEquals &&
                                          (token.Is(u'/') || token.Is(u'?')));
    if (match == Match::kName) {
      if (token.Is(u'=')) {
        match = Match::kEquals;
        continue;
      }
      return std::u16string(matched);
    }
    if (match == Match::kEquals) return ends ? std::u16string() : std::u16string(token.text);
    if (ends) break;
    // Skipping the value here keeps it from being matched as a name: in a x=encoding encoding="b"
    // the first "encoding" is passed over and the result is b.
    if (after_equals) {
      after_equals = false;  // the value of some other attribute
      continue;
    }
    if (token.Is(u'=')) {
      after_equals = true;
      continue;
    }
    if (!token.quoted && EqualsIgnoreCase(token.text, name)) {
      match = Match::kName;
      matched = token.text;
    }
  }
  // The text may end right after the wanted name, which then counts as a bare attribute.
  return match == Match::kName ? std::u16string(matched) : std::u16string();
}

// "text/html; charset=big5" -> "big5": the token after "charset" and "=", with the terminators
// of tag names splitting the value.
std::u16string CharsetFromContent(std::u16string_view content) {
  auto is_terminator = [](char16_t c) {
    return c == u'!' || c == u'"' || c == u'\'' || c == u'/' || c == u';' || c == u'<' ||
           c == u'=' || c == u'>' || c == u'?' || c == u'\\';
  };
  std::vector<std::u16string_view> tokens;
  std::size_t i = 0;
  while (i < content.size()) {
    if (IsSpace(content[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    if (is_terminator(content[i])) {
      j = i + 1;
    } else {
      while (j < content.size() && !IsSpace(content[j]) && !is_terminator(content[j])) ++j;
    }
    tokens.push_back(content.substr(i, j - i));
    i = j;
  }
  // The example gives seven tokens: text, /, html, ;, charset, =, big5. The match is at k = 4 and
  // token 6 is returned. The bound k + 2 leaves out a "charset=" with nothing after it.
  for (std::size_t k = 0; k + 2 < tokens.size(); ++k) {
    if (EqualsIgnoreCase(tokens[k], u"charset") && tokens[k + 1] == u"=") {
      return std::u16string(tokens[k + 2]);
    }
  }
  return {};
}

std::u16string ErrorMessage(int err) {
  char buffer[256];
  // GNU strerror_r: thread-safe, returns the message (maybe not in `buffer`).
  const char* message = strerror_r(err, buffer, sizeof(buffer));
  std::u16string text = Utf8ToUtf16(message != nullptr ? message : "");
  std::size_t cut = text.find_first_of(u"\r\n");
  if (cut != std::u16string::npos) text.resize(cut);
  if (text.size() > kMaxErrorMessage) text.resize(kMaxErrorMessage);
  return text;
}

// Appends to the report without clearing it, so a close error can follow the entries of a
// successful read.
void AddFileError(std::u16string& report, int err) {
  XmlReader::AddReportEntry(report, u"file_error", {{u"msg", ErrorMessage(err)}, {u"n", err}});
}

// A whole file's bytes. Not a std::string, which would clear the buffer before the read fills it.
struct FileBytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  std::string_view View() const { return {data.get(), size}; }
};

// 0 and the whole content, or the errno of the failure.
int ReadAll(int fd, FileBytes& bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return ENOENT;
  // The size is checked before it is used for the allocation, so an oversized file costs no
  // memory.
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxTextFileBytes) return EFBIG;
  const auto capacity = static_cast<std::size_t>(st.st_size);
  bytes.data = std::make_unique_for_overwrite<char[]>(capacity);
  std::size_t got = 0;
  // One read may return fewer bytes than asked for, so reading goes on until the size from fstat
  // is reached. Bytes appended to the file after that are not read.
  while (got < capacity) {
    ssize_t n = ::read(fd, bytes.data.get() + got, capacity - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because releasing the buffer could change errno.
      const int err = errno;
      bytes = {};
      return err;
    }
    if (n == 0) break;  // the file shrank since we asked for its size
    got += static_cast<std::size_t>(n);
  }
  bytes.size = got;
  return 0;
}

}  // namespace

// Walks the markup nodes until an XML declaration or a Content-Type meta tag decides. The result
// is empty when the scan ends or fails, the first start tag is not html, or the head closes first.
std::u16string FindDeclaredEncoding(std::u16string_view sample) {
  const char16_t* s = sample.data();
  // The scanner works with 32-bit offsets, so a longer sample is cut to what they can hold.
  const int32_t end = static_cast<int32_t>(std::min<std::size_t>(sample.size(), INT32_MAX));
  bool seen_start_tag = false;
  int32_t pos = 0;
  XmlNode node;
  for (;;) {
    const int32_t next = NextXmlNode(s, end, pos, node);
    const std::u16string_view whole(s + node.start, static_cast<std::size_t>(node.length));
    switch (node.kind) {
      case XmlNodeKind::kEnd:
      case XmlNodeKind::kError:
        return {};
      case XmlNodeKind::kProcessingInstruction: {
        // Only a declaration at the very start counts; the break leaves the switch and the scan
        // goes on.
        if (node.start != 0) break;
        // "<?name ...?>": the name runs to whitespace, "?" or ">".
        std::u16string_view body = whole.substr(2);
        std::size_t n = 0;
        while (n < body.size() && !IsSpace(body[n]) && body[n] != u'?' && body[n] != u'>') ++n;
        // An XML declaration settles the search even without an encoding attribute; meta tags are
        // then not looked at.
        if (EqualsIgnoreCase(body.substr(0, n), u"xml")) return TagAttribute(body, u"encoding");
        break;
      }
      case XmlNodeKind::kStartTag: {
        std::u16string_view name(s + node.name_start, static_cast<std::size_t>(node.name_length));
        if (!seen_start_tag) {
          seen_start_tag = true;
          if (!EqualsIgnoreCase(name, u"html")) return {};
          break;
        }
        if (!EqualsIgnoreCase(name, u"meta")) break;
        std::u16string_view body = whole.substr(1);
        // Entities are decoded before comparing, since attribute values are returned raw.
        std::u16string equiv = XmlReader::DecodeEntities(TagAttribute(body, u"http-equiv"), 0);
        if (!EqualsIgnoreCase(equiv, u"Content-Type")) break;
        // The first Content-Type meta tag is final, even if it names no charset.
        return CharsetFromContent(XmlReader::DecodeEntities(TagAttribute(body, u"content"), 0));
      }
      case XmlNodeKind::kEndTag: {
        std::u16string_view name(s + node.name_start, static_cast<std::size_t>(node.name_length));
        if (EqualsIgnoreCase(name, u"head")) return {};
        break;
      }
      default:
        break;
    }
    pos = next;
  }
}

void DecodeTextBytes(std::string_view bytes, std::u16string& text, std::u16string& report,
                     uint32_t& flags) {
  text.clear();
  report.clear();
  // Empty input still gets a read entry, and returning here lets the code below look at bytes[0].
  if (bytes.empty()) {
    XmlReader::AddReportEntry(report, u"read", {{u"encoding", u""}, {u"length", 0}});
    return;
  }

  std::u16string encoding;
  int unit = 1;
  uint32_t mark_flag = 0;
  std::size_t skip = 0;
  for (const ByteOrderMark& mark : kMarks) {
    if (bytes.substr(0, mark.bytes.size()) == mark.bytes) {
      mark_flag = mark.flag;
      encoding = mark.name;
      unit = mark.unit;
      skip = mark.bytes.size();
      XmlReader::AddReportEntry(report, u"bom");
      break;
    }
  }
  if (mark_flag == 0) {
    // Read as UTF-8, ASCII markup comes out unchanged, and bad bytes or a character cut at the end
    // of the sample merely become "?".
    encoding = FindDeclaredEncoding(Utf8ToUtf16(bytes.substr(0, kEncodingSampleBytes)));
    // Markup without a declaration counts as UTF-8. Other text keeps an empty name, which triggers
    // the validity check further down.
    if (encoding.empty() && bytes[0] == '<') encoding = u"UTF-8";
  }
  flags |= mark_flag;
  const std::string_view body = bytes.substr(skip);

  if (unit == 2) {
    // An odd last byte is dropped: a body of 5 bytes gives 2 units.
    const std::size_t units = body.size() / 2;
    XmlReader::AddReportEntry(report, u"read",
                              {{u"encoding", encoding}, {u"length", static_cast<int64_t>(units)}});
    text.reserve(units + units / 100);
    text.resize(units);
    char16_t* out = text.data();
    const bool big_endian = mark_flag == XmlReader::kFlagUtf16BeBom;
    const auto* in = reinterpret_cast<const uint8_t*>(body.data());
    std::size_t kept = 0;
    for (std::size_t k = 0; k < units; ++k) {
      const uint8_t b0 = in[2 * k];
      const uint8_t b1 = in[2 * k + 1];
      // The bytes 20 AC give 0x20AC in big-endian order and 0xAC20 in little-endian order.
      const auto u = static_cast<char16_t>(big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0));
      out[kept] = u;
      // Units A, 0, B are written at indexes 0, 1 and 1, leaving AB with kept = 2. As kept never
      // exceeds k, the writes stay within the buffer.
      kept += u != 0;  // a zero unit is overwritten by the next one
    }
    text.resize(kept);
    const std::size_t nulls = units - kept;
    if (nulls != 0) {
      XmlReader::AddReportEntry(report, u"nulls_removed", {{u"count", static_cast<int64_t>(nulls)}});
    }
    if (big_endian) XmlReader::AddReportEntry(report, u"endian_swap");
    return;
  }

  XmlReader::AddReportEntry(report, u"read",
                            {{u"encoding", encoding}, {u"length", static_cast<int64_t>(body.size())}});
  // Zero bytes are rare: the body is used as it is unless it holds one.
  std::string without_nulls;
  std::string_view kept = body;
  if (const void* zero = std::memchr(body.data(), 0, body.size()); zero != nullptr) {
    without_nulls.reserve(body.size());
    const char* from = body.data();
    const char* const end = body.data() + body.size();
    // The search resumes from the byte after the last zero, so from must be advanced in the body
    // before the next memchr.
    for (const char* at = static_cast<const char*>(zero); at != nullptr;
         at = static_cast<const char*>(std::memchr(from, 0, static_cast<std::size_t>(end - from)))) {
      without_nulls.append(from, at);
      from = at + 1;
    }
    without_nulls.append(from, end);
    // This view points into without_nulls, which must stay alive and unchanged until the
    // conversion below is done.
    kept = without_nulls;
    XmlReader::AddReportEntry(report, u"nulls_removed",
                              {{u"count", static_cast<int64_t>(body.size() - kept.size())}});
  }
  if (encoding.empty()) {
    // Checked on the bytes without zeros, the same ones that get converted. If they are not valid
    // UTF-8 the name stays empty, both in the report and for the code page lookup.
    if (IsValidUtf8(kept)) {
      encoding = u"UTF-8";
      // The read entry was written with an empty encoding, so it is corrected in place.
      XmlReader::UpdateReportEntry(report, u"read", u"encoding", encoding);
    }
    XmlReader::AddReportEntry(report, u"utf8_detection");
  }
  // The length reported next counts UTF-16 units, while the read entry above counts bytes,
  // including the zeros removed.
  text = TextConverter::ToUtf16(kept, CharsetToCodePage(std::u16string_view(encoding)));
  XmlReader::AddReportEntry(report, u"converted_to",
                            {{u"encoding", u"UTF-16"}, {u"length", static_cast<int64_t>(text.size())}});
}

bool LoadFileText(const std::string& path, std::u16string& text, std::u16string& report,
                  uint32_t& flags) {
  text.clear();
  report.clear();
  // Opening a named pipe must not wait for a writer; pipes and devices read as missing files.
  int open_error = 0;
  UniqueFd file = OpenRegularFile(path, &open_error);
  if (!file.Valid()) {
    AddFileError(report, open_error);
    flags &= ~kModeBits;
    return false;
  }
  flags |= XmlReader::kFlagFileRead;
  FileBytes bytes;
  const int read_error = ReadAll(file.Get(), bytes);
  bool ok = read_error == 0;
  if (ok) {
    // This call clears the report, so entries of this function that must survive have to be added
    // after it.
    DecodeTextBytes(bytes.View(), text, report, flags);
  } else {
    AddFileError(report, read_error);
  }
  // A failed close is reported but does not change the result: the text has already been read in
  // full.
  if (const int close_error = file.Close(); close_error != 0) AddFileError(report, close_error);
  flags &= ~kModeBits;
  return ok;
}

}  // namespace zelq

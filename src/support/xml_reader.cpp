/*
 * Turns a text into a flat table of element records linked by 32-bit indices, then reads names,
 * attributes and data straight from the text at the recorded offsets. Record 0 stands for the
 * document, so 0 in a link or cursor field also means "none". ParseText stores the text and Index
 * drives the Indexer over it: start tags append records, end tags fix lengths, and broken nesting
 * is repaired, marked on the records and noted in the report. The Seek, Enter and Leave calls then
 * move a cursor of parent, current and child over those records, and the Read calls decode what it
 * points at. Since records hold offsets and not copies, the text must stay unchanged for as long
 * as its index is used.
 */
#include "support/xml_reader.h"

#include <algorithm>
#include <limits>
#include <string>

#include "support/html_entities.h"
#include "support/xml_tokenizer.h"

namespace zelq {
namespace {

using xml_detail::FindUnit;
using xml_detail::IsXmlWhitespace;

// The all-ones value of each field doubles as a marker: a start tag of 4194303 or more units, or
// an end tag of 1023 or more, has its true length in m_long_tags.
constexpr int32_t kStartTagField = 0x3FFFFF;  // low 22 bits of ElementRecord::tag_lengths
constexpr int32_t kEndTagField = 0x3FF;       // high 10 bits
// Offsets are signed 32-bit, so a longer text cannot be indexed.
constexpr size_t kMaxTextLength = static_cast<size_t>(std::numeric_limits<int32_t>::max()) - 1;
// Indices are signed 32-bit as well.
constexpr int64_t kMaxRecords = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;

// Record() hands out a reference, so an index out of range needs an object that outlives the call.
const ElementRecord kNoRecord{0, 0, 0, 0, 0, 0, 0, 0};

// Folds A to Z alone; letters outside ASCII compare as they are, even with folding on.
inline char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Folding maps one unit to one unit, so names of different length can never be equal.
bool EqualFolded(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// Agrees with EqualFolded: two names give the same folded key exactly when EqualFolded accepts
// them. The Indexer's name table relies on that.
std::u16string Folded(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) c = FoldAscii(c);
  return out;
}

// std::to_string yields ASCII digits and a minus sign here, so widening char by char is exact.
std::u16string DecimalText(int64_t value) {
  std::string narrow = std::to_string(value);
  return std::u16string(narrow.begin(), narrow.end());
}

// Code units that end a tag name as the searches read it.
inline bool EndsSearchName(char16_t c) {
  // Units such as ":" , "-" and "." are not in the set, so a prefixed name stays whole, while
  // "<a/>" still reads as "a".
  switch (c) {
    case 9: case 10: case 13: case 32:
    case u'!': case u'"': case u'\'': case u'/': case u';':
    case u'<': case u'=': case u'>': case u'?': case u'\\':
      return true;
    default:
      return false;
  }
}

// Expects a value of at most 0x10FFFF. Above the basic plane it writes a surrogate pair: 0x1F600
// less 0x10000 is 0xF600, whose upper bits give 0xD83D and lower ten bits 0xDE00.
void AppendCodePoint(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// Value of a reference name (already lower-cased, without "&" and ";"); 0 when it is none.
char32_t ReferenceValue(std::u16string_view name) {
  // An empty name comes from "&;", which thereby stays as written.
  if (name.empty()) return 0;
  if (name[0] != u'#') return LookupHtmlEntity(name);
  uint32_t value = 0;
  // Testing the small "x" is enough because the caller has folded the name. "#x" without digits
  // leaves the value at 0, hence no reference.
  if (name.size() >= 2 && name[1] == u'x') {
    // Reading stops at the first unit that is no hex digit and keeps what came before, so "#x41g"
    // gives 0x41.
    for (size_t i = 2; i < name.size(); ++i) {
      char16_t c = name[i];
      uint32_t digit;
      if (c >= u'0' && c <= u'9') digit = c - u'0';
      else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
      else break;
      value = value * 16 + digit;  // at most 7 digits fit the name, so no overflow
    }
  } else {
    // The caller's nine-unit buffer leaves room for eight digits after "#", at most 99999999,
    // which fits 32 bits.
    for (size_t i = 1; i < name.size() && name[i] >= u'0' && name[i] <= u'9'; ++i) {
      value = value * 10 + (name[i] - u'0');
    }
  }
  // Values that no UTF-16 text can hold stay as written.
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  // "&#0;" ends here with 0 as well, so it too is left as written and no zero unit enters the
  // result.
  return value;
}

// "#" is accepted in first place only; IsReferencePart rejects it, so "&a#b;" is not taken for a
// reference.
bool IsReferenceStart(char16_t c) {
  return c == u'#' || c == u':' || c == u'_' || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c > 127;
}

// Adds digits, "-" and "." to the start set and drops "#". Units above 127 pass unchecked,
// surrogate halves included.
bool IsReferencePart(char16_t c) {
  return c == u'-' || c == u'.' || c == u':' || c == u'_' || (c >= u'0' && c <= u'9') ||
         (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c > 127;
}

// Whether text[amp] ("&") starts a well-formed reference up to its ";".
bool StartsReference(std::u16string_view text, size_t amp) {
  // Judges the shape alone: "&foo;" counts although no entity table is asked, "& b;" fails at the
  // space, and a text that ends before ";" fails too. Unlike DecodeEntities it sets no limit on
  // the length of the name.
  size_t i = amp + 1;
  if (i >= text.size() || !IsReferenceStart(text[i])) return false;
  for (++i; i < text.size(); ++i) {
    if (text[i] == u';') return true;
    if (!IsReferencePart(text[i])) return false;
  }
  return false;
}

// kNone shares the fallback "tag" but does not get here from SyntaxError, which tests for it
// first.
std::u16string_view UnterminatedType(XmlUnterminated kind) {
  switch (kind) {
    case XmlUnterminated::kStartTag: return u"start_tag";
    case XmlUnterminated::kEndTag: return u"end_tag";
    case XmlUnterminated::kCData: return u"cdata_section";
    case XmlUnterminated::kProcessingInstruction: return u"processing_instruction";
    case XmlUnterminated::kComment: return u"comment";
    case XmlUnterminated::kDocType: return u"document_type";
    case XmlUnterminated::kTag:
    case XmlUnterminated::kNone: break;
  }
  return u"tag";
}

// The empty result for kNone must not reach AddReportEntry, since the entry would have no name;
// SyntaxError checks before it asks.
std::u16string_view SyntaxEntry(XmlSyntaxError error) {
  switch (error) {
    case XmlSyntaxError::kFirstTag: return u"first_tag_syntax";
    case XmlSyntaxError::kExclamation: return u"exclamation_tag_syntax";
    case XmlSyntaxError::kComment: return u"comment_tag_syntax";
    case XmlSyntaxError::kCData: return u"cdata_section_syntax";
    case XmlSyntaxError::kDocType: return u"doctype_tag_syntax";
    case XmlSyntaxError::kNone: break;
  }
  return {};
}

}  // namespace

// Numbers become text at once, so AddReportEntry has a single kind of value to write.
XmlReportAttribute::XmlReportAttribute(std::u16string_view attribute_name, int64_t number)
    : name(attribute_name), value(DecimalText(number)) {}

// The single indexing pass. Keeps the stack of open elements; the lookup of an end tag's match
// below the innermost element goes through a name table that is only built once a document
// first needs it, so well-formed input never pays for it and broken input stays linear.
class XmlReader::Indexer {
 public:
  // Caches the text pointer and length, so the reader's text must not change while the indexer
  // lives. ParseText refuses texts whose size would not fit the signed 32-bit end.
  explicit Indexer(XmlReader& reader)
      : m_reader(reader),
        m_text(reader.m_text.data()),
        m_end(static_cast<int32_t>(reader.m_text.size())),
        m_fold((reader.m_flags & kFlagFoldCase) != 0) {
    // The vector's size serves as capacity and m_depth counts the slots in use. It must not start
    // at zero, because doubling zero would never make room.
    m_stack.resize(7);  // doubles when full
  }

  // Flattened: the tokeniser and the tag handlers inline into one loop, so nodes stay in registers.
  [[gnu::flatten]] void Run() {
    // Each round passes over text up to the next "<", tries the cheap end-tag match, and only then
    // calls the tokeniser. At the end of the text the first two steps decline, and the tokeniser's
    // kEnd finishes the run.
    XmlNode node;
    int32_t pos = 0;
    for (;;) {
      if (pos < m_end && m_text[pos] != u'<') {
        // Text and whitespace only matter to element reads; the index just passes over them.
        pos = xml_detail::FindUnit(m_text, pos, m_end, u'<');
        continue;
      }
      if (MatchesInnermostEndTag(pos, node)) {
        // CloseMatched needs no more than the start and length of the node, both of which the
        // quick match has filled in.
        CloseMatched(static_cast<int32_t>(m_depth) - 1, node);
        pos = node.start + node.length;
        continue;
      }
      int32_t next = NextXmlNode(m_text, m_end, pos, node);
      switch (node.kind) {
        case XmlNodeKind::kEnd:
          // Whatever is still open lacks its end tag; keeping 0 positions closes the whole stack
          // and hangs the leftover children on the document.
          CloseUnended(0, m_end);
          return;
        case XmlNodeKind::kStartTag:
          // Bounds from registers: reading them back from the node costs a store-forwarding stall.
          StartTag(pos, next - pos, node.name_length, node.empty_element);
          break;
        case XmlNodeKind::kEndTag:
          EndTag(node);
          break;
        case XmlNodeKind::kError:
          SyntaxError(node);
          break;
        default:
          break;  // comments, CDATA, declarations stay reachable through the offsets
      }
      pos = next;
    }
  }

 private:
  // One start tag waiting for its end tag. The name is kept as a range of the text, so opening an
  // element copies no string.
  struct Open {
    int32_t index;
    int32_t name_start;
    int32_t name_length;
    std::vector<int32_t>* by_name;  // this name's stack positions, once the name table exists
  };

  // Spares building attributes for an entry that AddReportEntry would drop. Marks on the records
  // are set whether or not the report is full.
  bool ReportFull() const { return m_reader.m_report.size() >= kReportLimit; }

  std::u16string_view Name(int32_t start, int32_t length) const {
    return std::u16string_view(m_text + start, static_cast<size_t>(length));
  }

  // Must fold under the same condition as the direct comparison in FindOpen, or the table and the
  // top of the stack would disagree about a name.
  std::u16string Key(std::u16string_view name) const { return m_fold ? Folded(name) : std::u16string(name); }

  // Record 0 carries the verdict IsWellFormed reads, and the innermost open element shows where
  // the trouble lies. With nothing open, m_innermost is 0 and both marks land on the document.
  void MarkError() {
    m_reader.Rec(0).level_flags |= kRecordNotWellFormed;
    m_reader.Rec(m_innermost).level_flags |= kRecordHasError;
  }

  void StartTag(int32_t start, int32_t length, int32_t name_length, bool empty_element) {
    XmlReader& r = m_reader;
    // Growing has to come before any record reference is taken, because GrowRecords may move the
    // last block. The "+ 1" matters for tiny tables: with one record in use, three halves rounds
    // down to 1 and would not grow.
    if (r.m_next_free >= r.m_capacity) {
      r.GrowRecords(std::max<int64_t>(static_cast<int64_t>(r.m_next_free) * 3 / 2, r.m_next_free + 1));
    }
    int32_t index = r.m_next_free++;
    ElementRecord& e = r.Rec(index);
    ElementRecord& parent = r.Rec(m_innermost);
    e.start = start;
    // Until an end tag is matched the element spans just its start tag. Empty and unended elements
    // stay that way, which is how ReadDataOf knows them.
    e.length = length;
    r.SetTagLengths(index, length, 0);
    // The depth is capped so that very deep nesting cannot spill into the flag bits of the same
    // field.
    e.level_flags = static_cast<int32_t>(std::min<size_t>(m_depth, kLevelMask));
    e.parent = m_innermost;
    e.first_child = 0;
    e.next_sibling = 0;
    // The first child's previous_sibling points at the last child, so appending needs no walk
    // along the list. With children 2 and then 5: 2 first points back at itself; adding 5 sets 2's
    // next to 5, 5's previous to 2, and 2's previous to 5.
    if (parent.first_child == 0) {
      parent.first_child = index;
      e.level_flags |= kRecordFirstChild;
      e.previous_sibling = index;
    } else {
      ElementRecord& first = r.Rec(parent.first_child);
      int32_t last = first.previous_sibling;
      r.Rec(last).next_sibling = index;
      e.previous_sibling = last;
      first.previous_sibling = index;
    }
    // An empty element can have neither children nor an end tag, so it never goes on the stack and
    // m_innermost stays put.
    if (empty_element) return;
    // Fields are written in place: building an Open and copying it in costs a store-forwarding
    // stall on every start tag.
    if (m_depth == m_stack.size()) m_stack.resize(m_stack.size() * 2);
    // Slots are reused after a pop, so every field has to be written again, by_name included; a
    // stale pointer would pop some other name's list.
    Open& open = m_stack[m_depth];
    open.index = index;
    open.name_start = start + 1;
    open.name_length = name_length;
    open.by_name = nullptr;
    // Once the table exists, each push must be entered there too, or FindOpen would miss the
    // element. Keeping a pointer to the list is sound because unordered_map does not move its
    // elements when it rehashes.
    if (m_by_name_built) {
      open.by_name = &m_by_name[Key(Name(start + 1, name_length))];
      open.by_name->push_back(static_cast<int32_t>(m_depth));
    }
    // Raised only now, since the position entered in the table above is the depth before the push.
    ++m_depth;
    m_innermost = index;
  }

  // Stack position of the innermost open element named `name`, or -1.
  int32_t FindOpen(std::u16string_view name) {
    // Compares the top of the stack first and asks the name table only on a mismatch. With a, b,
    // a, c open, "</a>" differs from c; the list for a holds positions 0 and 2, and its last
    // entry, 2, is the innermost.
    if (m_depth == 0) return -1;
    const Open& top = m_stack[m_depth - 1];
    std::u16string_view top_name = Name(top.name_start, top.name_length);
    if (m_fold ? EqualFolded(top_name, name) : top_name == name) {
      return static_cast<int32_t>(m_depth - 1);
    }
    if (!m_by_name_built) {
      m_by_name_built = true;
      // Walking from the outermost element up leaves each list in ascending order, which is what
      // lets back() give the innermost position.
      for (size_t k = 0; k < m_depth; ++k) {
        Open& open = m_stack[k];
        open.by_name = &m_by_name[Key(Name(open.name_start, open.name_length))];
        open.by_name->push_back(static_cast<int32_t>(k));
      }
    }
    // Uses find and not operator[], so stray end tags add no keys. A list can be empty when all
    // elements of that name have been closed; it stays in the map for the next one.
    auto it = m_by_name.find(Key(name));
    if (it == m_by_name.end() || it->second.empty()) return -1;
    return it->second.back();
  }

  // The usual case: the end tag at `pos` closes the innermost open element. Compares the name in
  // place instead of tokenising it first; fills `node` as the tokeniser would.
  bool MatchesInnermostEndTag(int32_t pos, XmlNode& node) const {
    // Exact comparison cannot serve folded names, so folding leaves all end tags to the tokeniser.
    // The bounds test also turns away a position at the very end of the text.
    if (m_depth == 0 || m_fold || pos + 1 >= m_end || m_text[pos + 1] != u'/') return false;
    const Open& top = m_stack[m_depth - 1];
    // Position just behind the would-be name: for "</ab>" at 10 the name starts at 12 and this is
    // 14. Checking it first keeps the comparison loop inside the text, and requiring a name end
    // there stops "</abc>" from closing "ab".
    int32_t after = pos + 2 + top.name_length;
    if (after >= m_end || !xml_detail::EndsTagName(m_text[after])) return false;
    // Names are short: a plain loop beats a call to memcmp.
    const char16_t* open_name = m_text + top.name_start;
    const char16_t* end_name = m_text + pos + 2;
    for (int32_t k = 0; k < top.name_length; ++k) {
      if (open_name[k] != end_name[k]) return false;
    }
    // Whatever stands between the name and ">" is skipped and counts towards the length of the end
    // tag.
    int32_t gt = xml_detail::FindUnit(m_text, after, m_end, u'>');
    if (gt >= m_end) return false;  // unterminated: the tokeniser reports it
    node.kind = XmlNodeKind::kEndTag;
    node.start = pos;
    node.length = gt + 1 - pos;
    node.name_start = pos + 2;
    node.name_length = top.name_length;
    return true;
  }

  // Slower route for end tags the quick match declined: folded names, outer elements and strays.
  void EndTag(const XmlNode& node) {
    std::u16string_view name = Name(node.name_start, node.name_length);
    int32_t depth = FindOpen(name);
    if (depth < 0) {
      // A stray end tag: noted, then ignored.
      MarkError();
      if (!ReportFull()) {
        AddReportEntry(m_reader.m_report, u"lone_end_tag", {{u"tagname", name}, {u"offset", node.start}});
      }
      return;
    }
    CloseMatched(depth, node);
  }

  // The open element at stack position `depth` ends with the end tag `node`.
  void CloseMatched(int32_t depth, const XmlNode& node) {
    // Fixes the full extent of the matched element, closes what is still open inside it, then pops
    // it.
    XmlReader& r = m_reader;
    int32_t index = m_stack[static_cast<size_t>(depth)].index;
    ElementRecord& e = r.Rec(index);
    // Runs from the "<" of the start tag through the ">" of the end tag: start 10 and an end tag
    // of 4 units at 30 give 24.
    e.length = node.start + node.length - e.start;
    // The start length is read back through StartTagLength and not from the packed field, which
    // would be short for a very long tag.
    r.SetTagLengths(index, r.StartTagLength(index), node.length);
    // Everything still open inside it never got its end tag.
    CloseUnended(static_cast<size_t>(depth) + 1, node.start + 1);
    // By now CloseUnended has brought the depth down to this element's own slot plus one, so a
    // single step pops it. Doing this earlier would leave the inner elements on the wrong side of
    // the cut.
    --m_depth;
    if (m_stack[m_depth].by_name) m_stack[m_depth].by_name->pop_back();
    m_innermost = m_depth == 0 ? 0 : m_stack[m_depth - 1].index;
  }

  // The error is marked even when the report is full. One node may carry both a syntax error and
  // an unterminated kind, and then yields two entries.
  void SyntaxError(const XmlNode& node) {
    MarkError();
    if (ReportFull()) return;
    if (node.syntax_error != XmlSyntaxError::kNone) {
      AddReportEntry(m_reader.m_report, SyntaxEntry(node.syntax_error), {{u"offset", node.start}});
    }
    if (node.unterminated != XmlUnterminated::kNone) {
      AddReportEntry(m_reader.m_report, u"unterminated_tag_syntax",
                     {{u"type", UnterminatedType(node.unterminated)}, {u"offset", node.start}});
    }
  }

  // Closes the open elements at stack positions [keep, size) as unended, innermost first: each
  // keeps only its start tag and its children become its following siblings. The children of
  // the whole chain are relinked once, straight to their final parent, so a deep run of unended
  // elements costs time in proportion to its size. `offset2` is the "/" of the end tag that
  // closed an enclosing element, or the text length.
  void CloseUnended(size_t keep, int32_t offset2) {
    XmlReader& r = m_reader;
    // CloseMatched calls this for each end tag, so leaving before record 0 is marked is what keeps
    // well-formed input well-formed.
    if (m_depth <= keep) return;
    int32_t parent = keep == 0 ? 0 : m_stack[keep - 1].index;
    bool error_inside = false;
    r.Rec(0).level_flags |= kRecordNotWellFormed;
    // For "<a><b><c></a>" this visits c and then b, with a as parent. The splice below then makes
    // b and c neighbouring children of a.
    for (size_t k = m_depth; k-- > keep;) {
      const Open& open = m_stack[k];
      ElementRecord& e = r.Rec(open.index);
      e.level_flags |= kRecordUnended;
      int32_t start_length = r.StartTagLength(open.index);
      e.length = start_length;
      r.SetTagLengths(open.index, start_length, 0);
      // The error mark moves outwards through every closed element to `parent`.
      if (e.level_flags & kRecordHasError) {
        e.level_flags &= ~kRecordHasError;
        error_inside = true;
      }
      if (!ReportFull()) {
        AddReportEntry(r.m_report, u"unended_start_tag",
                       {{u"tagname", Name(open.name_start, open.name_length)},
                        {u"offset", e.start},
                        {u"offset2", offset2}});
      }
    }
    if (error_inside) r.Rec(parent).level_flags |= kRecordHasError;

    // Each closed element is the last child of the one before it (and the first of them the last
    // child of `parent`), so splicing outermost first appends every child list in order.
    for (size_t k = keep; k < m_depth; ++k) {
      const Open& open = m_stack[k];
      if (open.by_name) open.by_name->pop_back();
      ElementRecord& e = r.Rec(open.index);
      int32_t first = e.first_child;
      if (first == 0) continue;
      e.first_child = 0;
      ElementRecord& first_record = r.Rec(first);
      // Has to be read before previous_sibling is overwritten below, because the first child's
      // back link is the only direct way to the end of its list.
      int32_t last = first_record.previous_sibling;
      for (int32_t c = first; c != 0; c = r.Rec(c).next_sibling) r.Rec(c).parent = parent;
      // The closed element is the parent's last child at this point, so its own former children
      // follow it directly.
      e.next_sibling = first;
      first_record.previous_sibling = open.index;
      // Restores the rule that the parent's first child points back at the last one; without it
      // the next append would link in at the wrong place.
      r.Rec(r.Rec(parent).first_child).previous_sibling = last;
    }
    // The depth drops only after both loops, which still use it as their upper bound.
    m_depth = keep;
    m_innermost = parent;
  }

  XmlReader& m_reader;
  const char16_t* m_text;
  int32_t m_end;
  bool m_fold;
  // Record index belonging to the top of the stack, or 0 with nothing open; every push and pop has
  // to update it along with m_depth.
  int32_t m_innermost = 0;
  std::vector<Open> m_stack;  // open elements are m_stack[0, m_depth)
  size_t m_depth = 0;
  // Set on the first end tag that fails to match the top of the stack, and never cleared during
  // the run.
  bool m_by_name_built = false;
  std::unordered_map<std::u16string, std::vector<int32_t>> m_by_name;
};

XmlReader::XmlReader() = default;

// The result of the parse is dropped here; IsWellFormed gives it afterwards.
XmlReader::XmlReader(std::u16string_view text) { ParseText(text); }

XmlReader::~XmlReader() = default;
XmlReader::XmlReader(XmlReader&&) noexcept = default;
XmlReader& XmlReader::operator=(XmlReader&&) noexcept = default;

// False does not mean there is nothing to read: a malformed text is indexed all the same and can
// be walked with the cursor.
bool XmlReader::ParseText(std::u16string_view text) {
  // With either file flag set the call changes nothing, and the earlier text and report stay.
  if (m_flags & (kFlagFileRead | kFlagFileWrite)) return false;
  m_report.clear();
  if (text.size() > kMaxTextLength) {
    // Offsets are 32-bit; such a text is refused as a whole rather than indexed wrongly.
    m_text.clear();
    // clear() alone would keep the old buffer; this asks for its memory back.
    m_text.shrink_to_fit();
    // Indexing the now empty text resets the cursor and drops records that refer to the old one.
    Index();
    return false;
  }
  m_text.assign(text);
  Index();
  return IsWellFormed();
}

// The side table is keyed by record index, so it has to go together with the records; old entries
// would otherwise be found for new elements.
void XmlReader::ClearIndex() {
  m_blocks.clear();
  m_capacity = 0;
  m_next_free = 0;
  m_long_tags.clear();
}

void XmlReader::Index() {
  m_parent = m_current = m_child = 0;
  m_node_type = 0;
  ClearIndex();
  // m_next_free stays 0, so IsWellFormed and the seeks return false, and no entry is added to the
  // report.
  if (m_text.empty()) return;  // an empty document has no index at all
  // Starts from a guess of one element per 64 units, so 6400 units give 108 records; StartTag
  // grows the table when that falls short.
  GrowRecords(static_cast<int64_t>(m_text.size() / 64) + 8);
  // The document record must exist before the run, because the indexer links children to it and
  // sets error marks on it.
  Rec(0) = ElementRecord{0, 0, 0, 0, 0, 0, 0, 0};
  m_next_free = 1;
  Indexer(*this).Run();
  // Taken after the run, as growth during it may have moved the block that holds record 0.
  ElementRecord& document = Rec(0);
  document.length = static_cast<int32_t>(m_text.size());
  if (document.first_child == 0) {
    AddReportEntry(m_report, u"no_root_element");
  } else if (Rec(document.first_child).next_sibling != 0) {
    AddReportEntry(m_report, u"root_has_sibling");
  }
  m_parent = m_current = m_child = 0;
  m_node_type = 0;
}

// Besides the error mark, the links must show exactly one top-level element: "<a/><b/>" nests
// correctly but still gives false.
bool XmlReader::IsWellFormed() const {
  if (m_next_free <= 1) return false;
  const ElementRecord& document = Rec(0);
  return (document.level_flags & kRecordNotWellFormed) == 0 && document.first_child != 0 &&
         Rec(document.first_child).next_sibling == 0;
}

// Grows the index to `capacity` records. Only the last, partly filled block is reallocated;
// full blocks never move.
void XmlReader::GrowRecords(int64_t capacity) {
  // If a block held 100 records, going from 50 to 250 would first replace the half-full block by
  // one of 100, then add one of 100 and one of 50. The index arithmetic needs each block but the
  // last to be full.
  capacity = std::min(capacity, kMaxRecords);
  if (capacity <= m_capacity) return;
  if (m_capacity % kBlockRecords != 0) {
    size_t last = m_blocks.size() - 1;
    int64_t block_base = static_cast<int64_t>(last) * kBlockRecords;
    int64_t old_size = m_capacity - block_base;
    int64_t new_size = std::min<int64_t>(kBlockRecords, capacity - block_base);
    auto block = std::unique_ptr<ElementRecord[]>(new ElementRecord[static_cast<size_t>(new_size)]);
    // The old records are copied before the assignment below frees them; from then on references
    // into the old block dangle.
    std::copy_n(m_blocks[last].get(), old_size, block.get());
    m_blocks[last] = std::move(block);
    m_capacity = block_base + new_size;
  }
  while (m_capacity < capacity) {
    int64_t size = std::min<int64_t>(kBlockRecords, capacity - m_capacity);
    m_blocks.emplace_back(new ElementRecord[static_cast<size_t>(size)]);
    m_capacity += size;
  }
}

// Packs both lengths into one field: a start of 5 and an end of 4 become 5 + 4 * 4194304 =
// 16777221. The work is done unsigned because the end length reaches up to the sign bit.
void XmlReader::SetLongTagLengths(int32_t index, int32_t start_length, int32_t end_length) {
  bool saturated = start_length >= kStartTagField || end_length >= kEndTagField;
  uint32_t packed = static_cast<uint32_t>(std::min(start_length, kStartTagField)) |
                    (static_cast<uint32_t>(std::min(end_length, kEndTagField)) << 22);
  Rec(index).tag_lengths = static_cast<int32_t>(packed);
  // A saturated field sends readers to the side table for the true lengths.
  if (saturated) {
    // Both true lengths are stored even if only one is too long for its field.
    m_long_tags[index] = {start_length, end_length};
  } else if (!m_long_tags.empty()) {
    // Drops an entry left from earlier lengths of this record, so the table lists only records
    // with a saturated field.
    m_long_tags.erase(index);
  }
}

const ElementRecord& XmlReader::Record(int32_t index) const {
  // The unused part of the table past m_next_free is refused as well. Index 0 gives the document
  // record once a text is indexed.
  if (index < 0 || index >= m_next_free) return kNoRecord;
  return Rec(index);
}

int32_t XmlReader::StartTagLength(int32_t index) const {
  if (index < 0 || index >= m_next_free) return 0;
  int32_t field = static_cast<int32_t>(static_cast<uint32_t>(Rec(index).tag_lengths) & kStartTagField);
  // The marker value is also a possible true length, but such a tag is saturated too, so the side
  // table answers for both.
  if (field == kStartTagField) {
    auto it = m_long_tags.find(index);
    if (it != m_long_tags.end()) return it->second.first;
  }
  return field;
}

// Gives 0 for empty and unended elements, which have no end tag.
int32_t XmlReader::EndTagLength(int32_t index) const {
  if (index < 0 || index >= m_next_free) return 0;
  // The shift must be unsigned: an end length of 512 or more sets the top bit, and a signed shift
  // would give a negative number.
  int32_t field = static_cast<int32_t>(static_cast<uint32_t>(Rec(index).tag_lengths) >> 22);
  if (field == kEndTagField) {
    auto it = m_long_tags.find(index);
    if (it != m_long_tags.end()) return it->second.second;
  }
  return field;
}

// Scans the text afresh, from one past the "<" and no further than the element's end. The result
// is a view into m_text and dies with it; the document itself has no name.
std::u16string_view XmlReader::TagName(int32_t index) const {
  if (index <= 0 || index >= m_next_free) return {};
  const ElementRecord& e = Rec(index);
  size_t begin = static_cast<size_t>(e.start) + 1;
  size_t end = std::min(m_text.size(), static_cast<size_t>(e.start) + static_cast<size_t>(e.length));
  size_t i = begin;
  while (i < end && !EndsSearchName(m_text[i])) ++i;
  return std::u16string_view(m_text.data() + begin, i - begin);
}

bool XmlReader::NameEquals(std::u16string_view a, std::u16string_view b) const {
  return (m_flags & kFlagFoldCase) ? EqualFolded(a, b) : a == b;
}

// Looks among the siblings after the current element, or from the parent's first child when there
// is none, and never descends. An empty name matches any element, and a miss leaves the cursor
// where it was.
bool XmlReader::SeekElement(std::u16string_view name) {
  if ((m_flags & kFlagFileWrite) || m_next_free <= 1) return false;
  int32_t candidate = m_current != 0 ? Rec(m_current).next_sibling : Rec(m_parent).first_child;
  for (; candidate != 0; candidate = Rec(candidate).next_sibling) {
    if (name.empty() || NameEquals(TagName(candidate), name)) {
      m_current = candidate;
      m_parent = Rec(candidate).parent;
      // The child position belonged to the previous current element and would be wrong for the new
      // one.
      m_child = 0;
      m_node_type = 1;
      return true;
    }
  }
  return false;
}

bool XmlReader::SeekChildElement(std::u16string_view name) {
  if (m_flags & (kFlagFileRead | kFlagFileWrite)) return false;
  // Without a current element the next one at this level becomes current first. That move stays
  // even if the search for a child then fails.
  if (m_current == 0 && !SeekElement()) return false;
  int32_t candidate = m_child != 0 ? Rec(m_child).next_sibling : Rec(m_current).first_child;
  for (; candidate != 0; candidate = Rec(candidate).next_sibling) {
    if (name.empty() || NameEquals(TagName(candidate), name)) {
      m_child = candidate;
      m_current = Rec(candidate).parent;
      m_parent = Rec(m_current).parent;
      m_node_type = 1;
      return true;
    }
  }
  return false;
}

// Shifts the cursor one level down: current becomes parent and child becomes current. With no
// child selected it still succeeds, and the next SeekElement starts at the first child.
bool XmlReader::EnterElement() {
  if (m_node_type != 1 || m_current == 0) return false;
  m_parent = m_current;
  m_current = m_child;
  m_child = 0;
  m_node_type = m_current != 0 ? 1 : 0;
  return true;
}

bool XmlReader::LeaveElement() {
  // A parent of 0 is the document, so the cursor is already at the top level.
  if (m_parent == 0) return false;
  // The place just left is kept as the child position, so SeekChildElement goes on behind it and
  // does not find the same element again.
  m_child = m_current;
  m_current = m_parent;
  m_parent = Rec(m_current).parent;
  m_node_type = 1;
  return true;
}

// With no current element the index is 0, for which ReadDataOf gives an empty string.
std::u16string XmlReader::ReadData() const { return ReadDataOf(m_current); }
std::u16string XmlReader::ReadChildData() const { return ReadDataOf(m_child); }

std::u16string XmlReader::ReadAttribute(std::u16string_view name) const {
  return ReadAttributeOf(m_current, name);
}

std::u16string XmlReader::ReadChildAttribute(std::u16string_view name) const {
  return ReadAttributeOf(m_child, name);
}

std::u16string XmlReader::ReadDataOf(int32_t index) const {
  if (index <= 0 || index >= m_next_free) return {};
  const ElementRecord& e = Rec(index);
  int32_t start_length = StartTagLength(index);
  // Equal lengths mean an empty or unended element. One with child elements gives nothing either,
  // even if text stands between them.
  if (e.length == start_length || e.first_child != 0) return {};
  int32_t begin = e.start + start_length;
  // For "<a>hi</a>" at 0 the lengths are 3, 9 and 4, so the data runs from 3 to 5.
  int32_t end = e.start + e.length - EndTagLength(index);
  if (end <= begin || static_cast<size_t>(end) > m_text.size()) return {};
  const char16_t* s = m_text.data();
  std::u16string_view content(s + begin, static_cast<size_t>(end - begin));
  // Without "<" there can be no CDATA section or comment inside, so the content is decoded in one
  // go.
  if (content.find(u'<') == std::u16string_view::npos) return DecodeEntities(content, m_flags);

  std::u16string out;
  XmlNode node;
  int32_t pos = begin;
  // The tokeniser is bounded by the end of the content. Text runs are decoded, each on its own
  // including any trimming; CDATA is copied unchanged, and comments and the like drop out.
  for (;;) {
    pos = NextXmlNode(s, end, pos, node);
    if (node.kind == XmlNodeKind::kEnd) break;
    if (node.kind == XmlNodeKind::kText) {
      out += DecodeEntities(std::u16string_view(s + node.start, static_cast<size_t>(node.length)), m_flags);
    } else if (node.kind == XmlNodeKind::kCData) {
      // Inner text between "<![CDATA[" and "]]>"; a short, malformed opening reads as nothing.
      int32_t inner_begin = node.start + 9;
      // The opening takes 9 units and the closing 3, so a section at 10 of length 15 holds the
      // three units from 19 up to 22.
      int32_t inner_end = node.start + node.length - 3;
      if (inner_end > inner_begin) out.append(s + inner_begin, static_cast<size_t>(inner_end - inner_begin));
    }
  }
  return out;
}

// Splits the start tag into tokens and steps through them with the flags below. For x in <a x="1"
// y> the tokens a, x, = and 1 lead to "1"; for y the token after it is ">", so the name itself is
// returned. A missing attribute and one with an empty value both read as empty.
std::u16string XmlReader::ReadAttributeOf(int32_t index, std::u16string_view name) const {
  if (index <= 0 || index >= m_next_free) return {};
  const ElementRecord& e = Rec(index);
  const char16_t* s = m_text.data();
  // The scan never leaves the start tag: a stray quote must not pull attributes out of the
  // element's content or the rest of the document.
  int32_t end = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(e.start) + StartTagLength(index),
                                                       static_cast<int64_t>(m_text.size())));
  int32_t i = e.start + 1;
  // The first unquoted token is the element's own name and must not be taken for an attribute.
  bool tag_name = true;
  bool after_equals = false;
  bool matched = false;
  std::u16string_view matched_name;
  while (true) {
    while (i < end && IsXmlWhitespace(s[i])) ++i;
    if (i >= end) break;
    char16_t c = s[i];
    bool quoted = c == u'"' || c == u'\'';
    int32_t token_begin;
    int32_t token_end;
    if (quoted) {
      token_begin = i + 1;
      // Without a closing quote the token runs to the end of the start tag.
      token_end = FindUnit(s, token_begin, end, c);
      i = token_end < end ? token_end + 1 : end;
    } else {
      token_begin = i;
      token_end = i;
      // An unquoted value ends only at whitespace or ">", so "/" and "=" inside it are kept; a
      // name also ends at those two and at "?".
      if (after_equals) {
        while (token_end < end && !IsXmlWhitespace(s[token_end]) && s[token_end] != u'>') ++token_end;
      } else {
        while (token_end < end && !IsXmlWhitespace(s[token_end]) && s[token_end] != u'/' &&
               s[token_end] != u'=' && s[token_end] != u'>' && s[token_end] != u'?') {
          ++token_end;
        }
      }
      // A lone delimiter becomes a token of one unit, which also guarantees that the scan moves
      // on.
      if (token_end == token_begin) ++token_end;
      i = token_end;
    }
    std::u16string_view token(s + token_begin, static_cast<size_t>(token_end - token_begin));
    // A quoted ">" is plain data, and right after "=" a "/" or "?" belongs to the value.
    bool ends_tag = !quoted && (token == u">" || (!after_equals && (token == u"/" || token == u"?")));

    if (matched) {
      // For "x=>" the tag ends where the value should stand, and the result is empty.
      if (after_equals) return ends_tag ? std::u16string() : DecodeEntities(token, m_flags);
      if (!quoted && token == u"=") {
        after_equals = true;
        continue;
      }
      return DecodeEntities(matched_name, m_flags);  // a bare attribute reads as its name
    }
    if (ends_tag) break;
    // Consuming the value here keeps b=c from being mistaken for an attribute named c.
    if (after_equals) {  // the value of some other attribute
      after_equals = false;
      continue;
    }
    if (quoted) continue;
    if (tag_name) {
      tag_name = false;
      continue;
    }
    if (token == u"=") {
      after_equals = true;
      continue;
    }
    if (NameEquals(token, name)) {
      matched = true;
      matched_name = token;
    }
  }
  // Reached with a match when the tag's range runs out straight after the name.
  if (matched && !after_equals) return DecodeEntities(matched_name, m_flags);
  return {};
}

// Replaces references in a single pass: the scan resumes behind each decoded one, so "&amp;lt;"
// becomes "&lt;" and is not decoded again.
std::u16string XmlReader::DecodeEntities(std::u16string_view text, uint32_t flags) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    size_t amp = text.find(u'&', i);
    if (amp == std::u16string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    // Up to nine code units below 128, then ";" (at the latest as the tenth).
    char16_t name[9];
    size_t length = 0;
    bool closed = false;
    size_t k = amp + 1;
    for (; k < n; ++k) {
      char16_t c = text[k];
      if (c == u';') {
        closed = true;
        break;
      }
      // A tenth unit other than ";" or any unit from 128 up ends the attempt, so a stray "&" costs
      // a short look ahead at most.
      if (length == 9 || c >= 128) break;
      name[length++] = FoldAscii(c);
    }
    char32_t value = closed ? ReferenceValue(std::u16string_view(name, length)) : 0;
    if (value != 0) {
      AppendCodePoint(out, value);
      i = k + 1;
    } else {
      // Only the "&" itself is copied before the scan resumes, so a reference starting shortly
      // after it, as in "&x&lt;", is still found.
      out.push_back(u'&');
      i = amp + 1;
    }
  }

  // Comes after decoding, so whitespace written as a reference, such as "&#32;", is trimmed and
  // collapsed too. Collapsing implies trimming.
  if (flags & (kFlagTrimEnds | kFlagCollapseSpace)) {
    size_t first = 0;
    while (first < out.size() && IsXmlWhitespace(out[first])) ++first;
    size_t last = out.size();
    while (last > first && IsXmlWhitespace(out[last - 1])) --last;
    if (flags & kFlagCollapseSpace) {
      std::u16string collapsed;
      collapsed.reserve(last - first);
      for (size_t j = first; j < last; ++j) {
        if (IsXmlWhitespace(out[j])) {
          // Only the first unit of a whitespace run yields a space. Looking back at j - 1 stays in
          // range because the unit at first is never whitespace here.
          if (!IsXmlWhitespace(out[j - 1])) collapsed.push_back(u' ');
        } else {
          collapsed.push_back(out[j]);
        }
      }
      return collapsed;
    }
    return out.substr(first, last - first);
  }
  return out;
}

// Quotes are replaced only for attribute values; "<", ">" and "&" are replaced everywhere.
std::u16string XmlReader::EncodeEntities(std::u16string_view text, uint32_t flags) {
  std::u16string out;
  out.reserve(text.size());
  const bool attribute = (flags & kEncodeAttribute) != 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    switch (c) {
      case u'&':
        // With kEncodeKeepReferences a text that already holds "&amp;" keeps it and does not
        // become "&amp;amp;".
        if ((flags & kEncodeKeepReferences) && StartsReference(text, i)) {
          out.push_back(c);
        } else {
          out.append(u"&amp;");
        }
        break;
      case u'<': out.append(u"&lt;"); break;
      case u'>': out.append(u"&gt;"); break;
      case u'"':
        if (attribute) out.append(u"&quot;"); else out.push_back(c);
        break;
      case u'\'':
        if (attribute) out.append(u"&apos;"); else out.push_back(c);
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

void XmlReader::AddReportEntry(std::u16string& report, std::u16string_view entry,
                               std::initializer_list<XmlReportAttribute> attributes) {
  // Tested before writing and not after, so the last entry may run past the limit but is always
  // complete.
  if (report.size() >= kReportLimit) return;
  report.push_back(u'<');
  report.append(entry);
  for (const XmlReportAttribute& a : attributes) {
    report.push_back(u' ');
    report.append(a.name);
    report.append(u"=\"");
    // Values may hold tag names from broken input. Encoding their quotes and brackets keeps the
    // report readable as XML and lets UpdateReportEntry find the end of a value at the next quote.
    report.append(EncodeEntities(a.value, kEncodeAttribute));
    report.push_back(u'"');
  }
  report.append(u"/>");
}

// Changes the first entry of that name only; later ones stay, and false means none was found or
// its value had no closing quote.
bool XmlReader::UpdateReportEntry(std::u16string& report, std::u16string_view entry,
                                  std::u16string_view attribute, std::u16string_view value) {
  const int32_t end = static_cast<int32_t>(std::min(report.size(), kMaxTextLength));
  XmlNode node;
  int32_t pos = 0;
  for (;;) {
    pos = NextXmlNode(report.data(), end, pos, node);
    if (node.kind == XmlNodeKind::kEnd) return false;
    if (node.kind != XmlNodeKind::kStartTag) continue;
    if (std::u16string_view(report.data() + node.name_start, static_cast<size_t>(node.name_length)) != entry) {
      continue;
    }
    std::u16string encoded = EncodeEntities(value, kEncodeAttribute);
    std::u16string_view tag(report.data() + node.start, static_cast<size_t>(node.length));
    // The leading space keeps "set" from matching inside "offset". The raw quote cannot occur
    // within an encoded value, so a match is a real attribute.
    std::u16string needle = u" " + std::u16string(attribute) + u"=\"";
    size_t at = tag.find(needle);
    if (at != std::u16string_view::npos) {
      size_t value_begin = static_cast<size_t>(node.start) + at + needle.size();
      size_t value_end = report.find(u'"', value_begin);
      if (value_end == std::u16string::npos) return false;
      // This may move the report's buffer, which leaves the tag view and the node's offsets stale;
      // the function returns without using them again.
      report.replace(value_begin, value_end - value_begin, encoded);
    } else {
      // A new attribute goes before "/>" or ">": for "<bom/>" that is offset 4, giving <bom
      // x="1"/>.
      size_t insert_at = static_cast<size_t>(node.start + node.length) - (node.empty_element ? 2 : 1);
      report.insert(insert_at, needle + encoded + u"\"");
    }
    return true;
  }
}

}  // namespace zelq

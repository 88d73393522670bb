// The node tokeniser under XmlReader: cuts UTF-16 text into markup and text nodes without
// building anything. The reader's indexing pass, its element-text reads and the declared
// encoding sniffing of the text file loader all use it.
//
// Contract: pure functions over a caller-owned buffer; any thread. Every call consumes at least
// one code unit unless it returns kEnd, and never reads at or past `end`, so a caller looping
// until kEnd always terminates, whatever the text holds.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelq {

enum class XmlNodeKind : uint8_t {
  kEnd,                    // nothing left
  kWhitespace,             // only code units 9, 10, 13, 32
  kText,                   // character data up to the next "<"
  kStartTag,               // "<name ...>" or "<name .../>"
  kEndTag,                 // "</name ...>"
  kProcessingInstruction,  // "<? ... ?>"
  kComment,                // "<!-- ... -->"
  kCData,                  // "<![C ... ]]>"
  kDocType,                // "<!D ... >"
  kError,                  // malformed markup; see XmlNode::syntax_error and ::unterminated
};

// The syntax problem that turned a node into an error node.
enum class XmlSyntaxError : uint8_t {
  kNone,
  kFirstTag,     // "<" followed by a code unit that opens no kind of node
  kExclamation,  // "<!" followed by something other than "-", "[" or "D"
  kComment,      // "<!-" without the second "-"
  kCData,        // "<![" without "C"
  kDocType,      // a nested "<!" item of a document type declaration that is none of "--", A, E, N
};

// The kind of node the text ended inside, when it did.
enum class XmlUnterminated : uint8_t {
  kNone,
  kTag,  // the kind was not known yet: the text ended right after "<", or inside an error node
  kStartTag,
  kEndTag,
  kCData,
  kProcessingInstruction,
  kComment,
  kDocType,
};

struct XmlNode {
  XmlNodeKind kind = XmlNodeKind::kEnd;
  XmlSyntaxError syntax_error = XmlSyntaxError::kNone;
  XmlUnterminated unterminated = XmlUnterminated::kNone;
  bool empty_element = false;  // start tags only: written as "<name .../>"
  int32_t start = 0;           // offset of the node's first code unit
  int32_t length = 0;          // code units; the next node starts at start + length
  int32_t name_start = 0;      // start and end tags: the tag name's bounds
  int32_t name_length = 0;
};

namespace xml_detail {

inline bool IsXmlWhitespace(char16_t c) { return c == 32 || c == 10 || c == 13 || c == 9; }

// Code units that end a tag name in the tokeniser: whitespace, "/" and ">". One table load per
// code unit instead of four comparisons in the name loops.
struct TagNameStops {
  bool stop[128] = {};
  constexpr TagNameStops() {
    stop[9] = stop[10] = stop[13] = stop[32] = true;
    stop[static_cast<int>(u'/')] = stop[static_cast<int>(u'>')] = true;
  }
};
inline constexpr TagNameStops kTagNameStops{};

inline bool EndsTagName(char16_t c) { return c < 128 && kTagNameStops.stop[c]; }

inline bool OpensStartTag(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u':' || c == u'_' || c >= 123;
}

// First position in [from, end) holding `c`, or end. Eight code units at a time where the
// target has SSE2: long texts and values are where the indexing pass spends its time.
inline int32_t FindUnit(const char16_t* s, int32_t from, int32_t end, char16_t c) {
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi16(static_cast<short>(c));
  while (end - from >= 8) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + from));
    int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(chunk, needle));
    if (mask != 0) return from + (__builtin_ctz(static_cast<unsigned>(mask)) >> 1);
    from += 8;
  }
#endif
  while (from < end && s[from] != c) ++from;
  return from;
}

// The ">" closing a terminator like "?>", "-->" or "]]>": the first ">" at or after `from` whose
// preceding code units are `a` (and `b` before it when b is non-zero). Returns end when none.
inline int32_t FindTerminator(const char16_t* s, int32_t from, int32_t end, char16_t a, char16_t b) {
  for (int32_t i = FindUnit(s, from, end, u'>'); i < end; i = FindUnit(s, i + 1, end, u'>')) {
    if (s[i - 1] == a && (b == 0 || s[i - 2] == b)) return i;
  }
  return end;
}

}  // namespace xml_detail

// Reads one node of s[0, end) starting at `pos` into `node`; returns the position after it.
// `pos` must lie in [0, end].
inline int32_t NextXmlNode(const char16_t* s, int32_t end, int32_t pos, XmlNode& node) {
  using namespace xml_detail;
  node = XmlNode{};
  node.start = pos;
  if (pos >= end) {
    node.kind = XmlNodeKind::kEnd;
    return pos;
  }

  // Error nodes end after the next ">" or before the next "<"; a text that ends first leaves
  // the node unterminated with its kind still unknown.
  auto finish_error = [&](int32_t from, XmlSyntaxError error) {
    node.kind = XmlNodeKind::kError;
    node.syntax_error = error;
    int32_t i = from;
    while (i < end && s[i] != u'>' && s[i] != u'<') ++i;
    if (i >= end) {
      node.unterminated = XmlUnterminated::kTag;
      node.length = end - pos;
    } else {
      node.length = (s[i] == u'>' ? i + 1 : i) - pos;
    }
    return pos + node.length;
  };
  auto unterminated = [&](XmlUnterminated kind) {
    node.kind = XmlNodeKind::kError;
    node.unterminated = kind;
    node.length = end - pos;
    return end;
  };
  auto closed_at = [&](XmlNodeKind kind, int32_t gt) {
    node.kind = kind;
    node.length = gt + 1 - pos;
    return gt + 1;
  };

  char16_t c = s[pos];
  if (c != u'<') {
    int32_t i = pos;
    node.kind = XmlNodeKind::kWhitespace;
    while (i < end && IsXmlWhitespace(s[i])) ++i;
    if (i < end && s[i] != u'<') {
      node.kind = XmlNodeKind::kText;
      i = FindUnit(s, i, end, u'<');
    }
    node.length = i - pos;
    return i;
  }

  if (pos + 1 >= end) return unterminated(XmlUnterminated::kTag);
  char16_t c1 = s[pos + 1];

  if (c1 == u'/') {
    int32_t i = pos + 2;
    while (i < end && !EndsTagName(s[i])) ++i;
    node.name_start = pos + 2;
    node.name_length = i - (pos + 2);
    int32_t gt = FindUnit(s, i, end, u'>');
    if (gt >= end) return unterminated(XmlUnterminated::kEndTag);
    return closed_at(XmlNodeKind::kEndTag, gt);
  }

  if (c1 == u'?') {
    int32_t gt = FindTerminator(s, pos + 2, end, u'?', 0);
    if (gt >= end) return unterminated(XmlUnterminated::kProcessingInstruction);
    return closed_at(XmlNodeKind::kProcessingInstruction, gt);
  }

  if (c1 == u'!') {
    if (pos + 2 >= end) return unterminated(XmlUnterminated::kTag);
    char16_t c2 = s[pos + 2];
    if (c2 == u'-' || c2 == u'[') {
      if (pos + 3 >= end) return unterminated(XmlUnterminated::kTag);
      bool comment = c2 == u'-';
      if (s[pos + 3] != (comment ? u'-' : u'C')) {
        return finish_error(pos + 3, comment ? XmlSyntaxError::kComment : XmlSyntaxError::kCData);
      }
      int32_t gt = comment ? FindTerminator(s, pos + 4, end, u'-', u'-')
                           : FindTerminator(s, pos + 4, end, u']', u']');
      if (gt >= end) return unterminated(comment ? XmlUnterminated::kComment : XmlUnterminated::kCData);
      return closed_at(comment ? XmlNodeKind::kComment : XmlNodeKind::kCData, gt);
    }
    if (c2 != u'D') return finish_error(pos + 2, XmlSyntaxError::kExclamation);

    // Document type declaration: runs to the first ">" outside its nested items.
    int32_t i = pos + 3;
    while (i < end) {
      char16_t d = s[i];
      if (d == u'>') return closed_at(XmlNodeKind::kDocType, i);
      if (d != u'<') {
        ++i;
        continue;
      }
      if (i + 1 >= end) break;
      char16_t d1 = s[i + 1];
      if (d1 == u'?') {
        int32_t gt = FindTerminator(s, i + 2, end, u'?', 0);
        if (gt >= end) break;
        i = gt + 1;
      } else if (d1 == u'!') {
        if (i + 2 >= end) break;
        char16_t d2 = s[i + 2];
        if (d2 == u'-') {
          if (i + 3 >= end) break;
          if (s[i + 3] != u'-') return finish_error(i + 3, XmlSyntaxError::kDocType);
          int32_t gt = FindTerminator(s, i + 4, end, u'-', u'-');
          if (gt >= end) break;
          i = gt + 1;
        } else if (d2 == u'A' || d2 == u'E' || d2 == u'N') {
          int32_t j = i + 3;
          while (j < end && s[j] != u'>') {
            if (s[j] == u'"' || s[j] == u'\'') {
              j = FindUnit(s, j + 1, end, s[j]);
              if (j >= end) break;
            }
            ++j;
          }
          if (j >= end) break;
          i = j + 1;
        } else {
          return finish_error(i + 2, XmlSyntaxError::kDocType);
        }
      } else {
        ++i;  // a lone "<" inside the declaration has no meaning of its own
      }
    }
    return unterminated(XmlUnterminated::kDocType);
  }

  if (!OpensStartTag(c1)) return finish_error(pos + 1, XmlSyntaxError::kFirstTag);

  // Start tag. The name runs to whitespace, "/" or ">"; the attribute part honours quotes only
  // right after "=", and unquoted values end at whitespace (a ">" inside one still ends the tag).
  int32_t i = pos + 1;
  while (i < end && !EndsTagName(s[i])) ++i;
  node.name_start = pos + 1;
  node.name_length = i - (pos + 1);
  // A "/" right before the closing ">" makes an empty-element tag unless it continues an
  // unquoted value ("href=x/>"): it does when the code unit before it is part of that value.
  auto close_start_tag = [&](int32_t gt, int32_t unquoted_start) {
    bool slash_in_value = unquoted_start >= 0 && unquoted_start <= gt - 2 && s[gt - 2] != u'"' &&
                          s[gt - 2] != u'\'';
    node.empty_element = s[gt - 1] == u'/' && !slash_in_value;
    return closed_at(XmlNodeKind::kStartTag, gt);
  };
  for (;;) {
    while (i < end && s[i] != u'>' && s[i] != u'=') ++i;
    if (i >= end) break;
    if (s[i] == u'>') return close_start_tag(i, -1);
    // After "=": whitespace, then a quoted or an unquoted value.
    ++i;
    while (i < end && IsXmlWhitespace(s[i])) ++i;
    if (i >= end) break;
    char16_t q = s[i];
    if (q == u'"' || q == u'\'') {
      i = FindUnit(s, i + 1, end, q);
      if (i >= end) break;
      ++i;
      continue;
    }
    int32_t value_start = i;
    while (i < end && !IsXmlWhitespace(s[i]) && s[i] != u'>') ++i;
    if (i >= end) break;
    if (s[i] == u'>') return close_start_tag(i, value_start);
  }
  return unterminated(XmlUnterminated::kStartTag);
}

}  // namespace zelq

#include "support/text_converter.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/charset_table.h"
#include "support/code_page.h"

namespace zelq {
namespace {

struct IconvName {
  int code_page;
  const char* name;
};

// Windows code page ids that glibc iconv serves. Ids missing here (Mac Arabic, ISCII, ...)
// are converted as the default code page.
constexpr IconvName kIconvNames[] = {
    {37, "IBM037"},        {437, "IBM437"},       {500, "IBM500"},       {708, "ISO-8859-6"},
    {737, "CP737"},        {775, "CP775"},        {850, "IBM850"},       {852, "IBM852"},
    {855, "IBM855"},       {857, "IBM857"},       {858, "IBM858"},       {860, "IBM860"},
    {861, "IBM861"},       {862, "IBM862"},       {863, "IBM863"},       {864, "IBM864"},
    {865, "IBM865"},       {866, "IBM866"},       {869, "IBM869"},       {870, "IBM870"},
    {874, "CP874"},        {875, "IBM875"},       {932, "CP932"},        {936, "CP936"},
    {949, "CP949"},        {950, "CP950"},        {1026, "IBM1026"},     {1047, "IBM1047"},
    {1140, "IBM1140"},     {1141, "IBM1141"},     {1142, "IBM1142"},     {1143, "IBM1143"},
    {1144, "IBM1144"},     {1145, "IBM1145"},     {1146, "IBM1146"},     {1147, "IBM1147"},
    {1148, "IBM1148"},     {1149, "IBM1149"},     {1250, "CP1250"},      {1251, "CP1251"},
    {1252, "CP1252"},      {1253, "CP1253"},      {1254, "CP1254"},      {1255, "CP1255"},
    {1256, "CP1256"},      {1257, "CP1257"},      {1258, "CP1258"},      {1361, "JOHAB"},
    {10000, "MACINTOSH"},  {10007, "MAC-CYRILLIC"}, {10017, "MAC-UK"},   {10029, "MAC-CENTRALEUROPE"},
    {10079, "MAC-IS"},     {20000, "EUC-TW"},     {20105, "ISO_646.IRV:1991"}, {20106, "DIN_66003"},
    {20107, "SEN_850200_B"}, {20108, "NS_4551-1"}, {20127, "ASCII"},     {20273, "IBM273"},
    {20277, "IBM277"},     {20278, "IBM278"},     {20280, "IBM280"},     {20284, "IBM284"},
    {20285, "IBM285"},     {20290, "IBM290"},     {20297, "IBM297"},     {20420, "IBM420"},
    {20423, "IBM423"},     {20424, "IBM424"},     {20866, "KOI8-R"},     {20871, "IBM871"},
    {20880, "IBM880"},     {20905, "IBM905"},     {20932, "EUC-JP"},     {20936, "EUC-CN"},
    {21025, "IBM1025"},    {21866, "KOI8-U"},     {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"}, {28594, "ISO-8859-4"}, {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"}, {28598, "ISO-8859-8"}, {28599, "ISO-8859-9"}, {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"}, {38598, "ISO-8859-8"}, {50220, "ISO-2022-JP"}, {50221, "ISO-2022-JP"},
    {50222, "ISO-2022-JP"}, {50225, "ISO-2022-KR"}, {50227, "ISO-2022-CN"}, {51932, "EUC-JP"},
    {51936, "EUC-CN"},     {51949, "EUC-KR"},     {54936, "GB18030"},    {65000, "UTF-7"},
};

bool IsOwnCodePage(int cp) {
  return cp == kCodePageUtf8 || cp == kCodePageUtf16Le || cp == kCodePageUtf16Be ||
         cp == kCodePageUtf32Le || cp == kCodePageUtf32Be || cp == kCodePageUtf32;
}

// RAII for an iconv descriptor.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Iconv() {
    if (Ok()) iconv_close(m_cd);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return m_cd; }

 private:
  iconv_t m_cd;
};

// Whether iconv can open a code page; asked once per code page.
bool IconvCanOpen(int cp) {
  static std::mutex mutex;
  static std::unordered_map<int, bool> known;
  std::lock_guard lock(mutex);
  auto it = known.find(cp);
  if (it != known.end()) return it->second;
  const char* name = IconvNameForCodePage(cp);
  bool ok = false;
  if (name != nullptr) {
    Iconv a("UTF-16LE", name);
    Iconv b(name, "UTF-16LE");
    ok = a.Ok() && b.Ok();
  }
  known.emplace(cp, ok);
  return ok;
}

void AppendLe(std::string& out, char16_t u) {
  out.push_back(static_cast<char>(u & 0xFF));
  out.push_back(static_cast<char>(u >> 8));
}

std::u16string FromLeBytes(const char* data, size_t size) {
  std::u16string out;
  out.reserve(size / 2);
  for (size_t i = 0; i + 1 < size; i += 2) {
    out.push_back(static_cast<char16_t>(static_cast<uint8_t>(data[i]) |
                                        (static_cast<uint8_t>(data[i + 1]) << 8)));
  }
  return out;
}

std::string ToLeBytes(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t u : text) AppendLe(out, u);
  return out;
}

// Code page bytes -> UTF-16 through iconv.
std::u16string IconvDecode(std::string_view bytes, const char* name, bool& replaced) {
  Iconv cd("UTF-16LE", name);
  std::u16string out;
  if (!cd.Ok()) return out;
  out.reserve(bytes.size());
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char buffer[4096];
  while (in_left > 0) {
    char* o = buffer;
    size_t o_left = sizeof(buffer);
    size_t rc = iconv(cd.Get(), &in, &in_left, &o, &o_left);
    int err = errno;
    std::u16string chunk = FromLeBytes(buffer, sizeof(buffer) - o_left);
    out += chunk;
    if (rc != static_cast<size_t>(-1)) break;
    if (err == E2BIG) continue;
    // EILSEQ: an invalid byte; EINVAL: a sequence cut off by the end of the data.
    replaced = true;
    out.push_back(u'?');
    if (err != EILSEQ && err != EINVAL) break;
    ++in;
    --in_left;
    iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

// The bytes of "?" in a code page (EBCDIC code pages do not use 0x3F).
std::string DefaultCharBytes(const char* name) {
  Iconv cd(name, "UTF-16LE");
  if (!cd.Ok()) return "?";
  char src[2] = {'?', 0};
  char dst[16];
  char* in = src;
  size_t in_left = 2;
  char* o = dst;
  size_t o_left = sizeof(dst);
  if (iconv(cd.Get(), &in, &in_left, &o, &o_left) == static_cast<size_t>(-1)) return "?";
  iconv(cd.Get(), nullptr, nullptr, &o, &o_left);
  return std::string(dst, sizeof(dst) - o_left);
}

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// UTF-16 -> code page bytes through iconv.
std::string IconvEncode(std::u16string_view text, const char* name, bool& replaced) {
  Iconv cd(name, "UTF-16LE");
  std::string out;
  if (!cd.Ok()) return out;
  std::string default_char;  // looked up at the first character the code page lacks
  std::string src = ToLeBytes(text);
  out.reserve(text.size() * 2);
  char* in = src.data();
  size_t in_left = src.size();
  char buffer[4096];
  while (in_left > 0) {
    char* o = buffer;
    size_t o_left = sizeof(buffer);
    size_t rc = iconv(cd.Get(), &in, &in_left, &o, &o_left);
    int err = errno;
    out.append(buffer, sizeof(buffer) - o_left);
    if (rc != static_cast<size_t>(-1)) break;
    if (err == E2BIG) continue;
    replaced = true;
    // The character at `in` is one the code page lacks, or a lone surrogate.
    size_t unit = (src.size() - in_left) / 2;
    size_t skip = 1;
    if (unit + 1 < text.size() && IsHigh(text[unit]) && IsLow(text[unit + 1])) skip = 2;
    if (err != EILSEQ && err != EINVAL) skip = text.size() - unit;
    skip = std::min(skip * 2, in_left);
    in += skip;
    in_left -= skip;
    // The default character is written in the initial shift state.
    o = buffer;
    o_left = sizeof(buffer);
    iconv(cd.Get(), nullptr, nullptr, &o, &o_left);
    out.append(buffer, sizeof(buffer) - o_left);
    if (default_char.empty()) default_char = DefaultCharBytes(name);
    out += default_char;
  }
  // Stateful code pages (UTF-7, ISO-2022) close their last shift here.
  char* o = buffer;
  size_t o_left = sizeof(buffer);
  iconv(cd.Get(), nullptr, nullptr, &o, &o_left);
  out.append(buffer, sizeof(buffer) - o_left);
  return out;
}

std::u16string Utf32ToUtf16(std::string_view bytes, bool big_endian, bool& replaced) {
  std::u16string out;
  out.reserve(bytes.size() / 4);
  size_t i = 0;
  for (; i + 3 < bytes.size(); i += 4) {
    auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + k])); };
    uint32_t c = big_endian ? (b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3))
                            : (b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0));
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      replaced = true;
      out.push_back(u'?');
    } else if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  if (i < bytes.size()) {
    replaced = true;
    out.push_back(u'?');
  }
  return out;
}

std::string Utf16ToUtf32(std::u16string_view text, bool big_endian, bool& replaced) {
  std::string out;
  out.reserve(text.size() * 4);
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsHigh(text[i]) || IsLow(text[i])) {
      replaced = true;
      c = '?';
    }
    for (int k = 0; k < 4; ++k) {
      int shift = big_endian ? 24 - 8 * k : 8 * k;
      out.push_back(static_cast<char>((c >> shift) & 0xFF));
    }
  }
  return out;
}

// Length of the UTF-8 sequence at `p` (before `end`) and its value, or 0 when the sequence is
// invalid.
inline size_t DecodeUtf8At(const uint8_t* p, const uint8_t* end, uint32_t& value) {
  const uint8_t lead = *p;
  size_t extra;
  if (lead < 0x80) {
    value = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    value = lead & 0x07;
  } else {
    return 0;  // a stray continuation byte or 11111xxx
  }
  if (static_cast<size_t>(end - p) <= extra) return 0;
  for (size_t k = 1; k <= extra; ++k) {
    const uint8_t c = p[k];
    if ((c & 0xC0) != 0x80) return 0;
    value = (value << 6) | (c & 0x3F);
  }
  return extra + 1;
}

// Whether a well-formed sequence of `length` bytes used more bytes than its value needs.
bool IsOverlong(uint32_t value, size_t length) {
  return (length == 2 && value < 0x80) || (length == 3 && value < 0x800) ||
         (length == 4 && value < 0x10000);
}

// Length of the run of ASCII bytes at `p`. Real documents are mostly markup, digits and Latin
// text, so the decoders pass over them a block at a time and only decode the rest byte by byte.
inline size_t AsciiRun(const uint8_t* p, const uint8_t* end) {
  const uint8_t* q = p;
#if defined(__SSE2__)
  while (end - q >= 16) {
    const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
    if (mask != 0) return static_cast<size_t>(q - p) + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    q += 16;
  }
#endif
  while (q < end && *q < 0x80) ++q;
  return static_cast<size_t>(q - p);
}

// Widens the ASCII run at `p` into `out` and returns its length. `out` must have room for a unit
// per byte left: the block that ends the run is stored whole.
inline size_t WidenAscii(const uint8_t* p, const uint8_t* end, char16_t* out) {
  const uint8_t* q = p;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  while (end - q >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
    const int mask = _mm_movemask_epi8(v);
    if (mask != 0) return static_cast<size_t>(q - p) + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    q += 16;
    out += 16;
  }
#endif
  while (q < end && *q < 0x80) *out++ = *q++;
  return static_cast<size_t>(q - p);
}

}  // namespace

const char* IconvNameForCodePage(int code_page) {
  for (const auto& row : kIconvNames) {
    if (row.code_page == code_page) return row.name;
  }
  return nullptr;
}

int EffectiveCodePage(int code_page) {
  if (code_page == kCodePageSystemDefault) return kAnsiCodePage;
  if (IsOwnCodePage(code_page)) return code_page;
  return IconvCanOpen(code_page) ? code_page : kAnsiCodePage;
}

bool IsValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* const end = p + bytes.size();
  while (p < end) {
    p += AsciiRun(p, end);
    if (p == end) break;
    uint32_t value;
    const size_t n = DecodeUtf8At(p, end, value);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view bytes, bool* replaced) {
  // Decoded straight into the text a piece at a time: the piece is cleared while it is small
  // enough to stay in cache, so the text is written to memory once. No byte gives more than one
  // unit except a four-byte sequence, which gives two, so the units never outnumber the bytes.
  constexpr size_t kPiece = 4096;
  std::u16string out;
  out.reserve(bytes.size() + 2);
  bool any = false;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* const end = p + bytes.size();
  while (p < end) {
    const size_t piece_bytes = std::min<size_t>(kPiece, static_cast<size_t>(end - p));
    const uint8_t* const piece_end = p + piece_bytes;
    const size_t base = out.size();
    out.resize(base + piece_bytes + 2);  // a sequence that starts in the piece may end after it
    char16_t* const piece = out.data() + base;
    char16_t* o = piece;
    while (p < piece_end) {
      const uint8_t lead = *p;
      if (lead < 0x80) {
        // A lone ASCII byte between other characters (a space in Cyrillic or CJK text) is
        // cheaper written on its own than through the block widening.
        if (p + 1 < piece_end && p[1] >= 0x80) {
          *o++ = lead;
          ++p;
          continue;
        }
        const size_t run = WidenAscii(p, piece_end, o);
        p += run;
        o += run;
        continue;
      }
      // Two- and three-byte sequences (Cyrillic, Greek, CJK text) take a short road; anything
      // else, including every malformed sequence, the general one.
      const size_t left = static_cast<size_t>(end - p);
      if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && (p[1] & 0xC0) == 0x80) {
        *o++ = static_cast<char16_t>((lead & 0x1F) << 6 | (p[1] & 0x3F));
        p += 2;
        continue;
      }
      if ((lead & 0xF0) == 0xE0 && left >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
        const uint32_t c = (lead & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
        if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
          *o++ = static_cast<char16_t>(c);
          p += 3;
          continue;
        }
      }
      uint32_t c;
      const size_t n = DecodeUtf8At(p, end, c);
      if (n == 0) {
        any = true;
        *o++ = u'?';
        ++p;
        continue;
      }
      p += n;
      // Overlong forms pass the detection but are not decoded: "C0 80" would smuggle a zero
      // unit, "C0 AF" a "/", past every check made on the bytes.
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || IsOverlong(c, n)) {
        any = true;
        *o++ = u'?';
      } else if (c >= 0x10000) {
        c -= 0x10000;
        *o++ = static_cast<char16_t>(0xD800 + (c >> 10));
        *o++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
      } else {
        *o++ = static_cast<char16_t>(c);
      }
    }
    out.resize(base + static_cast<size_t>(o - piece));
  }
  if (replaced != nullptr) *replaced = any;
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text, bool* replaced) {
  std::string out;
  out.reserve(text.size() * 3);
  bool any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsHigh(text[i]) || IsLow(text[i])) {
      any = true;
      c = '?';
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  if (replaced != nullptr) *replaced = any;
  return out;
}

std::u16string TextConverter::ToUtf16(std::string_view bytes, int code_page, bool* replaced) {
  const int cp = EffectiveCodePage(code_page);
  bool any = false;
  std::u16string out;
  switch (cp) {
    case kCodePageUtf8:
      out = Utf8ToUtf16(bytes, &any);
      break;
    case kCodePageUtf16Le:
    case kCodePageUtf16Be:
      out = FromLeBytes(bytes.data(), bytes.size());
      if (cp == kCodePageUtf16Be) {
        for (char16_t& u : out) u = static_cast<char16_t>((u >> 8) | (u << 8));
      }
      if (bytes.size() % 2 != 0) {
        any = true;
        out.push_back(u'?');
      }
      break;
    case kCodePageUtf32Le:
    case kCodePageUtf32:
      out = Utf32ToUtf16(bytes, false, any);
      break;
    case kCodePageUtf32Be:
      out = Utf32ToUtf16(bytes, true, any);
      break;
    default:
      out = IconvDecode(bytes, IconvNameForCodePage(cp), any);
      break;
  }
  if (replaced != nullptr) *replaced = any;
  return out;
}

std::string TextConverter::FromUtf16(std::u16string_view text, int code_page, bool* replaced) {
  const int cp = EffectiveCodePage(code_page);
  bool any = false;
  std::string out;
  switch (cp) {
    case kCodePageUtf8:
      out = Utf16ToUtf8(text, &any);
      break;
    case kCodePageUtf16Le:
      out = ToLeBytes(text);
      break;
    case kCodePageUtf16Be:
      for (char16_t u : text) {
        out.push_back(static_cast<char>(u >> 8));
        out.push_back(static_cast<char>(u & 0xFF));
      }
      break;
    case kCodePageUtf32Le:
    case kCodePageUtf32:
      out = Utf16ToUtf32(text, false, any);
      break;
    case kCodePageUtf32Be:
      out = Utf16ToUtf32(text, true, any);
      break;
    default:
      out = IconvEncode(text, IconvNameForCodePage(cp), any);
      break;
  }
  if (replaced != nullptr) *replaced = any;
  return out;
}

namespace {

// "UTF-32BE" keeps its byte order under our own UTF-32 id.
bool NamesUtf32Be(std::string_view name) {
  if (name.size() != 8) return false;
  static constexpr std::string_view kBe = "utf-32be";
  for (size_t i = 0; i < 8; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kBe[i]) return false;
  }
  return true;
}

}  // namespace

TextConverter::TextConverter(int from_code_page, int to_code_page)
    : m_from(from_code_page), m_to(to_code_page) {}

TextConverter::TextConverter(std::string_view from_name, std::string_view to_name)
    : m_from(CharsetToCodePage(from_name)), m_to(CharsetToCodePage(to_name)) {
  m_from_utf32_be = NamesUtf32Be(from_name);
  m_to_utf32_be = NamesUtf32Be(to_name);
}

std::string TextConverter::Convert(std::string_view bytes) {
  bool replaced_in = false;
  bool replaced_out = false;
  int from = m_from_utf32_be ? kCodePageUtf32Be : m_from;
  int to = m_to_utf32_be ? kCodePageUtf32Be : m_to;
  std::u16string text = ToUtf16(bytes, from, &replaced_in);
  std::string out = FromUtf16(text, to, &replaced_out);
  m_replaced = replaced_in || replaced_out;
  return out;
}

}  // namespace zelq

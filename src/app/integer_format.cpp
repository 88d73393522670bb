/*
 * Walks the text once: plain characters and "%%" are copied, and a conversion is parsed into a
 * Conversion that Render turns into sign, digits and padding. Parsing follows printf's order of
 * flags, width, precision, length modifier and type letter. A step that cannot go on returns the
 * empty text and drops what was built, so callers never get a half-formatted result.
 */
#include "app/integer_format.h"

#include <charconv>

namespace zelq {

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads a decimal number of at most three digits; false when larger than kMaxFormatWidth.
bool ReadSmallNumber(std::u16string_view format, std::size_t& i, int& number) {
  // Without digits the number is 0, so "%.d" means precision 0. Checking the limit after each
  // digit keeps the number at 649 or less, so a long run of digits cannot overflow.
  number = 0;
  while (i < format.size() && IsDigit(format[i])) {
    number = number * 10 + (format[i] - u'0');
    if (number > kMaxFormatWidth) return false;
    ++i;
  }
  return true;
}

struct Conversion {
  bool left = false, plus = false, space = false, zero = false;
  int width = 0;
  // -1 means no precision was given. Any given one, even 0, turns off zero padding.
  int precision = -1;
  bool is_unsigned = false;
  bool narrow_short = false, narrow_char = false, wide = false;
};

std::u16string Render(const Conversion& c, int64_t value) {
  // The value as the conversion's type would see it.
  uint64_t magnitude = 0;
  bool negative = false;
  if (c.is_unsigned) {
    // Cut to the type's size, as printf would: 300 with "%hhu" gives 44, and -1 with "%u" gives
    // 4294967295.
    uint64_t v = static_cast<uint64_t>(value);
    if (c.narrow_char) v = static_cast<uint8_t>(v);
    else if (c.narrow_short) v = static_cast<uint16_t>(v);
    else if (!c.wide) v = static_cast<uint32_t>(v);
    magnitude = v;
  } else {
    int64_t v = value;
    if (c.narrow_char) v = static_cast<int8_t>(v);
    else if (c.narrow_short) v = static_cast<int16_t>(v);
    else if (!c.wide) v = static_cast<int32_t>(v);
    negative = v < 0;
    // Negated as unsigned, because the smallest int64_t has no positive counterpart in its own
    // type.
    magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  }
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, magnitude).ptr;
  std::string digits(buffer, end);
  if (c.precision >= 0) {
    if (c.precision == 0 && magnitude == 0) digits.clear();
    if (static_cast<int>(digits.size()) < c.precision) {
      digits.insert(0, static_cast<std::size_t>(c.precision) - digits.size(), '0');
    }
  }
  std::string sign;
  if (negative) sign = "-";
  else if (!c.is_unsigned && c.plus) sign = "+";
  else if (!c.is_unsigned && c.space) sign = " ";
  std::string out;
  const int length = static_cast<int>(sign.size() + digits.size());
  const int pad = c.width > length ? c.width - length : 0;
  // For 42 with "%+05d" the sign and digits take 3 places, so 2 zeros go between them: "+0042".
  // The "-" flag wins over "0".
  if (c.left) {
    out = sign + digits + std::string(static_cast<std::size_t>(pad), ' ');
  } else if (c.zero && c.precision < 0) {
    out = sign + std::string(static_cast<std::size_t>(pad), '0') + digits;
  } else {
    out = std::string(static_cast<std::size_t>(pad), ' ') + sign + digits;
  }
  return std::u16string(out.begin(), out.end());
}

}  // namespace

std::u16string FormatWithInteger(std::u16string_view format, int64_t value) {
  std::u16string out;
  int conversions = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != u'%') {
      out.push_back(format[i]);
      continue;
    }
    if (++i >= format.size()) return {};
    if (format[i] == u'%') {
      out.push_back(u'%');
      continue;
    }
    Conversion c;
    for (; i < format.size(); ++i) {
      const char16_t f = format[i];
      if (f == u'-') c.left = true;
      else if (f == u'+') c.plus = true;
      else if (f == u' ') c.space = true;
      else if (f == u'0') c.zero = true;
      else if (f == u'#') continue;
      else break;
    }
    if (!ReadSmallNumber(format, i, c.width)) return {};
    if (i < format.size() && format[i] == u'.') {
      ++i;
      if (!ReadSmallNumber(format, i, c.precision)) return {};
    }
    // Length modifiers of C and of Windows (I32, I64), with the sizes of the 32-bit program the
    // texts were written for: long, size_t and ptrdiff_t are 32 bits there.
    static constexpr struct {
      std::u16string_view text;
      int bits;
    } kModifiers[] = {{u"hh", 8}, {u"h", 16},  {u"ll", 64}, {u"I64", 64}, {u"j", 64},
                      {u"I32", 32}, {u"l", 32}, {u"z", 32},  {u"t", 32},   {u"I", 32}};
    // The first match wins, so longer spellings must stand before their own prefixes: "hh" before
    // "h", "I64" before "I".
    for (const auto& m : kModifiers) {
      if (format.substr(i, m.text.size()) == m.text) {
        c.narrow_char = m.bits == 8;
        c.narrow_short = m.bits == 16;
        c.wide = m.bits == 64;
        i += m.text.size();
        break;
      }
    }
    if (i >= format.size()) return {};
    if (format[i] == u'd' || format[i] == u'i') c.is_unsigned = false;
    else if (format[i] == u'u') c.is_unsigned = true;
    else return {};
    if (++conversions > 1) return {};
    out += Render(c, value);
  }
  return conversions == 1 ? out : std::u16string();
}

}  // namespace zelq

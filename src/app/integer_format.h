// Formatting a language text that holds one integer conversion ("%d s"), without printf.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelq {

// printf-style formatting of a language text with one integer, done by our own code so that no
// text from the file ever reaches a printf: `format` must hold exactly one conversion of the
// forms %d, %i or %u with optional flags "-+ 0#", a width, a precision and a length modifier
// (h, hh, l, ll, I64, ...), and any number of "%%". Anything else (no conversion, two, %s, %n,
// a dangling "%") gives "". Width and precision above kMaxFormatWidth are refused too, so the
// result stays small.
inline constexpr int kMaxFormatWidth = 64;
std::u16string FormatWithInteger(std::u16string_view format, int64_t value);

}  // namespace zelq

// The named character references of HTML 4.01 (all 252) plus "apos", and their lookup.
//
// Contract: constant tables; any thread. Lookup folds ASCII letters to lower case, so the 64
// names that HTML spells in two letter cases ("Eacute"/"eacute", "Alpha"/"alpha", "lArr"/"larr")
// each yield one code point for both spellings: the one of the all-lower-case spelling.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zelq {

struct HtmlEntity {
  std::u16string_view name;
  char32_t code_point;
};

// Every named reference in its own spelling, "apos" last.
std::span<const HtmlEntity> HtmlEntityTable();

// Code point of the named reference `name` (without "&" and ";"), ASCII case folded; 0 when
// the name is not one.
char32_t LookupHtmlEntity(std::u16string_view name);

}  // namespace zelq

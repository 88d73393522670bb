// Charset names (as found in xml and html declarations) to Windows code page ids.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelq {

struct CharsetName {
  const char* name;  // lower case
  int code_page;
};

// Charset name to code page id:
//  - an empty name gives 0 (the system's default code page);
//  - a name beginning with "UTF-32" (upper case, exactly) gives kCodePageUtf32 (65005);
//  - otherwise a name shorter than 100 characters is looked up with A-Z folded to lower case;
//  - a name not found, or too long, gives 0.
// Thread-safe; the table is constant.
int CharsetToCodePage(std::string_view name);
int CharsetToCodePage(std::u16string_view name);

// The whole table, for tests and tools.
const CharsetName* CharsetTable(std::size_t* count);

}  // namespace zelq

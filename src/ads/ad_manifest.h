// The advertising manifest: <result> holding <ad> elements, each with <key>, <type>,
// <modifyTime> and <filePath> looked up in that order. Each lookup starts after the child found
// last, so a child that is missing or comes out of order reads as an empty text. Pure; any
// thread; any input (a body that is not a manifest gives no entries).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zelq {

struct AdManifestEntry {
  std::u16string key;
  std::u16string type;
  std::u16string modify_time;
  std::u16string file_path;
};

// Calls `handle` for every <ad> of the first <result>, in document order.
void WalkAdManifest(std::u16string_view xml, const std::function<void(const AdManifestEntry&)>& handle);

// Leading decimal digits (after an optional sign) as a signed 64-bit number; no digits give 0,
// and a number beyond the range saturates.
std::int64_t LeadingInteger(std::u16string_view text);

}  // namespace zelq

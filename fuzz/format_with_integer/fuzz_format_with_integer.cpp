// Language texts are formatted with a number; the text comes from a file anyone may edit. The
// formatter must accept any text, never read beyond it and keep its result small.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/integer_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  int64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | data[i];
  std::u16string format;
  for (size_t i = 8; i + 1 < size; i += 2) format.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  const std::u16string out = zelq::FormatWithInteger(format, value);
  // One conversion adds at most the width limit plus a sign and 20 digits.
  if (out.size() > format.size() + zelq::kMaxFormatWidth + 21) std::abort();
  return 0;
}

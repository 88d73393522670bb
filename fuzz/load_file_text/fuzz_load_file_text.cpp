// Arbitrary file contents through the text file decoder, then through the code page converter
// in both directions. Checks that decoding never leaves a zero unit and that the report stays
// bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/text_converter.h"
#include "support/text_file.h"

namespace {

constexpr int kCodePages[] = {0,     936,   950,   932,   949,   1252,  28591, 54936, 65000,
                              65001, 1200,  1201,  12000, 12001, 65005, 37,    50220, 50225,
                              20127, 10000, 866,   1361,  51949, 20866};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::u16string text;
  std::u16string report;
  uint32_t flags = 0;
  zelq::DecodeTextBytes(bytes, text, report, flags);
  if (text.find(u'\0') != std::u16string::npos) std::abort();
  // Entries stop once the report reaches 1000 units. The longest entry is "read" naming a
  // declared encoding of at most 1024 sample units, each escaped to at most 6.
  if (report.size() > 1000 + 6 * 1024 + 200) std::abort();
  if ((flags & ~0x85u) != 0) std::abort();

  zelq::FindDeclaredEncoding(text);

  if (size > 0) {
    const int cp = kCodePages[data[0] % std::size(kCodePages)];
    std::u16string decoded = zelq::TextConverter::ToUtf16(bytes.substr(1), cp);
    std::string encoded = zelq::TextConverter::FromUtf16(decoded, cp);
    zelq::TextConverter named("utf-8", "gb18030");
    named.Convert(bytes);
  }
  return 0;
}

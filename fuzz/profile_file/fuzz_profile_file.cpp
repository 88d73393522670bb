// Profile files from disk are outside input: any bytes must parse, and edits must keep what
// they promise. The input is the file; its first line (when short) also names what to write.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/pair_code_page_codec.h"
#include "platform/profile_file.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const zelq::testing::PairCodePageCodec codec;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zelq::ProfileText text(bytes, codec);

  // Unchanged content serialises to the same bytes.
  Check(text.ToBytes() == bytes);

  const std::u16string section = u"ZELQ";
  const std::u16string other_key = u"HomePage";
  auto other_before = text.Get(section, other_key);
  (void)text.Get(u"path", u"cache");

  // A value taken from the input (as UTF-16 units, so any text) must read back exactly.
  std::u16string value;
  for (std::size_t i = 0; i + 1 < size && value.size() < 64; i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (c != u'\r' && c != u'\n') value.push_back(c);
  }
  const bool set = text.Set(section, u"ServerUrl", value);
  Check(set);
  auto after = text.Get(section, u"ServerUrl");
  Check(after.has_value() && *after == value);
  // Another key of the section keeps its value.
  Check(text.Get(section, other_key) == other_before);

  // What was written parses back to the same content.
  zelq::ProfileText again(text.ToBytes(), codec);
  Check(again.Get(section, u"ServerUrl") == after);
  Check(again.Encoding() == text.Encoding());
  return 0;
}

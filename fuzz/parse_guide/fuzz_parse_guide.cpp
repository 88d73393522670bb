// Guide replies from a server: any bytes must parse without crashing, channel ids stay unique,
// and the "now" and "next" rules run on whatever came out.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "directory/guide_service.h"
#include "support/text_converter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto channels = zelq::ParseGuide(zelq::Utf8ToUtf16(bytes), u"16");
  std::unordered_set<std::u16string> ids;
  for (const auto& c : channels) {
    if (!ids.insert(c.id).second) std::abort();
    if (c.day_label != u"16") std::abort();
  }
  std::vector<zelq::GuideListing> current;
  zelq::AppendCurrent(channels, u"16:12:00:00", current);
  std::vector<zelq::GuideListing> upcoming;
  zelq::AppendUpcoming({&channels, &channels, nullptr}, u"16:12:00:00", upcoming);
  if (current.size() > channels.size() || upcoming.size() > channels.size()) std::abort();
  return 0;
}

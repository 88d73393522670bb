// The advertising manifest comes from the network: any bytes must walk without harm.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ads/ad_manifest.h"
#include "ads/ad_slots.h"
#include "support/text_converter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string xml = zelq::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  size_t entries = 0;
  zelq::WalkAdManifest(xml, [&](const zelq::AdManifestEntry& entry) {
    ++entries;
    // Every field is a piece of the document.
    if (entry.key.size() > xml.size() || entry.file_path.size() > xml.size()) std::abort();
    zelq::LeadingInteger(entry.modify_time);
    zelq::LeadingInteger(entry.type);
    zelq::FindAdSlot(entry.key);
    zelq::AdStoredTime(entry.file_path);
    zelq::AdPackageStartPage("/root", entry.file_path);
  });
  if (entries > xml.size()) std::abort();
  return 0;
}

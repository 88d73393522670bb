/*
 * Turns manifest XML into one callback per ad with the fields left as text, and separately reads
 * such text as a number that cannot overflow, so that times can be compared.
 */
#include "ads/ad_manifest.h"

#include <limits>

#include "support/xml_reader.h"

namespace zelq {

void WalkAdManifest(std::u16string_view xml, const std::function<void(const AdManifestEntry&)>& handle) {
  XmlReader reader(xml);
  if (!reader.SeekElement(u"result")) return;
  while (reader.SeekChildElement(u"ad")) {
    if (!reader.EnterElement()) break;
    AdManifestEntry entry;
    auto read = [&](std::u16string_view name, std::u16string& out) {
      if (reader.SeekChildElement(name)) out = reader.ReadChildData();
    };
    read(u"key", entry.key);
    read(u"type", entry.type);
    read(u"modifyTime", entry.modify_time);
    read(u"filePath", entry.file_path);
    handle(entry);
    // Back on the ad's own level, so the next search continues with the ad after it.
    if (!reader.LeaveElement()) break;
  }
}

std::int64_t LeadingInteger(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  std::int64_t value = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const int digit = text[i] - u'0';
    // Tested before multiplying: with 922337203685477580 read so far, a further 7 gives exactly
    // kMax, while an 8 exceeds the limit and saturates.
    if (value > (kMax - digit) / 10) return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

}  // namespace zelq

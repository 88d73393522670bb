/*
 * Converts between a slot's setting text and its parts: one function joins time, marker and start
 * page, and two others split at the same marker to get the time or the path back.
 */
#include "ads/ad_slots.h"

#include <algorithm>

#include "support/text_converter.h"

namespace zelq {

// The result points into kAdSlots, so a caller can subtract the array's start to get the slot's
// index.
const AdSlot* FindAdSlot(std::u16string_view key) {
  for (const auto& slot : kAdSlots) {
    if (key == slot.key) return &slot;
  }
  return nullptr;
}

std::u16string AdStoredTime(std::u16string_view value, bool package_held) {
  size_t at = value.find(kAdStoredTimeMarker);
  return at == std::u16string_view::npos || !package_held ? std::u16string() : std::u16string(value.substr(0, at));
}

std::u16string AdPackageSettingValue(std::u16string_view modify_time, const AdSlot& slot) {
  std::u16string value(modify_time);
  value += kAdStoredTimeMarker;
  value += slot.stored_folder;
  value += u"\\index.html";
  return value;
}

std::optional<std::filesystem::path> AdPackageStartPage(const std::filesystem::path& root,
                                                        std::u16string_view value) {
  size_t at = value.find(kAdStoredTimeMarker);
  if (at == std::u16string_view::npos) return std::nullopt;
  std::u16string relative(value.substr(at + std::char_traits<char16_t>::length(kAdStoredTimeMarker)));
  std::replace(relative.begin(), relative.end(), u'\\', u'/');
  std::filesystem::path path = std::filesystem::path(Utf16ToUtf8(relative)).lexically_normal();
  // Normalising moves any surplus ".." to the front, so "a/../../b" becomes "../b" and is refused;
  // an absolute path would replace `root` when joined.
  if (relative.empty() || path.is_absolute() || path.empty() || *path.begin() == "..") return std::nullopt;
  return root / path;
}

}  // namespace zelq

/*
 * Decides what a pane opens from its setting text alone, without touching the disk. The text after
 * the stored-time marker, or the whole setting in the main pane, is tried as a web address first
 * and otherwise as a path below the root. Whatever fits neither leaves the kind at kNothing.
 */
#include "ads/web_pane_target.h"

#include <algorithm>

#include "ads/ad_slots.h"
#include "support/text_converter.h"

namespace zelq {

namespace {

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::u16string ToLower(std::u16string_view text) {
  std::u16string out(text);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
  // The prefix must already be in lower case; only the text is folded, and only its A to Z.
  return text.size() >= prefix.size() && ToLower(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

WebPaneTarget ResolveWebPaneTarget(std::u16string_view setting, WebPaneKind pane,
                                   const std::filesystem::path& root) {
  WebPaneTarget target;
  if (setting.empty()) return target;
  std::u16string_view text = setting;
  const size_t marker = setting.find(kAdStoredTimeMarker);
  if (marker != std::u16string_view::npos) {
    text = setting.substr(marker + std::char_traits<char16_t>::length(kAdStoredTimeMarker));
  } else if (pane == WebPaneKind::kApps) {
    return target;
  }
  if (text.empty()) return target;
  if (StartsWithIgnoringCase(text, u"http://") || StartsWithIgnoringCase(text, u"https://")) {
    target.kind = WebPaneTarget::Kind::kWebAddress;
    target.address = ToLower(text);
    return target;
  }
  std::u16string relative(text);
  std::replace(relative.begin(), relative.end(), u'\\', u'/');
  const std::filesystem::path path = std::filesystem::path(Utf16ToUtf8(relative)).lexically_normal();
  // Normalising leaves ".." steps only at the front of a relative path, so testing the first
  // component is enough: "a/../../x" becomes "../x" and is refused.
  if (path.empty() || path.is_absolute() || *path.begin() == "..") return target;
  target.kind = WebPaneTarget::Kind::kStartPage;
  target.start_page = root / path;
  return target;
}

}  // namespace zelq

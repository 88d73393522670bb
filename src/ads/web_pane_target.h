// What a web pane opens for its advertising slot setting.
//
// A setting holds either a web address, or a stored time, "<EOF>" and a start page path below
// the advertising root (the data folder, where the advertising manager unpacks packages). The
// main pane opens a setting without "<EOF>" as it stands; the apps pane opens only package
// settings. A web address is recognised by its "http://" or "https://" prefix in any letter
// case and opened in lower case; a file path keeps its case (file names are case-sensitive
// here) and may not leave the root. Pure; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zelq {

enum class WebPaneKind { kMain, kApps };

struct WebPaneTarget {
  enum class Kind { kNothing, kWebAddress, kStartPage };
  Kind kind = Kind::kNothing;
  std::u16string address;          // kWebAddress
  std::filesystem::path start_page;  // kStartPage: below the root
};

WebPaneTarget ResolveWebPaneTarget(std::u16string_view setting, WebPaneKind pane,
                                   const std::filesystem::path& root);

}  // namespace zelq

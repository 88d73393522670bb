// The three advertising slots: their setting key (also their manifest key), package file and
// package folder, relative to the advertising root folder.
//
// A slot's setting value is either a web address (type 1) or
//   <modifyTime> "<EOF>" <package folder> "\index.html"
// with Windows separators, as every existing config.ini holds it; readers take either separator.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelq {

struct AdSlot {
  const char16_t* key;
  const char* package_file;    // "Advertise/Fix.zip"
  const char* package_folder;  // "Advertise/Fix"
  const char16_t* stored_folder;  // "Advertise\\Fix" as written into the setting
};

inline constexpr std::array<AdSlot, 3> kAdSlots = {{
    {u"WEB_TV_AD_RIGHT", "Advertise/Fix.zip", "Advertise/Fix", u"Advertise\\Fix"},
    {u"WEB_TV_AD_APP", "Advertise/App.zip", "Advertise/App", u"Advertise\\App"},
    {u"WEB_TV_AD_POP", "Advertise/Pop.zip", "Advertise/Pop", u"Advertise\\Pop"},
}};

inline constexpr char16_t kAdStoredTimeMarker[] = u"<EOF>";

// The slot of a manifest key (compared exactly), or nullptr.
const AdSlot* FindAdSlot(std::u16string_view key);

// The stored time of a setting value: the text before "<EOF>", empty without the marker, and
// empty when the slot's package file is not held (`package_held` false), so that the package
// is fetched again.
std::u16string AdStoredTime(std::u16string_view value, bool package_held = true);

// The setting value of an unpacked package: time "<EOF>" folder "\index.html".
std::u16string AdPackageSettingValue(std::u16string_view modify_time, const AdSlot& slot);

// Where a slot's setting points: the start page file inside `root` for a package value (either
// separator; nothing when the path would leave `root`), or nothing for a web address.
std::optional<std::filesystem::path> AdPackageStartPage(const std::filesystem::path& root,
                                                        std::u16string_view value);

}  // namespace zelq

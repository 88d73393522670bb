/*
 * Keeps one profile value, the cache folder, in a file inside the data folder. Write trims the
 * folder's own path and passes it to WriteValue. Read and WriteValue share file, section, key and
 * codec, so each finds what the other stored.
 */
#include "app/cache_path_setting.h"

#include "app/ansi_profile_codec.h"
#include "app/settings_store.h"
#include "platform/profile_file.h"
#include "support/text_converter.h"

namespace zelq {

std::filesystem::path CachePathSetting::FilePath(const std::filesystem::path& data_folder) {
  return data_folder / kFileName;
}

std::u16string CachePathSetting::Read(const std::filesystem::path& data_folder) {
  std::u16string value =
      ReadProfileString(FilePath(data_folder), kSection, kKey, u"", AnsiProfileCodec::Shared());
  return CutToUnits(std::move(value), SettingsStore::kMaxValueUnits);
}

bool CachePathSetting::Write(const std::filesystem::path& data_folder) {
  // The size test spares the root folder: "/" stays "/", while "/data//" loses both slashes and
  // becomes "/data".
  std::string folder = data_folder.string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // File names on Linux are UTF-8 bytes; a folder name that is not becomes "?" in places.
  return WriteValue(data_folder, Utf8ToUtf16(folder));
}

bool CachePathSetting::WriteValue(const std::filesystem::path& data_folder,
                                  std::u16string_view value) {
  return WriteProfileString(FilePath(data_folder), kSection, kKey, value,
                            AnsiProfileCodec::Shared());
}

}  // namespace zelq

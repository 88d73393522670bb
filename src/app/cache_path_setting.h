// "setting.ini" in the data folder: section [path], key "cache", the folder the streaming
// engine caches into (the data folder itself, without a trailing separator). Written at
// start-up, read when the engine is started. Same profile rules and code page as config.ini;
// plain text. Any thread; no lock (one writer at start-up, readers after it).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zelq {

class CachePathSetting {
 public:
  static constexpr char kFileName[] = "setting.ini";
  static constexpr char16_t kSection[] = u"path";
  static constexpr char16_t kKey[] = u"cache";

  // data_folder/setting.ini
  static std::filesystem::path FilePath(const std::filesystem::path& data_folder);

  // The "cache" value, cut to 1023 UTF-16 units (the reader's 1024-unit buffer); "" when the
  // file or the key is missing.
  static std::u16string Read(const std::filesystem::path& data_folder);

  // Stores `data_folder` itself as the "cache" value (trailing separators removed). False when
  // the file could not be written.
  static bool Write(const std::filesystem::path& data_folder);
  // Stores `value` as the "cache" value.
  static bool WriteValue(const std::filesystem::path& data_folder, std::u16string_view value);
};

}  // namespace zelq

#include "app/data_folder.h"

#include <system_error>

#include "app/cache_path_setting.h"

namespace zelq {

namespace fs = std::filesystem;

namespace {

// Moves `from` to `to` unless `to` exists. rename() would replace an existing file, which the
// move must never do: the data folder's copy is the user's.
bool MoveWithoutReplacing(const fs::path& from, const fs::path& to) {
  std::error_code error;
  if (fs::exists(to, error) || error) return false;
  fs::rename(from, to, error);
  if (!error) return true;
  if (error != std::errc::cross_device_link) return false;
  if (!fs::copy_file(from, to, fs::copy_options::none, error) || error) return false;
  fs::remove(from, error);
  return true;
}

}  // namespace

DataFolderResult PrepareDataFolder(const fs::path& program_folder, const fs::path& data_folder) {
  DataFolderResult result;
  if (data_folder.empty()) return result;
  std::error_code error;
  fs::create_directories(data_folder, error);
  result.folder_ready = fs::is_directory(data_folder, error);

  const fs::path installed = program_folder / CachePathSetting::kFileName;
  if (!fs::is_regular_file(installed, error)) return result;
  result.setting_moved = MoveWithoutReplacing(installed, CachePathSetting::FilePath(data_folder));
  result.cache_written = CachePathSetting::Write(data_folder);
  return result;
}

}  // namespace zelq

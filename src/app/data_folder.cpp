#include "app/data_folder.h"

#include <system_error>

#include "app/cache_path_setting.h"

namespace zelq {

namespace fs = std::filesystem;

namespace {

// Moves `from` to `to` unless `to` exists. rename() would replace an existing file, which the
// move must never do: the data folder's copy is the user's. A program folder the user may not
// change (an installation owned by root) keeps its file, and the user gets a copy.
bool MoveWithoutReplacing(const fs::path& from, const fs::path& to) {
  std::error_code error;
  if (fs::exists(to, error) || error) return false;
  fs::rename(from, to, error);
  if (!error) return true;
  const bool folder_not_ours = error == std::errc::permission_denied ||
                               error == std::errc::operation_not_permitted ||
                               error == std::errc::read_only_file_system;
  if (error != std::errc::cross_device_link && !folder_not_ours) return false;
  if (!fs::copy_file(from, to, fs::copy_options::none, error) || error) return false;
  if (!folder_not_ours) fs::remove(from, error);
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

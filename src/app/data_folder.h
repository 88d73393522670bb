// Preparing the data folder at start-up: create it, and take over the engine's cache setting
// (setting.ini) that an installation left beside the program.
//
// Any thread; called once, before the main window exists.
#pragma once

#include <filesystem>

namespace zelq {

struct DataFolderResult {
  bool folder_ready = false;   // the data folder exists (made now or before)
  bool setting_moved = false;  // setting.ini went (or, from a folder not the user's, was copied) to the data folder
  bool cache_written = false;  // the data folder's setting.ini got its "cache" key
};

// Creates `data_folder` (an existing one is fine). When the program folder holds setting.ini,
// moves it into the data folder unless one is there already (then both stay: the data folder's
// copy is never overwritten), and in either case writes the data folder path as the "cache"
// value of the data folder's setting.ini. Without setting.ini in the program folder nothing is
// moved or written. A move across file systems copies and then removes the original; a program
// folder the user may not change keeps its setting.ini, and the data folder gets a copy.
DataFolderResult PrepareDataFolder(const std::filesystem::path& program_folder,
                                   const std::filesystem::path& data_folder);

}  // namespace zelq

// Where the program's files are.
//
// The program folder is the folder of the running executable: config.ini, ppp.conf,
// languages/, skin/Default/ and the companion programs lie there. The data folder is
// $XDG_DATA_HOME/ZELQ (default ~/.local/share/ZELQ): setting.ini, bi.dat, the advertising folders.
// Tests point either one elsewhere with the overrides. Thread-safe.
#pragma once

#include <filesystem>
#include <optional>

namespace zelq {

// The folder of the running executable, or the override when one is set.
std::filesystem::path ProgramFolder();

// The program's data folder (not created here), or the override when one is set.
std::filesystem::path DataFolder();

// Overrides for tests and tools; std::nullopt restores the default.
void SetProgramFolderOverride(std::optional<std::filesystem::path> folder);
void SetDataFolderOverride(std::optional<std::filesystem::path> folder);

}  // namespace zelq

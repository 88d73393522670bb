/*
 * Works out two base folders afresh on each call, one from the link to the running executable and
 * one from the environment. An override, once set, wins over either. One mutex guards both
 * overrides and is released before the lookup, which touches no shared state.
 */
#include "platform/program_paths.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace zelq {
namespace {

std::mutex g_mutex;
std::optional<std::filesystem::path> g_program_override;
std::optional<std::filesystem::path> g_data_override;

std::filesystem::path HomeFolder() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset; joined as it is, it would give the relative path .local/share.
  return (home && *home) ? std::filesystem::path(home) : std::filesystem::path("/tmp");
}

}  // namespace

std::filesystem::path ProgramFolder() {
  {
    std::lock_guard lock(g_mutex);
    if (g_program_override) return *g_program_override;
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Neither call throws: if the current folder cannot be found either, the result is an empty
  // path.
  if (ec || exe.empty()) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

std::filesystem::path DataFolder() {
  {
    std::lock_guard lock(g_mutex);
    if (g_data_override) return *g_data_override;
  }
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
  std::filesystem::path base = (xdg && *xdg == '/') ? std::filesystem::path(xdg)
                                                     : HomeFolder() / ".local" / "share";
  return base / "ZELQ";
}

void SetProgramFolderOverride(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(g_mutex);
  g_program_override = std::move(folder);
}

void SetDataFolderOverride(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(g_mutex);
  g_data_override = std::move(folder);
}

}  // namespace zelq

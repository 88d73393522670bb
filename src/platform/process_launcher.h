// Starting the companion programs (the diagnostic tool, the updater, the pop-up program, a fresh
// copy of ourselves) as separate processes.
//
// The program is started by path with no arguments but its own name, the caller's environment
// and working folder, and no descriptor of ours beyond standard input, output and error (every
// other one is closed in the child before it runs). The started process is not waited for:
// a reaper thread collects it when it ends, so no zombie stays behind. Any thread.
#pragma once

#include <filesystem>
#include <string>

namespace zelq {

struct ProcessStart {
  bool started = false;
  int error = 0;  // errno of the failed start; 0 when started
};

// Starts `program` (an executable file path). Fails with ENOENT when it does not exist and
// EACCES when it is not executable, before anything is started.
ProcessStart StartProgram(const std::filesystem::path& program);

}  // namespace zelq

// Last-resort handling of a processor fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT).
//
// A fault on the thread marked as the GUI thread starts a fresh copy of the program (no
// descriptor inherited beyond 0-2; it goes through the one-copy check like any start) and ends
// this one with exit code 1. A fault on any other thread appends the call stack to "Except.txt"
// in the current directory and ends the process with exit code 255 (all the bits Linux keeps of
// the report's exit code). The report:
//
//   CallStack:
//   <blank line>
//   <program counter>\t<frame address>\t<symbol>+0x<offset>     one line per frame with a symbol
//
// Frames whose symbol is not known leave no line; names stay mangled, as demangling allocates.
// Two mends: when the current directory cannot be written the report goes to the fallback
// folder (the data folder), so it is never lost; and a copy that faults on its GUI thread within
// `restart_guard` of being started by a restart is not restarted again (no endless crash loop):
// its fault is reported like a worker's. If the restart itself fails, "ZELQ: restart failed
// (<errno>)." goes to standard output and the process still ends with exit code 1.
//
// The handler is async-signal-safe: everything it needs (paths, the environment for the new
// copy, the unwinder) is prepared by Install; it writes with open/write/close only. A second
// fault while it runs, on any thread, ends in the signal's default action; an alarm ends a
// handler stuck in the unwinder after 5 s. Install runs once, early on the GUI thread.
#pragma once

#include <chrono>
#include <filesystem>

namespace zelq {

struct CrashReportOptions {
  // Where Except.txt goes when the current directory cannot be written.
  std::filesystem::path fallback_folder;
  // The program to start again. Default: this process's own executable.
  std::filesystem::path program;
  std::chrono::seconds restart_guard{10};
};

// Installs the handlers and marks the calling thread as the GUI thread. False when a handler
// could not be installed (the faults then take their default action).
bool InstallCrashReport(const CrashReportOptions& options);

// The name of the environment variable a restarted copy finds its restart time in (seconds of
// the monotonic clock).
inline constexpr const char* kRestartedAtVariable = "ZELQ_RESTARTED_AT";

}  // namespace zelq

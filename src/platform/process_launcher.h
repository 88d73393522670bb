// Starting the companion programs (the diagnostic tool, the updater, the pop-up program, a fresh
// copy of ourselves) as separate processes, and asking a program a short question (its
// version, a server's name) with a bound on how long the answer may take.
//
// The program is started by path with no arguments but its own name, the caller's environment
// and working folder, and no descriptor of ours beyond standard input, output and error (every
// other one is closed in the child before it runs). The started process is not waited for:
// a reaper thread collects it when it ends, so no zombie stays behind. Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace zelq {

struct ProcessStart {
  bool started = false;
  int error = 0;  // errno of the failed start; 0 when started
};

// Starts `program` (an executable file path). Fails with ENOENT when it does not exist and
// EACCES when it is not executable, before anything is started.
ProcessStart StartProgram(const std::filesystem::path& program);

// A program asked a question: run by path (never through a shell) with `args` after its own
// name, the caller's environment with `environment` ("NAME=VALUE") set on top, standard input
// and error on /dev/null and no other descriptor of ours, in a process group of its own.
struct ProgramRequest {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::chrono::milliseconds time_limit{2000};
  std::vector<std::string> environment;
  std::size_t max_output_bytes = 64 * 1024;  // more standard output is read and dropped
};

struct ProgramRun {
  enum class Ending {
    kNotStarted,  // `error` tells why (ENOENT, EACCES, or what the spawn said)
    kExited,      // `exit_code` holds its exit status
    kSignalled,   // ended by a signal of its own or someone else's
    kTimedOut,    // still running at the time limit: its group was killed
    kStopped,     // the caller's stop came first: its group was killed
  };
  Ending ending = Ending::kNotStarted;
  int exit_code = -1;
  int error = 0;
  std::string output;  // standard output up to the moment it ended or was killed
};

// Runs `request` and waits (on the calling thread, without polling) until the program ends,
// its time limit passes or `stop` is requested, whichever comes first. A program still running
// then is killed with its whole process group (SIGKILL) and collected by a thread of its own,
// so the call returns at once even if the kill takes effect late. The wait ends when the
// program itself ends: a child it left behind holding the output open does not extend it.
// Any thread.
ProgramRun RunProgram(const ProgramRequest& request, std::stop_token stop = {});

// The seam the checks that ask programs go through; tests give their own answers.
using ProgramRunner = std::function<ProgramRun(const ProgramRequest& request, std::stop_token stop)>;

}  // namespace zelq

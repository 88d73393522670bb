// The crash report under repetition: N runs of a worker fault and N of a GUI-thread fault in the
// crash probe (tests/app/crash_probe.cpp). Prints, per kind, how many runs left what they must
// (a complete Except.txt and exit code 255; a restarted copy and exit code 1), how many hung
// (no exit within 5 s), and the time from the fault to the faulting process's end.
//
//   crash_bench [RUNS]      (default 100)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Starts the probe as a child process, times its end and judges each run by its exit code and the
// files it leaves. main runs the worker faults, then the GUI faults, strictly one after another,
// and passes the collected outcomes to Report. The runs share one scratch folder, emptied at the
// start of each, and RunOnce waits for any child of this process, so two runs must not overlap.
// main has to become the subreaper before the first run, or a restarted copy could not be waited
// for here.
extern char** environ;

namespace {

namespace fs = std::filesystem;

long long NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// A missing file reads as an empty string, which then fails the report's prefix test.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// fault_to_exit_ms means nothing when hung is set: it stays 0 and Report leaves it out.
struct Outcome {
  bool complete = false;
  bool hung = false;
  double fault_to_exit_ms = 0;
};

// One run in a fresh folder; the restarted copy (GUI faults) is reaped too, as this process is
// the subreaper of the probe's descendants.
Outcome RunOnce(const std::string& probe, const char* mode, const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::vector<std::string> strings;
  for (char** e = environ; *e != nullptr; ++e) strings.emplace_back(*e);
  strings.push_back(std::string("CRASH_PROBE_MODE=") + mode);
  strings.push_back("CRASH_PROBE_STAMP=1");
  // Pointers are taken only once strings is complete, because a later push_back could move the
  // strings and leave them dangling.
  std::vector<char*> envp;
  for (auto& s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  // The child changes to its folder before the program is started, so a relative probe path would
  // be looked up there; main passes an absolute one.
  std::string path = probe;
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  Outcome outcome;
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return outcome;
  }
  // Reading stops at the first newline, without waiting for the pipe to close. The 5 s limit below
  // starts after this.
  std::string stamp;
  char buffer[64];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    stamp.append(buffer, static_cast<size_t>(n));
    if (stamp.find('\n') != std::string::npos) break;
  }
  int probe_code = -1;
  long long probe_end = 0;
  // Only a GUI fault has a second process to wait for. If the probe ends and no restarted copy is
  // ever reaped, the run lasts until the deadline and counts as hung.
  bool others_done = std::string(mode) != "gui-segv";
  const long long deadline = NowNs() + 5'000'000'000LL;
  while (NowNs() < deadline && (probe_code < 0 || !others_done)) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, WNOHANG);
    if (ended == pid) {
      probe_end = NowNs();
      // A death by signal maps above 128, for example SIGSEGV (11) to 139, so it matches neither
      // expected code.
      probe_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (ended > 0) {
      others_done = true;
    } else {
      ::usleep(200);
    }
  }
  ::close(pipe_fds[0]);
  if (probe_code < 0 || !others_done) {
    outcome.hung = true;
    ::kill(pid, SIGKILL);
    // Reaps until no child is left, so that a late exit is not taken for the next run's restarted
    // copy.
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
    return outcome;
  }
  // The stamp has to be in nanoseconds on the clock of NowNs(): a difference of 2,500,000 gives
  // 2.5 ms.
  outcome.fault_to_exit_ms = static_cast<double>(probe_end - std::atoll(stamp.c_str())) / 1e6;
  if (std::string(mode) == "gui-segv") {
    outcome.complete = probe_code == 1 && fs::exists(folder / "restarted.txt") && !fs::exists(folder / "Except.txt");
  } else {
    const std::string report = ReadAll(folder / "Except.txt");
    outcome.complete = probe_code == 255 && report.rfind("CallStack:\n\n", 0) == 0 &&
                       report.find("CrashProbeSegv") != std::string::npos;
  }
  return outcome;
}

void Report(const char* title, const std::vector<Outcome>& outcomes) {
  std::vector<double> times;
  int complete = 0;
  int hung = 0;
  for (const Outcome& o : outcomes) {
    complete += o.complete;
    hung += o.hung;
    if (!o.hung) times.push_back(o.fault_to_exit_ms);
  }
  std::sort(times.begin(), times.end());
  // The index is rounded down: with 100 times, the median is element 49 (49.5) and p95 element 94
  // (94.05).
  const auto at = [&](double q) { return times.empty() ? 0.0 : times[static_cast<size_t>(q * (times.size() - 1))]; };
  std::printf("%-34s runs %3zu  complete %3d  hung %d  fault to exit: median %.2f ms  p95 %.2f ms  max %.2f ms\n", title,
              outcomes.size(), complete, hung, at(0.5), at(0.95), times.empty() ? 0.0 : times.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 100;
  const fs::path here = fs::canonical("/proc/self/exe").parent_path();
  const std::string probe = (here.parent_path() / "test-bin" / "crash_probe").string();
  if (!fs::exists(probe)) {
    std::fprintf(stderr, "crash_bench: %s is missing (build the tests)\n", probe.c_str());
    return 1;
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // The process id keeps benchmarks running at the same time out of each other's folder.
  const fs::path scratch = fs::temp_directory_path() / ("zelq-crash-bench-" + std::to_string(::getpid()));
  std::vector<Outcome> worker;
  std::vector<Outcome> gui;
  for (int i = 0; i < runs; ++i) worker.push_back(RunOnce(probe, "worker-segv", scratch));
  for (int i = 0; i < runs; ++i) gui.push_back(RunOnce(probe, "gui-segv", scratch));
  fs::remove_all(scratch);
  Report("worker fault (Except.txt, 255)", worker);
  Report("GUI-thread fault (restart, 1)", gui);
  return 0;
}

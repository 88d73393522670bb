// The crash report, on a real program that faults on purpose (crash_probe): a worker's fault
// leaves the call stack in Except.txt and exit code 255, in the data folder when the current
// directory cannot be written; a GUI-thread fault starts a fresh copy and ends with 1, once; a
// failed restart says so.
#include "app/crash_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/file_bytes.h"
#include "common/temp_folder.h"

extern char** environ;

namespace zelq {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using testing::ReadAll;

struct ProbeRun {
  int probe_exit = -1;
  std::vector<int> others;  // exit codes of the processes the probe started, in the order they ended
  std::string output;
};

// Runs the probe in `folder` with `env` and collects every process it leads to: the test is
// their subreaper, so a restarted copy is its child too. Gives up after 20 s.
ProbeRun RunProbe(const fs::path& folder, const std::map<std::string, std::string>& env, const fs::path& output) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::vector<std::string> strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("CRASH_PROBE_", 0) == 0 || entry.rfind(kRestartedAtVariable, 0) == 0) continue;
    strings.push_back(entry);
  }
  for (const auto& [name, value] : env) strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::string path = ZELQ_CRASH_PROBE;
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  ProbeRun run;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < until) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, WNOHANG);
    if (ended > 0) {
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      (ended == pid ? run.probe_exit : run.others.emplace_back()) = code;
      continue;
    }
    if (ended < 0 && errno == ECHILD) break;  // every process of the run has ended
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.output = ReadAll(output);
  return run;
}

// The report's frame lines: program counter, frame address, symbol + offset.
std::vector<std::string> FrameLines(const std::string& report) {
  std::vector<std::string> lines;
  std::istringstream in(report);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "CallStack:");
  std::getline(in, line);
  EXPECT_EQ(line, "");
  const std::regex frame(R"(0x[0-9a-f]+\t0x[0-9a-f]+\t[^\t ]+\+0x[0-9A-F]+)");
  while (std::getline(in, line)) {
    EXPECT_TRUE(std::regex_match(line, frame)) << line;
    lines.push_back(line);
  }
  return lines;
}

struct WorkerCase {
  const char* name;
  const char* mode;
  const char* faulting_function;  // a frame line names it
  // The worker's frame has a name (a call to abort lands in the worker's unnamed cold part).
  bool caller_named;
};
std::ostream& operator<<(std::ostream& out, const WorkerCase& c) { return out << c.name; }

class WorkerFaultTest : public ::testing::TestWithParam<WorkerCase> {};

TEST_P(WorkerFaultTest, LeavesTheCallStackAndEndsWith255) {
  testing::TempFolder cwd;
  testing::TempFolder data;
  const ProbeRun run = RunProbe(cwd.Path(), {{"CRASH_PROBE_MODE", GetParam().mode}, {"CRASH_PROBE_FALLBACK", data.Path().string()}},
                           data.Path() / "out.txt");
  EXPECT_EQ(run.probe_exit, 255) << run.output;
  EXPECT_TRUE(run.others.empty());
  const std::string report = ReadAll(cwd.Path() / "Except.txt");
  const std::vector<std::string> frames = FrameLines(report);
  // The faulting function, then the walk goes on to the worker that called it.
  const auto faulting = report.find(GetParam().faulting_function);
  ASSERT_NE(faulting, std::string::npos) << report;
  if (GetParam().caller_named) {
    EXPECT_NE(report.find("CrashProbeWorker", faulting), std::string::npos) << report;
  }
  EXPECT_GE(frames.size(), 2u) << report;
  EXPECT_FALSE(fs::exists(data.Path() / "Except.txt"));
}

INSTANTIATE_TEST_SUITE_P(Faults, WorkerFaultTest,
                         ::testing::Values(WorkerCase{"Segv", "worker-segv", "CrashProbeSegv", true},
                                           WorkerCase{"Fpe", "worker-fpe", "CrashProbeDivide", true},
                                           WorkerCase{"Abort", "worker-abort", "\tabort+", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CrashReportTest, UnwritableCurrentDirectorySendsTheReportToTheDataFolder) {
  testing::TempFolder data;
  // Not even root may create a file in /proc.
  const ProbeRun run = RunProbe("/proc", {{"CRASH_PROBE_MODE", "worker-segv"}, {"CRASH_PROBE_FALLBACK", data.Path().string()}},
                           data.Path() / "out.txt");
  EXPECT_EQ(run.probe_exit, 255);
  EXPECT_FALSE(FrameLines(ReadAll(data.Path() / "Except.txt")).empty());
}

TEST(CrashReportTest, GuiThreadFaultStartsAFreshCopyAndEndsWith1) {
  testing::TempFolder cwd;
  const ProbeRun run = RunProbe(cwd.Path(), {{"CRASH_PROBE_MODE", "gui-segv"}}, cwd.Path() / "out.txt");
  // The faulting copy ended with 1, the fresh one with 0 after it had been told it was restarted.
  EXPECT_EQ(run.probe_exit, 1) << run.output;
  EXPECT_EQ(run.others, std::vector<int>{0});
  EXPECT_FALSE(ReadAll(cwd.Path() / "restarted.txt").empty());
  EXPECT_FALSE(fs::exists(cwd.Path() / "Except.txt"));
}

TEST(CrashReportTest, ACopyThatFaultsAgainSoonAfterItsRestartIsReportedNotRestarted) {
  testing::TempFolder cwd;
  const ProbeRun run =
      RunProbe(cwd.Path(), {{"CRASH_PROBE_MODE", "gui-segv"}, {"CRASH_PROBE_FAULT_AGAIN", "1"}}, cwd.Path() / "out.txt");
  EXPECT_EQ(run.probe_exit, 1) << run.output;
  EXPECT_EQ(run.others, std::vector<int>{255});
  const std::vector<std::string> frames = FrameLines(ReadAll(cwd.Path() / "Except.txt"));
  ASSERT_FALSE(frames.empty());
  EXPECT_NE(frames.front().find("CrashProbeSegv"), std::string::npos);
}

TEST(CrashReportTest, FailedRestartSaysSoAndStillEndsWith1) {
  testing::TempFolder cwd;
  const ProbeRun run = RunProbe(cwd.Path(), {{"CRASH_PROBE_MODE", "gui-segv"}, {"CRASH_PROBE_PROGRAM", "/nonexistent/ZELQ"}},
                           cwd.Path() / "out.txt");
  EXPECT_EQ(run.probe_exit, 1);
  EXPECT_EQ(run.output, "ZELQ: restart failed (2).\n");
}

}  // namespace
}  // namespace zelq

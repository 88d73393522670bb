// Starting companion programs: missing and unusable files are told apart before anything runs,
// and the child sees none of our descriptors. Asking a program: its output and exit status come
// back, arguments reach it untouched by any shell, and a program that does not answer in time
// or is stopped is killed with what it started.
#include "platform/process_launcher.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stop_token>
#include <thread>

#include "common/temp_folder.h"
#include "common/wait_until.h"

namespace zelq {
namespace {

namespace fs = std::filesystem;

void WriteScript(const fs::path& path, const std::string& body, bool executable) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

bool WaitForFile(const fs::path& path) {
  return testing::WaitUntil([&] {
    std::error_code ec;
    return fs::exists(path, ec) && fs::file_size(path, ec) > 0;
  }, 10000);
}

TEST(ProcessLauncherTest, MissingAndNotExecutableFilesFailBeforeAnythingStarts) {
  testing::TempFolder temp;
  const ProcessStart missing = StartProgram(temp.Path() / "Lofter");
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, ENOENT);
  WriteScript(temp.Path() / "Corvane", "touch ran\n", false);
  const ProcessStart refused = StartProgram(temp.Path() / "Corvane");
  EXPECT_FALSE(refused.started);
  EXPECT_EQ(refused.error, EACCES);
}

TEST(ProcessLauncherTest, ChildRunsWithoutOurDescriptors) {
  testing::TempFolder temp;
  // A descriptor without close-on-exec, as a library might leave one.
  // At a number the listing itself would never take.
  const int opened = ::open((temp.Path() / "leak").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(opened, 0);
  const int leaked = ::dup2(opened, 57);
  ::close(opened);
  ASSERT_EQ(leaked, 57);
  const fs::path report = temp.Path() / "fds.txt";
  WriteScript(temp.Path() / "Advertise",
              "cd /proc/self/fd && ls > '" + report.string() + ".tmp' && mv '" + report.string() + ".tmp' '" +
                  report.string() + "'\n",
              true);
  const ProcessStart start = StartProgram(temp.Path() / "Advertise");
  ::close(leaked);
  ASSERT_TRUE(start.started);
  ASSERT_TRUE(WaitForFile(report));
  std::ifstream in(report);
  std::string fd;
  while (in >> fd) {
    EXPECT_NE(fd, std::to_string(leaked)) << "the child inherited our descriptor";
  }
}

// The limit that only guards against a hang; the programs below end long before it.
constexpr std::chrono::seconds kHangLimit{30};

// The process `pid` is gone or a zombie (its parent, not us, collects it).
bool ProcessGone(pid_t pid) {
  const std::string stat = [&] {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  const std::size_t close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z');
}

ProgramRequest Ask(const fs::path& program, std::vector<std::string> args = {},
                   std::chrono::milliseconds limit = kHangLimit, std::vector<std::string> environment = {}) {
  ProgramRequest request;
  request.program = program;
  request.args = std::move(args);
  request.time_limit = limit;
  request.environment = std::move(environment);
  return request;
}

pid_t ReadPid(const fs::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

struct AnswerCase {
  const char* name;
  std::string body;
  std::vector<std::string> args;
  std::vector<std::string> environment;
  ProgramRun::Ending ending;
  int exit_code;
  std::string output;
};

class ProgramAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ProgramAnswers, OutputAndEnding) {
  const AnswerCase& c = GetParam();
  testing::TempFolder temp;
  WriteScript(temp.Path() / "asked", c.body, true);
  const ProgramRun run = RunProgram(Ask(temp.Path() / "asked", c.args, kHangLimit, c.environment));
  EXPECT_EQ(run.ending, c.ending);
  EXPECT_EQ(run.exit_code, c.exit_code);
  EXPECT_EQ(run.output, c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramAnswers,
    ::testing::Values(
        AnswerCase{"VersionLine", "echo 'Browser 1.2.3'\n", {"--version"}, {}, ProgramRun::Ending::kExited, 0,
                   "Browser 1.2.3\n"},
        // No shell sees the arguments: quotes, variables and globs arrive as written.
        AnswerCase{"ArgumentsUntouched", "for a in \"$@\"; do echo \"[$a]\"; done\nexit 3\n",
                   {"a b", "$HOME", "*", ";true"}, {}, ProgramRun::Ending::kExited, 3, "[a b]\n[$HOME]\n[*]\n[;true]\n"},
        AnswerCase{"EnvironmentOnTop", "echo \"$LC_ALL/$ZELQ_ASKED\"\n", {}, {"LC_ALL=C", "ZELQ_ASKED=yes"},
                   ProgramRun::Ending::kExited, 0, "C/yes\n"},
        AnswerCase{"StandardErrorAndInputAreNull", "cat\necho oops >&2\necho done\n", {}, {},
                   ProgramRun::Ending::kExited, 0, "done\n"},
        AnswerCase{"KilledBySignal", "echo before\nkill -TERM $$\n", {}, {}, ProgramRun::Ending::kSignalled, -1,
                   "before\n"}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(RunProgramTest, MissingAndNotExecutableFilesAreNotStarted) {
  testing::TempFolder temp;
  const ProgramRun missing = RunProgram(Ask(temp.Path() / "none"));
  EXPECT_EQ(missing.ending, ProgramRun::Ending::kNotStarted);
  EXPECT_EQ(missing.error, ENOENT);
  WriteScript(temp.Path() / "plain", "echo no\n", false);
  const ProgramRun refused = RunProgram(Ask(temp.Path() / "plain"));
  EXPECT_EQ(refused.ending, ProgramRun::Ending::kNotStarted);
  EXPECT_EQ(refused.error, EACCES);
}

// A program that never answers ends the wait at its limit, not at its own end.
TEST(RunProgramTest, PastTheLimitItIsKilled) {
  testing::TempFolder temp;
  WriteScript(temp.Path() / "hangs", "exec sleep 300\n", true);
  const auto started = std::chrono::steady_clock::now();
  const ProgramRun run = RunProgram(Ask(temp.Path() / "hangs", {}, std::chrono::milliseconds(200)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, kHangLimit);
  EXPECT_EQ(run.ending, ProgramRun::Ending::kTimedOut);
}

// A stop kills the program together with the child it started; what it wrote before is kept.
TEST(RunProgramTest, AStopKillsTheWholeGroupAndKeepsTheOutput) {
  testing::TempFolder temp;
  const fs::path child_pid = temp.Path() / "child";
  WriteScript(temp.Path() / "waits",
              "echo partial\nsleep 300 &\necho $! > '" + child_pid.string() + ".tmp'\nmv '" + child_pid.string() +
                  ".tmp' '" + child_pid.string() + "'\nwait\n",
              true);
  std::stop_source stop;
  std::thread stopper([&] {
    WaitForFile(child_pid);
    stop.request_stop();
  });
  const ProgramRun run = RunProgram(Ask(temp.Path() / "waits"), stop.get_token());
  stopper.join();
  EXPECT_EQ(run.ending, ProgramRun::Ending::kStopped);
  EXPECT_EQ(run.output, "partial\n");
  const pid_t child = ReadPid(child_pid);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(testing::WaitUntil([&] { return ProcessGone(child); }, 10000)) << "the sleep it started still runs";
}

// The answer is complete when the program ends, even if something it left behind still holds
// its output open.
TEST(RunProgramTest, EndsWithTheProgramNotWithWhatItLeftBehind) {
  testing::TempFolder temp;
  const fs::path child_pid = temp.Path() / "child";
  WriteScript(temp.Path() / "leaves", "sleep 300 &\necho $! > '" + child_pid.string() + "'\necho answer\n", true);
  const ProgramRun run = RunProgram(Ask(temp.Path() / "leaves"));
  EXPECT_EQ(run.ending, ProgramRun::Ending::kExited);
  EXPECT_EQ(run.output, "answer\n");
  const pid_t child = ReadPid(child_pid);
  ASSERT_GT(child, 0);
  ::kill(child, SIGKILL);
}

}  // namespace
}  // namespace zelq

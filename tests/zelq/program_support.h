// Helpers for tests that run the real programs under an X server: start a program with its own
// environment and output file, run xdotool, wait on a condition, click where a window is.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/file_bytes.h"
#include "common/wait_until.h"

extern char** environ;

namespace zelq::testing::program {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using zelq::testing::ReadAll;
using zelq::testing::WaitUntil;

// Runs a shell command line and returns its standard output (xdotool queries).
inline std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// Waits on what a program shows or writes: a minute unless told otherwise, as a program under
// Xvfb may start slowly.
template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  return WaitUntil(done, static_cast<int>(limit.count()));
}

// One started copy of the program, its output in files of the fixture's folder.
class Program {
 public:
  Program(const fs::path& executable, const std::map<std::string, std::string>& env, const fs::path& output,
          std::vector<std::string> args = {}) {
    std::vector<std::string> strings;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (env.count(name) == 0) strings.push_back(entry);
    }
    for (const auto& [name, value] : env) strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The current directory is the output's folder: a crash report lands there.
    posix_spawn_file_actions_addchdir_np(&actions, output.parent_path().c_str());
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::string path = executable.string();
    std::vector<char*> argv{path.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    m_started = ::posix_spawnp(&m_pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (Running()) {
      ::kill(m_pid, SIGKILL);
      Wait(std::chrono::seconds(5));
    }
  }
  bool Started() const { return m_started; }
  pid_t Pid() const { return m_pid; }
  bool Running() {
    if (!m_started || m_code) return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }
  // The exit code once the program ended within `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    WaitFor([&] { return !Running(); }, limit);
    return m_code;
  }

 private:
  pid_t m_pid = -1;
  bool m_started = false;
  std::optional<int> m_code;
};

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

inline Geometry GeometryOf(const std::string& window) {
  Geometry g;
  std::istringstream lines(Shell("xdotool getwindowgeometry --shell " + window + " 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

inline void ClickAt(int x, int y, int button) {
  // No --sync: it waits for a motion that never comes when the pointer is already there.
  Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " + std::to_string(button));
}

}  // namespace zelq::testing::program

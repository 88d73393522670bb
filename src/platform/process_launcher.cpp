/*
 * Starts programs with posix_spawn in two ways. StartProgram launches one and hands its process id
 * to a detached reaper thread. RunProgram gives the child a pipe for its output, then loops around
 * one poll over three descriptors: the child's pidfd, an eventfd written by the stop callback, and
 * the pipe. After a normal end RunProgram collects the child itself; on a stop, a passed deadline
 * or a failed wait it kills the group and leaves collecting to the reaper. A child must be waited
 * for only once, since its id may be reused afterwards.
 */
#include "platform/process_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "support/unique_fd.h"

extern char** environ;

namespace zelq {

namespace {

// posix_spawn file actions that close every descriptor from 3 up in the child.
class CloseInheritedDescriptors {
 public:
  CloseInheritedDescriptors() { m_ok = posix_spawn_file_actions_init(&m_actions) == 0; }
  ~CloseInheritedDescriptors() {
    if (m_ok) posix_spawn_file_actions_destroy(&m_actions);
  }
  CloseInheritedDescriptors(const CloseInheritedDescriptors&) = delete;
  CloseInheritedDescriptors& operator=(const CloseInheritedDescriptors&) = delete;

  // The close action is added on the first call and not again. Null means the list could not be
  // prepared; the caller must then not spawn, or the child could inherit our descriptors.
  posix_spawn_file_actions_t* Get() {
    if (m_ok && !m_added) m_added = posix_spawn_file_actions_addclosefrom_np(&m_actions, 3) == 0;
    return m_ok && m_added ? &m_actions : nullptr;
  }

 private:
  posix_spawn_file_actions_t m_actions{};
  bool m_ok = false;
  bool m_added = false;
};

// Collects `pid` on a thread of its own whenever it ends, so no zombie stays behind. The thread
// uses nothing but the process id.
void ReapLater(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// The caller's environment with each "NAME=VALUE" of `overrides` replacing its NAME.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& overrides) {
  // An entry without = counts as all name, since substr then takes the whole string. With LANG=de
  // and HOME=/a inherited and LANG=C as override, the result is HOME=/a, LANG=C.
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> merged;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const auto& override_entry : overrides) replaced = replaced || name_of(override_entry) == name_of(text);
    if (!replaced) merged.push_back(text);
  }
  for (const auto& override_entry : overrides) merged.push_back(override_entry);
  return merged;
}

// posix_spawn attributes: a process group of its own (so a kill reaches what it started), no
// blocked signals and SIGPIPE at its default, whatever the calling thread had.
class ChildAttributes {
 public:
  ChildAttributes() {
    m_ok = posix_spawnattr_init(&m_attr) == 0;
    if (!m_ok) return;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // Each value set below takes effect only with its flag here. Group 0 makes the child's own id
    // its group id, which is what lets RunProgram kill the group as -pid.
    m_ok = posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                 POSIX_SPAWN_SETSIGDEF) == 0 &&
           posix_spawnattr_setpgroup(&m_attr, 0) == 0 && posix_spawnattr_setsigmask(&m_attr, &none) == 0 &&
           posix_spawnattr_setsigdefault(&m_attr, &defaults) == 0;
  }
  ~ChildAttributes() { posix_spawnattr_destroy(&m_attr); }
  ChildAttributes(const ChildAttributes&) = delete;
  ChildAttributes& operator=(const ChildAttributes&) = delete;

  const posix_spawnattr_t* Get() const { return m_ok ? &m_attr : nullptr; }

 private:
  posix_spawnattr_t m_attr{};
  bool m_ok = false;
};

// Appends what `fd` has now (it is non-blocking) to `output`, up to `max` bytes; false at the
// end of the output.
bool ReadAvailable(int fd, std::string& output, std::size_t max) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      // Output past the limit is still read, so the child does not block on a full pipe. With max
      // 10, 8 bytes held and 5 read, room is 2 and the other 3 are dropped.
      const std::size_t room = output.size() < max ? max - output.size() : 0;
      output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

}  // namespace

ProcessStart StartProgram(const std::filesystem::path& program) {
  const std::string path = program.string();
  if (::access(path.c_str(), F_OK) != 0) return {false, ENOENT};
  if (::access(path.c_str(), X_OK) != 0) return {false, EACCES};

  CloseInheritedDescriptors actions;
  posix_spawn_file_actions_t* file_actions = actions.Get();
  if (file_actions == nullptr) return {false, ENOMEM};
  std::string name = program.filename().string();
  char* argv[] = {name.data(), nullptr};
  pid_t pid = 0;
  // With no attributes the companion stays in our process group and takes the calling thread's
  // signal mask.
  const int error = ::posix_spawn(&pid, path.c_str(), file_actions, nullptr, argv, environ);
  if (error != 0) return {false, error};
  // Nobody waits for the companion; collect it when it ends.
  ReapLater(pid);
  return {true, 0};
}

ProgramRun RunProgram(const ProgramRequest& request, std::stop_token stop) {
  ProgramRun run;
  const std::string path = request.program.string();
  if (::access(path.c_str(), F_OK) != 0) {
    run.error = ENOENT;
    return run;
  }
  if (::access(path.c_str(), X_OK) != 0) {
    run.error = EACCES;
    return run;
  }

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    run.error = errno;
    return run;
  }
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  UniqueFd stop_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!null_fd.Valid() || !stop_fd.Valid()) {
    run.error = errno;
    return run;
  }

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    run.error = ENOMEM;
    return run;
  }
  // The order counts: dup2 makes 0, 1 and 2 copies without close-on-exec, and only then may
  // everything from 3 up, the sources included, be closed.
  const bool actions_ok = posix_spawn_file_actions_adddup2(&actions, null_fd.Get(), 0) == 0 &&
                          posix_spawn_file_actions_adddup2(&actions, write_end.Get(), 1) == 0 &&
                          posix_spawn_file_actions_adddup2(&actions, null_fd.Get(), 2) == 0 &&
                          posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
  ChildAttributes attributes;
  std::vector<std::string> arguments;
  arguments.push_back(path);
  arguments.insert(arguments.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  // Pointers are taken only once all the strings are in place: a growing vector moves them and
  // would leave argv dangling. The same goes for envp.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = MergedEnvironment(request.environment);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int error = ENOMEM;
  if (actions_ok && attributes.Get()) {
    error = ::posix_spawn(&pid, path.c_str(), &actions, attributes.Get(), argv.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  // Our copy of the write end must go, or the pipe would not report the end of the output while we
  // hold it.
  write_end.Reset();
  if (error != 0) {
    run.error = error;
    return run;
  }

  // From here the child runs: every way out either collects it or kills its group.
  auto kill_group = [pid] {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // should the group not have been made
    ReapLater(pid);
  };
  // The child has not been waited for yet, so pid still names it even if it has already ended.
  UniqueFd process_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!process_fd.Valid() || ::fcntl(read_end.Get(), F_SETFL, O_NONBLOCK) != 0) {
    run.error = errno;
    kill_group();
    return run;
  }
  // Turns a stop request into something poll can see; if stop was requested earlier, the callback
  // runs right here. Declared after stop_fd, so it is destroyed first and the callback cannot
  // write to a closed descriptor.
  std::stop_callback on_stop(stop, [&stop_fd] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_fd.Get(), &one, sizeof one);
  });

  const auto deadline = std::chrono::steady_clock::now() + request.time_limit;
  bool output_open = true;
  bool ended = false;
  while (!ended) {
    // Rounded up, so 0.3 ms left waits 1 ms instead of counting as time over.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.ending = ProgramRun::Ending::kTimedOut;
      break;
    }
    // poll skips a negative descriptor; a pipe at its end would otherwise be reported ready each
    // time and make the loop spin. revents start at 0, so an interrupted poll just goes round
    // again.
    pollfd fds[3] = {{process_fd.Get(), POLLIN, 0}, {stop_fd.Get(), POLLIN, 0},
                     {output_open ? read_end.Get() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (ready < 0 && errno != EINTR) {
      // Nothing more can be waited for: end it as if stopped.
      run.error = errno;
      run.ending = ProgramRun::Ending::kStopped;
      break;
    }
    if (fds[2].revents != 0) output_open = ReadAvailable(read_end.Get(), run.output, request.max_output_bytes);
    if (fds[1].revents != 0) {
      run.ending = ProgramRun::Ending::kStopped;
      break;
    }
    ended = fds[0].revents != 0;
  }
  if (!ended) {
    // Takes what is in the pipe before the kill, as the deadline can pass with output still
    // unread.
    if (output_open) ReadAvailable(read_end.Get(), run.output, request.max_output_bytes);
    kill_group();
    return run;
  }
  // What it wrote before it ended is in the pipe already.
  if (output_open) ReadAvailable(read_end.Get(), run.output, request.max_output_bytes);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    run.ending = ProgramRun::Ending::kExited;
    run.exit_code = WEXITSTATUS(status);
  } else {
    run.ending = ProgramRun::Ending::kSignalled;
  }
  return run;
}

}  // namespace zelq

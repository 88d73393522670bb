#include "platform/process_launcher.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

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

  posix_spawn_file_actions_t* Get() {
    if (m_ok && !m_added) m_added = posix_spawn_file_actions_addclosefrom_np(&m_actions, 3) == 0;
    return m_ok && m_added ? &m_actions : nullptr;
  }

 private:
  posix_spawn_file_actions_t m_actions{};
  bool m_ok = false;
  bool m_added = false;
};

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
  const int error = ::posix_spawn(&pid, path.c_str(), file_actions, nullptr, argv, environ);
  if (error != 0) return {false, error};
  // Nobody waits for the companion; collect it when it ends so it leaves no zombie. The thread
  // uses nothing but the process id.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {true, 0};
}

}  // namespace zelq

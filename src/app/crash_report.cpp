#include "app/crash_report.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/hex_digits.h"

extern char** environ;

namespace zelq {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kPathSize = 4096;
constexpr size_t kMaxEnvironment = 2048;
constexpr int kMaxFrames = 128;
constexpr unsigned kHandlerAlarmSeconds = 5;
constexpr size_t kAltStackSize = 256 * 1024;

struct Frame {
  std::uintptr_t pc;
  std::uintptr_t cfa;
  bool signal_frame;
};

// Everything the handler touches, made before any fault.
struct State {
  char report[kPathSize] = {};    // <current directory>/Except.txt, "" when too long
  char fallback[kPathSize] = {};  // <fallback folder>/Except.txt, "" when none
  char program[kPathSize] = {};
  pid_t gui_thread = 0;
  long long restarted_at = -1;  // monotonic seconds of the restart that started this copy
  long long restart_guard = 10;
  char* environment[kMaxEnvironment + 2] = {};
  char restart_variable[96] = {};
  Frame frames[kMaxFrames] = {};
  int frame_count = 0;
  bool report_failed_over = false;
  std::atomic<bool> entered{false};
};

State g_state;

// ---- async-signal-safe text -----------------------------------------------------------------------

size_t Length(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// Appends `text` at `out` (room for `room` bytes including the terminator); returns the new end.
char* Append(char* out, const char* end, const char* text) {
  while (*text != '\0' && out + 1 < end) *out++ = *text++;
  *out = '\0';
  return out;
}

char* AppendHex(char* out, const char* end, std::uintptr_t value, bool upper, bool prefix) {
  const char* digits = upper ? kUpperHexDigits : kLowerHexDigits;
  char buffer[2 + 2 * sizeof value + 1];
  int n = 0;
  do {
    buffer[n++] = digits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  if (prefix) out = Append(out, end, "0x");
  while (n > 0 && out + 1 < end) *out++ = buffer[--n];
  *out = '\0';
  return out;
}

char* AppendDecimal(char* out, const char* end, long long value) {
  if (value < 0) {
    out = Append(out, end, "-");
    value = -value;
  }
  char buffer[24];
  int n = 0;
  do {
    buffer[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0 && out + 1 < end) *out++ = buffer[--n];
  *out = '\0';
  return out;
}

void WriteAll(int fd, const char* text, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<size_t>(n);
  }
}

// Opened for every write and closed again, so each line is on disk before the next frame is
// looked at. Once the current directory refused a write, the fallback folder takes the rest.
void AppendToReport(const char* text) {
  int fd = -1;
  if (!g_state.report_failed_over && g_state.report[0] != '\0') {
    fd = ::open(g_state.report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  if (fd < 0 && g_state.fallback[0] != '\0') {
    g_state.report_failed_over = true;
    fd = ::open(g_state.fallback, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  if (fd < 0) return;  // that line is lost; the walk goes on
  WriteAll(fd, text, Length(text));
  ::close(fd);
}

long long MonotonicSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec);
}

pid_t ThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// ---- the call stack ---------------------------------------------------------------------------------

_Unwind_Reason_Code CollectFrame(_Unwind_Context* context, void*) {
  if (g_state.frame_count >= kMaxFrames) return _URC_END_OF_STACK;
  int before_instruction = 0;
  const std::uintptr_t pc = _Unwind_GetIPInfo(context, &before_instruction);
  if (pc == 0) return _URC_END_OF_STACK;
  g_state.frames[g_state.frame_count++] = {pc, _Unwind_GetCFA(context), before_instruction != 0};
  return _URC_NO_REASON;
}

std::uintptr_t FaultAddress(void* context) {
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
  (void)context;
  return 0;
#endif
}

void WriteCallStack(void* context) {
  AppendToReport("CallStack:\n\n");
  g_state.frame_count = 0;
  _Unwind_Backtrace(CollectFrame, nullptr);
  // The walk starts inside this handler; the report starts at the faulting instruction.
  int first = 0;
  const std::uintptr_t fault = FaultAddress(context);
  for (int i = 0; i < g_state.frame_count; ++i) {
    if (g_state.frames[i].pc == fault) {
      first = i;
      break;
    }
  }
  for (int i = first; i < g_state.frame_count; ++i) {
    const Frame& frame = g_state.frames[i];
    // A return address may be the first byte of the next function: look up the call itself.
    const std::uintptr_t lookup = frame.signal_frame || i == first ? frame.pc : frame.pc - 1;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(lookup), &info) == 0 || info.dli_sname == nullptr) continue;
    char line[1024];
    const char* end = line + sizeof line;
    char* out = AppendHex(line, end, frame.pc, false, true);
    out = Append(out, end, "\t");
    out = AppendHex(out, end, frame.cfa, false, true);
    out = Append(out, end, "\t");
    out = Append(out, end, info.dli_sname);
    out = Append(out, end, "+0x");
    const auto displacement = static_cast<std::uint32_t>(frame.pc - reinterpret_cast<std::uintptr_t>(info.dli_saddr));
    out = AppendHex(out, end, displacement, true, false);
    Append(out, end, "\n");
    AppendToReport(line);
  }
}

// ---- the restart ------------------------------------------------------------------------------------

[[noreturn]] void Restart() {
  char* marker = g_state.restart_variable;
  const char* end = marker + sizeof g_state.restart_variable;
  char* out = Append(marker, end, kRestartedAtVariable);
  out = Append(out, end, "=");
  AppendDecimal(out, end, MonotonicSeconds());
  const size_t name_length = Length(kRestartedAtVariable);
  size_t n = 0;
  for (char** e = environ; e != nullptr && *e != nullptr && n < kMaxEnvironment; ++e) {
    if (std::strncmp(*e, kRestartedAtVariable, name_length) == 0 && (*e)[name_length] == '=') continue;
    g_state.environment[n++] = *e;
  }
  g_state.environment[n++] = marker;
  g_state.environment[n] = nullptr;

  volatile int start_error = 0;
  const pid_t child = ::vfork();
  if (child == 0) {
    // The new copy: no descriptor of ours beyond 0-2, no signal left blocked by this handler.
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    char* argv[] = {g_state.program, nullptr};
    ::execve(g_state.program, argv, g_state.environment);
    start_error = errno;
    ::_exit(127);
  }
  const int error = child < 0 ? errno : start_error;
  if (error != 0) {
    char text[96];
    char* t = Append(text, text + sizeof text, "ZELQ: restart failed (");
    t = AppendDecimal(t, text + sizeof text, error);
    Append(t, text + sizeof text, ").\n");
    WriteAll(STDOUT_FILENO, text, Length(text));
  }
  // No static clean-up: this process has just faulted.
  ::_exit(1);
}

void OnFault(int signal_number, siginfo_t*, void* context) {
  if (g_state.entered.exchange(true)) {
    // A second fault, here or on another thread: the signal's default action ends the process.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
    return;
  }
  // An unwinder stuck on a lock the faulting code held must not keep the process alive.
  ::signal(SIGALRM, SIG_DFL);
  ::alarm(kHandlerAlarmSeconds);
  const bool on_gui_thread = ThreadId() == g_state.gui_thread;
  const bool restarted_recently =
      g_state.restarted_at >= 0 && MonotonicSeconds() - g_state.restarted_at < g_state.restart_guard;
  if (on_gui_thread && !restarted_recently && g_state.program[0] != '\0') Restart();
  WriteCallStack(context);
  ::_exit(255);
}

bool CopyPath(char* out, const std::string& path) {
  if (path.size() + 1 > kPathSize) return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

bool InstallCrashReport(const CrashReportOptions& options) {
  char cwd[kPathSize];
  if (::getcwd(cwd, sizeof cwd) != nullptr) CopyPath(g_state.report, std::string(cwd) + "/Except.txt");
  if (!options.fallback_folder.empty()) CopyPath(g_state.fallback, (options.fallback_folder / "Except.txt").string());
  std::string program = options.program.string();
  if (program.empty()) {
    char self[kPathSize];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) program.assign(self, static_cast<size_t>(n));
  }
  if (!CopyPath(g_state.program, program)) g_state.program[0] = '\0';
  g_state.gui_thread = ThreadId();
  g_state.restart_guard = options.restart_guard.count();
  if (const char* at = std::getenv(kRestartedAtVariable)) {
    char* end = nullptr;
    const long long value = std::strtoll(at, &end, 10);
    if (end != at && *end == '\0' && value >= 0) g_state.restarted_at = value;
  }

  // The unwinder and the symbol lookup load and set up what they need on first use; that must
  // not happen inside the handler.
  g_state.frame_count = 0;
  _Unwind_Backtrace(CollectFrame, nullptr);
  Dl_info info{};
  ::dladdr(reinterpret_cast<void*>(&InstallCrashReport), &info);

  // A stack overflow on the GUI thread leaves no stack for the handler: give it its own.
  if (void* stack = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      stack != MAP_FAILED) {
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = kAltStackSize;
    ::sigaltstack(&alternate, nullptr);
  }

  struct sigaction action {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  // A fault signal raised inside the handler is blocked, so the kernel ends the process with its
  // default action instead of entering the handler again.
  for (int signal_number : kFaultSignals) sigaddset(&action.sa_mask, signal_number);
  bool installed = true;
  for (int signal_number : kFaultSignals) installed = ::sigaction(signal_number, &action, nullptr) == 0 && installed;
  return installed;
}

}  // namespace zelq

// A program that faults on purpose with the crash report installed, for the crash report's tests.
// Configured by its environment, which a restarted copy inherits:
//   CRASH_PROBE_MODE      worker-segv | worker-abort | worker-fpe | gui-segv
//   CRASH_PROBE_FALLBACK  the fallback folder
//   CRASH_PROBE_PROGRAM   the program a GUI-thread fault starts (default: this one)
//   CRASH_PROBE_STAMP     when set, the monotonic clock in nanoseconds goes to standard output
//                         just before the fault (the crash benchmark's start)
// A copy started by a restart writes the restart time it was given to ./restarted.txt and ends
// with 0, unless CRASH_PROBE_FAULT_AGAIN is set: then it faults on its GUI thread again.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "app/crash_report.h"

// Outside any anonymous namespace and exported (see CMakeLists), so the report can name them.
__attribute__((noinline)) void CrashProbeSegv() {
  // A volatile pointer: the compiler cannot tell it is null and drop the store.
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

__attribute__((noinline)) int CrashProbeDivide(int by) { return 100 / by; }

__attribute__((noinline)) void CrashProbeWorker(const char* mode) {
  if (std::strcmp(mode, "worker-abort") == 0) std::abort();
  if (std::strcmp(mode, "worker-fpe") == 0) {
    volatile int zero = 0;
    std::printf("%d\n", CrashProbeDivide(zero));
  }
  CrashProbeSegv();
  // Not reached; keeps the calls above from becoming jumps, so this frame stays on the stack.
  std::puts("no fault");
}

void Stamp() {
  if (std::getenv("CRASH_PROBE_STAMP") == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  std::fflush(stdout);
}

int main() {
  const char* mode = std::getenv("CRASH_PROBE_MODE");
  const char* fallback = std::getenv("CRASH_PROBE_FALLBACK");
  const char* program = std::getenv("CRASH_PROBE_PROGRAM");
  zelq::CrashReportOptions options;
  if (fallback != nullptr) options.fallback_folder = fallback;
  if (program != nullptr) options.program = program;
  if (!zelq::InstallCrashReport(options)) return 3;
  if (const char* restarted = std::getenv(zelq::kRestartedAtVariable)) {
    if (std::getenv("CRASH_PROBE_FAULT_AGAIN") == nullptr) {
      std::ofstream("restarted.txt") << restarted;
      return 0;
    }
    CrashProbeSegv();
  }
  if (mode == nullptr) return 2;
  if (std::strcmp(mode, "gui-segv") == 0) {
    Stamp();
    CrashProbeSegv();
  }
  std::thread worker([mode] {
    Stamp();
    CrashProbeWorker(mode);
  });
  worker.join();
  return 0;
}

// Prints how long the statistics recorder and the channel directory take to be destroyed while
// their worker waits on a stalled, a trickling or a dead server (and the directory on a name
// that does not resolve), and how long guide queries take on the calling thread while a fetch
// of their day stalls. All servers are zelq-opsim or ports on loopback.
//
//   shutdown_bench [--runs N]      (default 5 runs of each case; the longest is the figure)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/resource.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/opsim_process.h"
#include "common/refusing_port.h"
#include "common/temp_folder.h"
#include "directory/channel_directory.h"
#include "directory/guide_service.h"
#include "directory/server_access.h"
#include "stats/stats_recorder.h"
#include "stats/stats_store.h"
#include "support/text_converter.h"

namespace {

using namespace zelq;
using Clock = std::chrono::steady_clock;
using testing::OpsimOptions;
using testing::OpsimProcess;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Waits (politely) until `ready` or 10 s; false on time-out.
bool WaitFor(const std::function<bool()>& ready) {
  for (int i = 0; i < 400; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return ready();
}

class AnsweringPinger : public IcmpEchoSender {
 public:
  IcmpEchoResult Echo(const std::string&, std::string_view, int) override {
    IcmpEchoResult r;
    r.replied = true;
    return r;
  }
};

struct Figure {
  std::string what;
  std::vector<double> ms;
  bool ok = true;
  long blocked = -1;  // voluntary context switches during the queries (a wait on a lock is one)
  std::vector<double> cpu_ms{};  // the calling thread's processor time, where measured
};

// The calling thread's processor time: a wall-clock outlier with little of it was time the
// thread spent waiting for a processor on a loaded machine, not waiting on a lock.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void Print(const Figure& f, double goal_ms) {
  if (f.ms.empty()) {
    std::printf("%-58s  no figure (setup failed)\n", f.what.c_str());
    return;
  }
  const double longest = *std::max_element(f.ms.begin(), f.ms.end());
  std::vector<double> sorted = f.ms;
  std::sort(sorted.begin(), sorted.end());
  std::printf("%-62s longest %9.3f ms  p99 %9.3f ms  median %9.3f ms  (%zu runs)  goal < %.0f ms: %s%s\n",
              f.what.c_str(), longest, sorted[sorted.size() * 99 / 100], sorted[sorted.size() / 2], f.ms.size(),
              goal_ms, longest < goal_ms ? "met" : "MISSED", f.ok ? "" : "  [records missing from bi.dat]");
  if (!f.cpu_ms.empty()) {
    const size_t worst = static_cast<size_t>(std::max_element(f.ms.begin(), f.ms.end()) - f.ms.begin());
    std::printf("%-62s on the processor during the longest: %.3f ms; most on the processor in one query: %.3f ms\n",
                "", f.cpu_ms[worst], *std::max_element(f.cpu_ms.begin(), f.cpu_ms.end()));
  }
  if (f.blocked >= 0) std::printf("%-62s times the thread gave up the processor (blocked) in all queries: %ld\n", "", f.blocked);
}

// --- statistics recorder -------------------------------------------------------------------

Figure StatsShutdown(const std::string& label, const std::string& fault, bool dead, int runs) {
  Figure figure{"statistics recorder, destroyed during upload, " + label, {}};
  for (int run = 0; run < runs; ++run) {
    OpsimOptions options;
    if (!fault.empty()) options.faults = {"collected=" + fault};
    OpsimProcess opsim(options);
    testing::RefusingPort refusing;
    if (!opsim.Started()) return figure;
    testing::TempFolder folder;
    StatsRecorderConfig config;
    config.bi_server = Utf8ToUtf16(dead ? "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/" : opsim.StatsBase());
    config.store_file = folder.Path() / "bi.dat";
    config.fingerprint = u"00-1B-21-3C-4D-5E";
    config.os_name = u"bench";
    auto recorder = std::make_unique<StatsRecorder>(config);
    recorder->RecordDirectoryLoad();
    if (!dead && !WaitFor([&] { return !opsim.Requests("collected").empty(); })) return figure;
    const auto start = Clock::now();
    recorder.reset();
    figure.ms.push_back(Ms(Clock::now() - start));
    figure.ok = figure.ok && LoadStatsStore(config.store_file).size() == 2;
  }
  return figure;
}

// --- channel directory ---------------------------------------------------------------------

Figure DirectoryShutdown(const std::string& label, const std::string& fault, bool dead, int runs) {
  Figure figure{"channel directory, destroyed during reload, " + label, {}};
  for (int run = 0; run < runs; ++run) {
    auto opsim = std::make_unique<OpsimProcess>();
    if (!opsim->Started()) return figure;
    SetServerIndex(0);
    ChannelDirectory::Services services;
    services.pinger = std::make_shared<AnsweringPinger>();
    auto directory = std::make_unique<ChannelDirectory>(u"1", nullptr, 1725,
                                                        std::vector{Utf8ToUtf16(opsim->HttpBase())}, services);
    if (!directory->Loaded()) return figure;
    if (dead) {
      opsim.reset();  // the server is gone: its port refuses
    } else {
      opsim->SetFault("tv", fault);
    }
    directory->Reload();
    if (!dead && !WaitFor([&] { return opsim->Requests("tv").size() >= 2; })) return figure;
    const auto start = Clock::now();
    directory.reset();
    figure.ms.push_back(Ms(Clock::now() - start));
  }
  return figure;
}

Figure DirectoryShutdownDuringResolution(int runs) {
  Figure figure{"channel directory, destroyed during reload, name hangs", {}};
  struct Hang {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false, released = false;
    int entered = 0;
  };
  for (int run = 0; run < runs; ++run) {
    auto hang = std::make_shared<Hang>();
    testing::RefusingPort refusing;
    SetServerIndex(0);
    ChannelDirectory::Services services;
    services.pinger = std::make_shared<AnsweringPinger>();
    // A resolver double: the system resolver's slow answer without asking any name server.
    services.resolve_ipv4 = [hang](const std::string&) -> std::string {
      std::unique_lock lock(hang->mutex);
      if (!hang->armed) return "127.0.0.1";
      ++hang->entered;
      hang->changed.notify_all();
      hang->changed.wait_for(lock, std::chrono::seconds(10), [&] { return hang->released; });
      return "127.0.0.1";
    };
    auto directory = std::make_unique<ChannelDirectory>(
        u"1", nullptr, 1725, std::vector{Utf8ToUtf16("http://hang.zelq.test:" + std::to_string(refusing.Port()) + "/")},
        services);
    {
      std::lock_guard lock(hang->mutex);
      hang->armed = true;
    }
    directory->Reload();
    {
      std::unique_lock lock(hang->mutex);
      if (!hang->changed.wait_for(lock, std::chrono::seconds(10), [&] { return hang->entered > 0; })) return figure;
    }
    const auto start = Clock::now();
    directory.reset();
    figure.ms.push_back(Ms(Clock::now() - start));
    {
      std::lock_guard lock(hang->mutex);
      hang->released = true;
    }
    hang->changed.notify_all();
  }
  return figure;
}

// --- guide queries -------------------------------------------------------------------------

// Each query kind timed on its own, many times, while the on-demand fetch of day 0 stalls.
std::vector<Figure> GuideQueries(int runs) {
  std::vector<Figure> figures = {{"guide UpcomingProgrammes, fetch of its day stalled", {}},
                                 {"guide CurrentProgrammes, fetch of its day stalled", {}},
                                 {"guide DayProgrammes, fetch of its day stalled", {}}};
  OpsimProcess opsim;
  if (!opsim.Started()) return figures;
  SetServerIndex(0);
  ChannelDirectory::Services services;
  services.pinger = std::make_shared<AnsweringPinger>();
  ChannelDirectory directory(u"1", nullptr, 1725, {Utf8ToUtf16(opsim.HttpBase())}, services);
  if (!directory.Loaded()) return figures;
  GuideService::Options options;
  options.background = false;
  GuideService guide(directory.CurrentServerUrl(), directory.SessionId(), u"1", options);
  if (!guide.DayLoaded(0) || !guide.FetchDay(1)) return figures;
  opsim.SetFault("tvitem", "stall");
  guide.StartDayFetch(0, 1627);
  if (!WaitFor([&] { return opsim.Requests("tvitem").size() >= 3; })) return figures;
  const std::function<void(std::vector<GuideListing>&)> queries[] = {
      [&](std::vector<GuideListing>& rows) { guide.UpcomingProgrammes(rows, false); },
      [&](std::vector<GuideListing>& rows) { guide.CurrentProgrammes(rows, false); },
      [&](std::vector<GuideListing>& rows) { guide.DayProgrammes(0, u"101", rows, false); },
  };
  for (int run = 0; run < runs * 200; ++run) {
    for (size_t q = 0; q < 3; ++q) {
      std::vector<GuideListing> rows;
      rusage before{};
      getrusage(RUSAGE_THREAD, &before);
      const double cpu = ThreadCpuMs();
      const auto start = Clock::now();
      queries[q](rows);
      figures[q].ms.push_back(Ms(Clock::now() - start));
      figures[q].cpu_ms.push_back(ThreadCpuMs() - cpu);
      rusage after{};
      getrusage(RUSAGE_THREAD, &after);
      figures[q].blocked = std::max(figures[q].blocked, 0L) + (after.ru_nvcsw - before.ru_nvcsw);
    }
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  std::printf("shutdown_bench: %d runs a case\n", runs);
  Print(StatsShutdown("stalled server", "stall", false, runs), 2000);
  // A 200 head confirms the records, so the statistics server trickles before its head.
  Print(StatsShutdown("trickling server (1 byte / 0.9 s)", "trickle_head:900", false, runs), 2000);
  Print(StatsShutdown("dead server (port refuses)", "", true, runs), 2000);
  Print(DirectoryShutdown("stalled server", "stall", false, runs), 2000);
  Print(DirectoryShutdown("trickling server (1 byte / 0.9 s)", "trickle:900", false, runs), 2000);
  Print(DirectoryShutdown("dead server (port refuses)", "", true, runs), 2000);
  Print(DirectoryShutdownDuringResolution(runs), 2000);
  for (const Figure& figure : GuideQueries(runs)) Print(figure, 5);
  return 0;
}

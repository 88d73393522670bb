// Prints what a large statistics backlog costs the thread that makes records, and what two
// copies of the program on one bi.dat lose.
//
//   stats_store_bench [--megabytes N] [--copies-records N]
//
// 1. A bi.dat of N MB (default 100) waits; the recorder starts, uploads it in batches that an
//    in-process server confirms at once, and meanwhile the calling thread makes a record every
//    millisecond: the longest and 99th-percentile time of one record, the bytes written to the
//    disk per confirmed batch (the process's write calls, /proc/self/io), the recorder's start
//    and exit.
// 2. Two processes (this program again) record and upload at once on one bi.dat against
//    zelq-opsim on loopback: records made, arrived, still stored, lost, sent twice.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/opsim_process.h"
#include "common/temp_folder.h"
#include "stats/stats_recorder.h"
#include "stats/stats_store.h"
#include "support/text_converter.h"

extern "C" char** environ;

namespace {

using namespace zelq;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Bytes this process has handed to write(2) so far.
std::uint64_t WrittenBytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

class ConfirmingTransport : public StatsTransport {
 public:
  bool Post(const std::string&, const CancelSignal*) override {
    ++posts;
    return true;
  }
  std::atomic<long> posts{0};
};

StatsRecorderConfig Config(std::u16string bi_server, const fs::path& store) {
  StatsRecorderConfig config;
  config.bi_server = std::move(bi_server);
  config.store_file = store;
  config.fingerprint = u"00-1B-21-3C-4D-5E";
  config.os_name = u"Bench OS";
  return config;
}

void Backlog(int megabytes) {
  testing::TempFolder folder;
  const fs::path store = folder.Path() / "bi.dat";
  {
    std::ofstream out(store, std::ios::binary);
    const std::string line = "{{\"PC\",\"00-1B-21-3C-4D-5E\",\"linux\",\"Bench OS\",\"zh_CN\",\"2026-12-18 10:00:00\","
                             "\"1\"},{\"02011\",{\"0\",\"240001\",\"c\",\"" + std::string(300, 'x') + "\",\"5\",\"g\",\"G\"}}}\n";
    for (std::uint64_t written = 0; written < std::uint64_t(megabytes) << 20; written += line.size()) out << line;
  }
  auto transport = std::make_shared<ConfirmingTransport>();
  auto config = Config(u"http://127.0.0.1:9/", store);
  config.transport = transport;
  const std::uint64_t written_before = WrittenBytes();
  const auto start = Clock::now();
  auto recorder = std::make_unique<StatsRecorder>(config);
  const double start_ms = Ms(Clock::now() - start);
  std::vector<double> record_ms;
  recorder->RunMark(true);
  const auto until = Clock::now() + std::chrono::seconds(120);
  for (int n = 0; (fs::exists(store) || n < 100) && Clock::now() < until; ++n) {
    const std::u16string id = Utf8ToUtf16("c" + std::to_string(n));
    const auto made = Clock::now();
    recorder->RecordChannelStart(n % 100 == 0, id, id, u"g", u"G");
    record_ms.push_back(Ms(Clock::now() - made));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double drain_ms = Ms(Clock::now() - start);
  const auto exit_start = Clock::now();
  recorder->Exit();
  const double exit_ms = Ms(Clock::now() - exit_start);
  recorder.reset();
  const std::uint64_t written = WrittenBytes() - written_before;
  std::sort(record_ms.begin(), record_ms.end());
  const long batches = transport->posts.load();
  std::printf("backlog %d MB: start %.1f ms, drained in %.0f ms (%ld requests), exit %.1f ms\n", megabytes,
              start_ms, drain_ms, batches, exit_ms);
  std::printf("  one record while it drains (%zu made): longest %.2f ms, p99 %.3f ms, median %.3f ms\n",
              record_ms.size(), record_ms.back(), record_ms[record_ms.size() * 99 / 100], record_ms[record_ms.size() / 2]);
  std::printf("  written to disk: %.1f MB in all, %.1f KB per confirmed request; store left: %s\n",
              double(written) / (1 << 20), batches ? double(written) / 1024 / double(batches) : 0.0,
              fs::exists(store) ? "yes" : "no");
}

// One copy: records `count` channel starts, 2 ms apart, each waking the uploader; exits.
int Copy(const std::string& bi_server, const std::string& store, const std::string& prefix, int count) {
  StatsRecorder recorder(Config(Utf8ToUtf16(bi_server), store));
  recorder.RunMark(true);
  for (int n = 0; n <= count; ++n) {
    const std::u16string id = Utf8ToUtf16(prefix + std::to_string(n));
    recorder.RecordChannelStart(true, id, id, u"g", u"G");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  recorder.Exit();
  return 0;
}

void TwoCopies(const char* self, int count) {
  testing::OpsimProcess opsim;
  if (!opsim.Started()) {
    std::printf("two copies: zelq-opsim did not start: %s\n", opsim.Error().c_str());
    return;
  }
  testing::TempFolder folder;
  const std::string store = (folder.Path() / "bi.dat").string();
  std::vector<pid_t> pids;
  for (const char* prefix : {"A", "B"}) {
    std::vector<std::string> args{self, "--copy", opsim.StatsBase(), store, prefix, std::to_string(count)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) == 0) pids.push_back(pid);
  }
  for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  std::map<std::string, int> arrived;
  std::map<std::string, int> stored;
  const std::regex watched(R"re(\{"02011",\{"0","[^"]*","([AB][0-9]+)")re");
  std::smatch match;
  for (const auto& e : opsim.Requests("record")) {
    if (std::regex_search(e.body, match, watched)) ++arrived[match[1]];
  }
  for (const auto& line : LoadStatsStore(store)) {
    const std::string text = Utf16ToUtf8(line);
    if (std::regex_search(text, match, watched)) ++stored[match[1]];
  }
  int lost = 0, twice = 0, kept = 0;
  for (const char* prefix : {"A", "B"}) {
    for (int n = 0; n < count; ++n) {
      const std::string id = prefix + std::to_string(n);
      const int seen = arrived[id] + stored[id];
      lost += seen == 0;
      twice += seen > 1;
      kept += stored[id] > 0;
    }
  }
  std::printf("two copies on one bi.dat: %d records made, %zu arrived, %d still stored, lost %d, sent twice %d\n",
              2 * count, arrived.size(), kept, lost, twice);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--copy") == 0) return Copy(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  int megabytes = 100;
  int copies_records = 120;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--megabytes") == 0) megabytes = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--copies-records") == 0) copies_records = std::atoi(argv[i + 1]);
  }
  Backlog(megabytes);
  TwoCopies(argv[0], copies_records);
  return 0;
}

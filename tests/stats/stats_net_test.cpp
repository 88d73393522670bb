// The statistics recorder against zelq-opsim's collector, which decodes every record it gets.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "common/file_bytes.h"
#include "common/opsim_process.h"
#include "common/refusing_port.h"
#include "common/temp_folder.h"
#include "common/wait_until.h"
#include "stats/stats_record.h"
#include "stats/stats_recorder.h"
#include "stats/stats_store.h"
#include "support/text_converter.h"

namespace zelq {
namespace {

namespace fs = std::filesystem;

std::string Code(const std::string& line) {
  auto at = line.find("},{\"");
  return at == std::string::npos ? "?" : line.substr(at + 4, 5);
}

// The decoded records of the collector's log, in arrival order.
std::vector<std::string> LoggedRecords(const testing::OpsimProcess& opsim) {
  std::vector<std::string> records;
  for (const auto& e : opsim.Requests("record")) records.push_back(e.body);
  return records;
}

std::vector<std::string> Codes(const std::vector<std::string>& lines) {
  std::vector<std::string> codes;
  for (const auto& l : lines) codes.push_back(Code(l));
  return codes;
}

StatsRecorderConfig Config(const std::string& bi_server, const fs::path& store) {
  StatsRecorderConfig config;
  config.bi_server = Utf8ToUtf16(bi_server);
  config.store_file = store;
  config.fingerprint = u"00-1B-21-3C-4D-5E";
  config.os_name = u"Debian GNU/Linux 12 (bookworm)";
  return config;
}

void PlayRun(StatsRecorder& recorder) {
  recorder.MarkDirectoryRequest();
  recorder.RecordDirectoryLoad();
  recorder.RunMark(true);
  recorder.RecordChannelStart(true, u"news", u"\u65b0\u95fb\u9891\u9053", u"1", u"\u592e\u89c6");
  recorder.RecordChannelStart(true, u"sports", u"\u4f53\u80b2 \"HD\"", u"1", u"\u592e\u89c6");
  recorder.RecordChannelStart(true, u"movie", u"a>>>", u"2", u"\u536b\u89c6");
  recorder.Exit();
}

TEST(StatsUpload, EveryRecordOfARunArrivesDecoded) {
  testing::OpsimProcess opsim;
  ASSERT_TRUE(opsim.Started()) << opsim.Error();
  testing::TempFolder folder;
  const fs::path store = folder.Path() / "bi.dat";
  {
    StatsRecorder recorder(Config(opsim.StatsBase() + "bi/", store));
    PlayRun(recorder);
  }
  auto records = LoggedRecords(opsim);
  EXPECT_EQ(Codes(records), (std::vector<std::string>{"00006", "02008", "06001", "02011", "02011", "02011", "00007"}));
  ASSERT_EQ(records.size(), 7u);
  EXPECT_NE(records[3].find("\"news\",\"\xe6\x96\xb0\xe9\x97\xbb\xe9\xa2\x91\xe9\x81\x93\""), std::string::npos);
  EXPECT_NE(records[4].find("\"\xe4\xbd\x93\xe8\x82\xb2 \"HD\"\""), std::string::npos);
  EXPECT_EQ(records[0].rfind("{{\"PC\",\"00-1B-21-3C-4D-5E\",\"linux\",\"Debian GNU/Linux 12 (bookworm)\",\"zh_CN\",", 0), 0u);
  // Every upload went to /collected, whatever path the setting names.
  for (const auto& e : opsim.Requests("collected")) {
    EXPECT_EQ(e.path, "/collected");
    EXPECT_EQ(e.status, 200);
  }
  EXPECT_FALSE(fs::exists(store));
}

TEST(StatsUpload, HeadersCarryTheServerClock) {
  testing::OpsimOptions options;
  options.clock_skew_ms = 2 * 86400 * 1000LL;  // two days ahead: the date in the header moves
  testing::OpsimProcess opsim(options);
  ASSERT_TRUE(opsim.Started()) << opsim.Error();
  testing::TempFolder folder;
  auto config = ProgramStatsConfig(Utf8ToUtf16(opsim.StatsBase()));
  config.store_file = folder.Path() / "bi.dat";
  std::int64_t offset = 0;
  {
    StatsRecorder recorder(config);
    offset = recorder.ClockOffset();
    recorder.Exit();
  }
  EXPECT_NEAR(offset, 2 * 86400, 5);
  std::tm server{};
  ASSERT_TRUE(LocalCalendarTime(std::time(nullptr) + offset, server));
  char day[48];
  std::snprintf(day, sizeof day, "%04d-%02d-%02d", server.tm_year + 1900, server.tm_mon + 1, server.tm_mday);
  auto records = LoggedRecords(opsim);
  ASSERT_FALSE(records.empty());
  EXPECT_NE(records[0].find(std::string(",\"zh_CN\",\"") + day), std::string::npos) << records[0];
}

TEST(StatsUpload, PlusAndPaddingTravelEncoded) {
  testing::OpsimProcess opsim;
  ASSERT_TRUE(opsim.Started()) << opsim.Error();
  // base64 of {"a>>>"} is eyJhPj4+In0= : one "+" and one "=".
  HttpStatsTransport transport(ParseStatsServerAddress(Utf8ToUtf16(opsim.StatsBase())));
  const CancelSignal never;
  ASSERT_TRUE(transport.Post(EncodeStatsBody("{\"a>>>\"}"), &never));
  auto posts = opsim.Requests("collected");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, "mes=eyJhPj4%2DIn0%3D");
  EXPECT_EQ(LoggedRecords(opsim), std::vector<std::string>{"{\"a>>>\"}"});
}

TEST(StatsUpload, ServerErrorKeepsTheLinesForALaterUpload) {
  testing::OpsimOptions options;
  options.faults = {"collected=status:500*1"};
  testing::OpsimProcess opsim(options);
  ASSERT_TRUE(opsim.Started()) << opsim.Error();
  testing::TempFolder folder;
  for (int run = 0; run < 2; ++run) {
    StatsRecorder recorder(Config(opsim.StatsBase(), folder.Path() / "bi.dat"));
    recorder.RunMark(true);
    recorder.Exit();
  }
  auto posts = opsim.Requests("collected");
  ASSERT_GE(posts.size(), 2u);
  EXPECT_EQ(posts[0].status, 500);
  // Whether the refused lines went again later in the same run or first thing in the next,
  // each record was taken exactly once and in order.
  std::vector<std::string> accepted;
  for (const auto& e : opsim.Requests("record")) {
    const size_t request = std::stoul(e.query.substr(e.query.find('=') + 1));
    if (posts.at(request - 1).status == 200) accepted.push_back(Code(e.body));
  }
  EXPECT_EQ(accepted, (std::vector<std::string>{"00006", "06001", "00007", "00006", "06001", "00007"}));
}

TEST(StatsUpload, ClosedStatsPortKeepsTheRunInBiDatForTheNextRun) {
  testing::TempFolder folder;
  const fs::path store = folder.Path() / "data" / "bi.dat";
  {
    testing::RefusingPort refusing;
    StatsRecorder recorder(Config("http://127.0.0.1:" + std::to_string(refusing.Port()) + "/", store));
    PlayRun(recorder);
  }
  ASSERT_TRUE(fs::exists(store));
  {
    std::vector<std::string> lines;
    for (const auto& line : ParseStatsStore(testing::ReadAll(store))) lines.push_back(Utf16ToUtf8(line));
    EXPECT_EQ(Codes(lines), (std::vector<std::string>{"00006", "02008", "06001", "02011", "02011", "02011", "00007"}));
  }

  testing::OpsimProcess opsim;
  ASSERT_TRUE(opsim.Started()) << opsim.Error();
  {
    StatsRecorder recorder(Config(opsim.StatsBase(), store));
    recorder.Exit();
  }
  EXPECT_EQ(Codes(LoggedRecords(opsim)), (std::vector<std::string>{"00006", "02008", "06001", "02011", "02011",
                                                                    "02011", "00007", "00006", "00007"}));
  EXPECT_FALSE(fs::exists(store));
}

// The upload against a server that never answers and one that trickles its reply head (a
// reply head of 200 would confirm the records): destroying the recorder cancels the upload at
// once, and every record is in bi.dat.
TEST(StatsUploadStop, DestructionDuringAHangingUploadIsPromptAndKeepsTheRecords) {
  for (const char* fault : {"stall", "trickle_head:100"}) {
    SCOPED_TRACE(fault);
    testing::OpsimOptions options;
    options.faults = {std::string("collected=") + fault};
    testing::OpsimProcess opsim(options);
    ASSERT_TRUE(opsim.Started()) << opsim.Error();
    testing::TempFolder folder;
    const fs::path store = folder.Path() / "bi.dat";
    auto recorder = std::make_unique<StatsRecorder>(Config(opsim.StatsBase(), store));
    recorder->RecordDirectoryLoad();
    testing::WaitUntil([&] { return !opsim.Requests("collected").empty(); }, 20000);
    ASSERT_FALSE(opsim.Requests("collected").empty());
    const auto start = std::chrono::steady_clock::now();
    recorder.reset();
    // The upload's own limit is 30 s; only a cancelled one ends this soon.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    std::vector<std::string> stored;
    for (const auto& line : LoadStatsStore(store)) stored.push_back(Utf16ToUtf8(line));
    EXPECT_EQ(Codes(stored), (std::vector<std::string>{"00006", "02008"}));
  }
}

// One upload request never outlasts its overall limit, neither against silence nor a trickle.
TEST(StatsUploadLimit, ARequestEndsAtItsOverallLimit) {
  testing::OpsimProcess opsim;
  ASSERT_TRUE(opsim.Started()) << opsim.Error();
  for (const char* fault : {"stall", "trickle_head:100", "trickle:100"}) {
    SCOPED_TRACE(fault);
    ASSERT_TRUE(opsim.SetFault("collected", fault));
    HttpStatsTransport transport(ParseStatsServerAddress(Utf8ToUtf16(opsim.StatsBase())), 800);
    CancelSignal cancel;
    const auto start = std::chrono::steady_clock::now();
    auto posting = std::async(std::launch::async, [&] { return transport.Post("mes=", &cancel); });
    // Only notices a hang; the limit under test is far shorter.
    if (posting.wait_for(std::chrono::seconds(15)) != std::future_status::ready) cancel.Cancel();
    // A 200 head counts as taken, however the body goes on.
    EXPECT_EQ(posting.get(), std::string(fault).starts_with("trickle:"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

// ---- killed runs ------------------------------------------------------------------------------

extern "C" char** environ;

pid_t StartKillProbe(const std::vector<std::string>& args) {
  std::vector<std::string> strings{ZELQ_STATS_KILL_PROBE};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The channel numbers whose 02011 record the probe had made, from its progress file.
std::vector<long> Made(const fs::path& progress) {
  std::vector<long> made;
  std::ifstream in(progress);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) made.push_back(std::atol(line.c_str()));
  }
  return made;
}

// Runs killed with SIGKILL at random moments, with the statistics server refusing the first
// uploads and taking the later ones; then a run that ends normally. Every record made before a
// kill reaches the server. A record the server took in an upload whose run died before it could
// drop the record is sent again by the next run, and that run may die in its upload too: a
// record arrives at most once more than the number of runs killed after it was made.
TEST(StatsUpload, RecordsMadeBeforeAKillAreNeverLost) {
  testing::OpsimOptions options;
  options.faults = {"collected=close*6"};
  testing::OpsimProcess opsim(options);
  ASSERT_TRUE(opsim.Started()) << opsim.Error();
  testing::TempFolder folder;
  const fs::path store = folder.Path() / "bi.dat";
  const fs::path progress = folder.Path() / "progress.txt";
  std::mt19937 random(20261217);
  constexpr int kKilledRuns = 8;
  for (int run = 0; run < kKilledRuns; ++run) {
    const pid_t pid = StartKillProbe({opsim.StatsBase(), store.string(), progress.string(), std::to_string(run * 100000)});
    ASSERT_GT(pid, 0);
    // Killed once it has made a random number of records (a condition, not a delay).
    const size_t target = Made(progress).size() + std::uniform_int_distribution<size_t>(1, 120)(random);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Made(progress).size() < target && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // Runs that end normally until one has sent everything (each exit allows its upload 1.5 s).
  for (int run = 0; run < 5 && fs::exists(store); ++run) {
    const pid_t last =
        StartKillProbe({opsim.StatsBase(), store.string(), progress.string(), std::to_string(900000 + run * 10), "3"});
    int status = 0;
    ::waitpid(last, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::map<std::string, int> arrived;
  const std::regex watched(R"re(\{"02011",\{"0","[^"]*","(C[0-9]+)")re");
  for (const auto& record : LoggedRecords(opsim)) {
    std::smatch match;
    if (std::regex_search(record, match, watched)) ++arrived[match[1]];
  }
  const std::vector<long> made = Made(progress);
  ASSERT_GT(made.size(), static_cast<size_t>(kKilledRuns));
  for (long n : made) {
    const std::string id = "C" + std::to_string(n);
    // Run r numbers its records from r * 100000.
    const long killed_after = kKilledRuns - std::min<long>(kKilledRuns, n / 100000);
    EXPECT_GE(arrived[id], 1) << id << " made before a kill never arrived";
    EXPECT_LE(arrived[id], 1 + killed_after) << id;
  }
  EXPECT_FALSE(fs::exists(store)) << "every record went out in the last run";
}

// ---- long offline spells, odd disks and two copies ---------------------------------------------

// How often each channel's 02011 record arrived at the stand-in (or, with `store`, is still
// waiting in bi.dat).
std::map<std::string, int> WatchedCounts(const std::vector<std::string>& records) {
  std::map<std::string, int> counts;
  const std::regex watched(R"re(\{"02011",\{"0","[^"]*","([A-Z]?[0-9]+|old[0-9]+)")re");
  for (const auto& record : records) {
    std::smatch match;
    if (std::regex_search(record, match, watched)) ++counts[match[1]];
  }
  return counts;
}

// The records of the uploads the stand-in answered 200 (it logs the records of every upload,
// also of those its fault then refuses). Uploads one at a time.
std::vector<std::string> AcceptedRecords(const testing::OpsimProcess& opsim) {
  const auto posts = opsim.Requests("collected");
  std::vector<std::string> accepted;
  for (const auto& e : opsim.Requests("record")) {
    const size_t request = std::stoul(e.query.substr(e.query.find('=') + 1));
    if (request <= posts.size() && posts[request - 1].status == 200) accepted.push_back(e.body);
  }
  return accepted;
}

// Hours without the server pile up far more than one small request's worth; when it answers
// again every record reaches it, once, and nothing was refused on the way.
TEST(StatsUpload, EveryRecordOfALongOfflineSpellArrivesOnce) {
  testing::OpsimProcess opsim;
  ASSERT_TRUE(opsim.Started()) << opsim.Error();
  testing::TempFolder folder;
  const fs::path store = folder.Path() / "bi.dat";
  ASSERT_TRUE(opsim.SetFault("collected", "status:500"));
  {
    StatsRecorder recorder(Config(opsim.StatsBase(), store));
    for (int i = 0; i <= 400; ++i) {
      recorder.RecordChannelStart(i % 50 == 0, Utf8ToUtf16(std::to_string(i)), u"\u9891\u9053", u"1", u"\u592e\u89c6");
    }
    testing::WaitUntil([&] { return !opsim.Requests("collected").empty(); });
    ASSERT_TRUE(opsim.ClearFaults());
    recorder.Exit();
  }
  const std::map<std::string, int> arrived = WatchedCounts(AcceptedRecords(opsim));
  for (int i = 0; i < 400; ++i) EXPECT_EQ(arrived.count(std::to_string(i)) ? arrived.at(std::to_string(i)) : 0, 1) << i;
  for (const auto& e : opsim.Requests("collected")) EXPECT_TRUE(e.status == 200 || e.status == 500) << e.status << " " << e.fault;
  EXPECT_FALSE(fs::exists(store));
}

// A data folder that cannot take a rewritten bi.dat (full, or read-only): the lines an upload had
// confirmed are never sent again. Each case runs the probe in a mount namespace of its own, on a
// small tmpfs that holds the old store.
struct OddDiskCase {
  std::string title;
  std::string tmpfs_size;
  bool read_only;
};
std::ostream& operator<<(std::ostream& out, const OddDiskCase& c) { return out << c.title; }

class StatsOddDiskTest : public ::testing::TestWithParam<OddDiskCase> {};

TEST_P(StatsOddDiskTest, ConfirmedRecordsGoOnce) {
  testing::OpsimProcess opsim;
  ASSERT_TRUE(opsim.Started()) << opsim.Error();
  testing::TempFolder folder;
  const fs::path mount = folder.Path() / "data";
  const fs::path old_store = folder.Path() / "old.dat";
  const fs::path progress = folder.Path() / "progress.txt";
  fs::create_directory(mount);
  {
    std::vector<std::u16string> backlog;
    // 200 records of about 500 bytes: more than the disk has room for twice.
    for (int i = 0; i < 200; ++i) {
      backlog.push_back(u"{{\"PC\"},{\"02011\",{\"0\",\"240001\",\"old" + Utf8ToUtf16(std::to_string(i)) + u"\",\"" +
                        std::u16string(480, u'x') + u"\"}}}");
    }
    ASSERT_TRUE(SaveStatsStore(old_store, backlog));
  }
  const std::string script = "mount --make-rprivate / && mount -t tmpfs -o size=" + GetParam().tmpfs_size +
                             " tmpfs \"$1\" && cp \"$2\" \"$1/bi.dat\" && " +
                             (GetParam().read_only ? "mount -o remount,ro \"$1\" && " : "") +
                             "exec \"$3\" \"$4\" \"$1/bi.dat\" \"$5\" 1000 40";
  std::vector<std::string> strings{"/usr/bin/unshare", "-m",           "/bin/sh",          "-c",
                                   script,             "sh",           mount.string(),     old_store.string(),
                                   ZELQ_STATS_KILL_PROBE, opsim.StatsBase(), progress.string()};
  std::vector<char*> argv;
  for (auto& part : strings) argv.push_back(part.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (Made(progress).empty()) GTEST_SKIP() << "no private mount namespace with a tmpfs here (exit " << status << ")";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::map<std::string, int> arrived = WatchedCounts(LoggedRecords(opsim));
  for (int i = 0; i < 200; ++i) {
    const std::string id = "old" + std::to_string(i);
    EXPECT_EQ(arrived.count(id) ? arrived.at(id) : 0, 1) << id;
  }
  for (long n : Made(progress)) {
    const std::string id = "C" + std::to_string(n);
    EXPECT_EQ(arrived.count(id) ? arrived.at(id) : 0, 1) << id;
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, StatsOddDiskTest,
                         ::testing::Values(OddDiskCase{"FullDisk", "160k", false},
                                           OddDiskCase{"ReadOnlyFolder", "1m", true}),
                         [](const auto& info) { return info.param.title; });

// Two copies of the program on one data folder, recording and uploading at once: every record
// reaches the stand-in or stays in bi.dat, and none goes twice.
TEST(StatsUpload, TwoCopiesOnOneStoreLoseNothing) {
  testing::OpsimProcess opsim;
  ASSERT_TRUE(opsim.Started()) << opsim.Error();
  testing::TempFolder folder;
  const fs::path store = folder.Path() / "bi.dat";
  const fs::path progress_a = folder.Path() / "a.txt";
  const fs::path progress_b = folder.Path() / "b.txt";
  const pid_t a = StartKillProbe({opsim.StatsBase(), store.string(), progress_a.string(), "100000", "121"});
  const pid_t b = StartKillProbe({opsim.StatsBase(), store.string(), progress_b.string(), "200000", "121"});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  for (pid_t pid : {a, b}) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> records = LoggedRecords(opsim);
  for (const auto& line : LoadStatsStore(store)) records.push_back(Utf16ToUtf8(line));
  const std::map<std::string, int> seen = WatchedCounts(records);
  std::vector<long> made = Made(progress_a);
  const std::vector<long> made_b = Made(progress_b);
  made.insert(made.end(), made_b.begin(), made_b.end());
  ASSERT_EQ(made.size(), 240u);
  for (long n : made) {
    const std::string id = "C" + std::to_string(n);
    EXPECT_EQ(seen.count(id) ? seen.at(id) : 0, 1) << id;
  }
}

}  // namespace
}  // namespace zelq

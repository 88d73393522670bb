/*
 * Runs the recorder against fake transports and a store file in a temporary folder, and checks
 * which records are made, sent, kept and sent again. The harness supplies the configuration and a
 * clock moved by hand; the transports succeed, fail, hang or wait for a signal, so a test can stop
 * an upload at a chosen point. Uploads run on the recorder's worker thread, so the tests wait for
 * a request to arrive before they act on it, and mostly read the results once the recorder has
 * exited or been destroyed. Outcomes are compared through the five-character code in each line,
 * from what the transport accepted or from what the store still holds.
 */
#include "stats/stats_recorder.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "common/file_bytes.h"
#include "common/temp_folder.h"
#include "common/wait_until.h"
#include "stats/stats_record.h"
#include "stats/stats_store.h"
#include "support/text_converter.h"

namespace zelq {
namespace {

namespace fs = std::filesystem;

// Answers each request with the next scripted result (true = 200), then with `otherwise`;
// keeps the decoded lines of every request.
class ScriptedTransport : public StatsTransport {
 public:
  // With the default empty script each request gets the same answer, `otherwise`.
  explicit ScriptedTransport(bool otherwise, std::deque<bool> script = {})
      : m_otherwise(otherwise), m_script(std::move(script)) {}

  // The request is logged before its answer is chosen, so Requests() also shows failed uploads,
  // while Accepted() gathers only the lines of successful ones, in order of arrival. A body that
  // cannot be decoded is logged as one marker line, which makes a comparison fail visibly instead
  // of dropping the request.
  bool Post(const std::string& body, const CancelSignal*) override {
    std::lock_guard lock(m_mutex);
    auto lines = DecodeStatsBody(body);
    m_requests.push_back(lines ? *lines : std::vector<std::string>{"<undecodable>"});
    bool ok = m_otherwise;
    if (!m_script.empty()) {
      ok = m_script.front();
      m_script.pop_front();
    }
    if (ok) {
      for (const auto& line : m_requests.back()) m_accepted.push_back(line);
    }
    m_arrived.notify_all();
    return ok;
  }

  // Counts failed requests too, and returns false if the count is not reached in 30 s. A true
  // result means the request has been logged, not that the recorder has already handled the
  // answer.
  bool WaitForRequests(size_t count) {
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::seconds(30), [&] { return m_requests.size() >= count; });
  }

  // Returns a copy made under the lock, so a test may look while the worker is still posting.
  std::vector<std::vector<std::string>> Requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  std::vector<std::string> Accepted() {
    std::lock_guard lock(m_mutex);
    return m_accepted;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  bool m_otherwise;
  std::deque<bool> m_script;
  std::vector<std::vector<std::string>> m_requests;
  std::vector<std::string> m_accepted;
};

// Takes each request and holds it until the recorder cancels it (or 20 s pass); a server that
// never answers, as the recorder's upload sees it.
class HangingTransport : public StatsTransport {
 public:
  // The cancel callback takes the mutex before it notifies; without that, the wake could fall
  // between the wait's check of Cancelled() and its sleep, and be missed until the 20 s ran out.
  // The lock is declared after the registration and so is released first, which means the
  // registration ends without the mutex held. Cancelled or timed out, the upload counts as failed.
  // The signal must not be null.
  bool Post(const std::string&, const CancelSignal* cancel) override {
    const CancelSignal::Registration wake(cancel, [this] {
      std::lock_guard lock(m_mutex);
      m_changed.notify_all();
    });
    std::unique_lock lock(m_mutex);
    ++m_entered;
    m_changed.notify_all();
    m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return cancel->Cancelled(); });
    return false;
  }
  // Tells the test that the worker is inside Post, so that whatever it does next meets an upload
  // in flight.
  bool WaitUntilPosting() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_entered > 0; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_entered = 0;
};

// The body code of a record line: {header,{"CODE",...}}
std::string Code(const std::string& line) {
  // The first match is where the header ends and the body begins. In
  // {{"PC",...,"1"},{"00006",{...}}} the four matched characters are followed by 00006. A line
  // without that join, such as the {old ...} filler used below, gives "?".
  auto at = line.find("},{\"");
  return at == std::string::npos ? "?" : line.substr(at + 4, 5);
}

std::vector<std::string> Codes(const std::vector<std::string>& lines) {
  std::vector<std::string> codes;
  for (const auto& line : lines) codes.push_back(Code(line));
  return codes;
}

// The body of a record line, without the header.
std::string Body(const std::string& line) {
  // Skips the closing brace and comma of the header, then drops the last brace, which belongs to
  // the whole line: {{h},{"00007",{...}}} gives {"00007",{...}}. The line must contain the join,
  // so check it with Code first.
  auto at = line.find("},{\"");
  return line.substr(at + 2, line.size() - at - 3);
}

// Member order matters: the store path is built from the folder, so the folder has to be declared
// first. The parent folder "data" is not created here, which leaves that to the code that writes
// the store.
struct Harness {
  testing::TempFolder folder;
  fs::path store = folder.Path() / "data" / "bi.dat";
  // Atomic because the test moves the time while the recorder may be reading it on another thread.
  std::shared_ptr<std::atomic<std::int64_t>> clock = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000);

  StatsRecorderConfig Config(std::shared_ptr<StatsTransport> transport) {
    StatsRecorderConfig config;
    config.bi_server = u"http://127.0.0.1:9/";
    config.store_file = store;
    config.fingerprint = u"00-1B-21-3C-4D-5E";
    config.os_name = u"Test OS";
    config.transport = std::move(transport);
    // The lambda holds its own shared pointer to the clock, so a copied configuration keeps a
    // valid clock and still sees each Advance.
    config.clock = [c = clock] { return c->load(); };
    return config;
  }
  void Advance(std::int64_t seconds) { *clock += seconds; }
};

struct Channel {
  std::u16string id, name, group_id, group_name;
};

// `codes` lists the codes of the whole run in order, while `watched` holds full bodies, to check
// the seconds and names as well.
struct SequenceCase {
  std::string title;
  std::vector<Channel> channels;
  std::vector<std::string> codes;
  std::vector<std::string> watched;  // the 02011 bodies in order
};
// GoogleTest prints a parameter through this operator, so a failure shows the title and not a dump
// of the fields.
std::ostream& operator<<(std::ostream& out, const SequenceCase& c) { return out << c.title; }

class StatsRecorderSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

// The clock moves after each channel start, by 10, 20 and then 30 seconds, so each channel gets
// its own watch time and a mix-up between neighbours would show. A channel's record is made when
// the next one starts; for the last channel, Exit makes it, which is why 02011 comes before 00007.
TEST_P(StatsRecorderSequenceTest, MakesTheRecords) {
  Harness h;
  auto transport = std::make_shared<ScriptedTransport>(true);
  {
    StatsRecorder recorder(h.Config(transport));
    recorder.MarkDirectoryRequest();
    h.Advance(2);
    recorder.RecordDirectoryLoad();
    h.Advance(1);
    recorder.RunMark(true);
    std::int64_t watch = 10;
    for (const auto& c : GetParam().channels) {
      recorder.RecordChannelStart(true, c.id, c.name, c.group_id, c.group_name, 0);
      h.Advance(watch);
      watch += 10;
    }
    recorder.Exit();
  }
  // Read after the recorder is gone, so no upload can still add lines.
  auto accepted = transport->Accepted();
  EXPECT_EQ(Codes(accepted), GetParam().codes);
  std::vector<std::string> watched;
  for (const auto& line : accepted) {
    if (Code(line) == "02011") watched.push_back(Body(line));
  }
  EXPECT_EQ(watched, GetParam().watched);
  // With every line confirmed, the store file itself is removed, not left behind empty.
  EXPECT_FALSE(fs::exists(h.store));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, StatsRecorderSequenceTest,
    ::testing::Values(
        SequenceCase{"NoChannel", {}, {"00006", "02008", "06001", "00007"}, {}},
        SequenceCase{"OneChannel",
                     {{u"c1", u"News", u"g1", u"\u65b0\u95fb"}},
                     {"00006", "02008", "06001", "02011", "00007"},
                     {"{\"02011\",{\"0\",\"240001\",\"c1\",\"News\",\"10\",\"g1\",\"\xe6\x96\xb0\xe9\x97\xbb\"}}"}},
        SequenceCase{"ThreeChannels",
                     {{u"A", u"Alpha", u"g1", u"G1"}, {u"B", u"Beta", u"g2", u"G2"}, {u"C", u"Say \"C\"", u"", u""}},
                     {"00006", "02008", "06001", "02011", "02011", "02011", "00007"},
                     {"{\"02011\",{\"0\",\"240001\",\"A\",\"Alpha\",\"10\",\"g1\",\"G1\"}}",
                      "{\"02011\",{\"0\",\"240001\",\"B\",\"Beta\",\"20\",\"g2\",\"G2\"}}",
                      "{\"02011\",{\"0\",\"240001\",\"C\",\"Say \"C\"\",\"30\",\"\",\"\"}}"}}),
    [](const auto& info) { return info.param.title; });

TEST(StatsRecorder, HeaderCarriesTheMachineAndTheServerTime) {
  Harness h;
  auto transport = std::make_shared<ScriptedTransport>(true);
  auto config = h.Config(transport);
  // Answers 3600 only for the host and port found in the configured server address, so the offset
  // check below also proves that the address was split correctly.
  config.fetch_clock_offset = [](const std::string& host, std::uint16_t port) {
    return host == "127.0.0.1" && port == 9 ? std::int64_t{3600} : 0;
  };
  *h.clock = 1'700'000'000;
  {
    StatsRecorder recorder(config);
    EXPECT_EQ(recorder.ClockOffset(), 3600);
    recorder.Exit();
  }
  std::tm local{};
  // The expected time goes through the local time zone of the machine running the test, so the
  // test holds in any zone. The instant is the clock plus the offset, 1700003600.
  ASSERT_TRUE(LocalCalendarTime(1'700'000'000 + 3600, local));
  char when[80];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  auto accepted = transport->Accepted();
  ASSERT_FALSE(accepted.empty());
  // The first accepted line is the 00006 record made on construction, compared in full with its
  // header.
  EXPECT_EQ(accepted[0], std::string("{{\"PC\",\"00-1B-21-3C-4D-5E\",\"linux\",\"Test OS\",\"zh_CN\",\"") + when +
                             "\",\"1\"},{\"00006\",{\"240001\",\"3.0.6\",\"zh_CN\"}}}");
}

TEST(StatsRecorder, FailedUploadKeepsLinesAndSendsThemAgainWithNewOnes) {
  Harness h;
  // 500 for the first request, 200 afterwards.
  auto transport = std::make_shared<ScriptedTransport>(true, std::deque<bool>{false});
  {
    StatsRecorder recorder(h.Config(transport));
    recorder.RunMark(true);  // 06001 wakes: this upload fails
    // Wait for the failed request before making the next record, so the resend is visible.
    ASSERT_TRUE(transport->WaitForRequests(1));
    recorder.RecordDirectoryLoad();
    recorder.Exit();
  }
  auto requests = transport->Requests();
  // Only a lower bound: how the later records are grouped into requests depends on the timing of
  // the worker.
  ASSERT_GE(requests.size(), 2u);
  // The 00006 made on construction starts no upload by itself; it travels with the 06001 that
  // wakes the worker.
  EXPECT_EQ(Codes(requests[0]), (std::vector<std::string>{"00006", "06001"}));
  // The second request starts again from the oldest line, since the failed one confirmed nothing.
  // The accepted list then shows each record once and in the order it was made.
  EXPECT_EQ(Codes(requests[1]).front(), "00006");
  EXPECT_EQ(Codes(transport->Accepted()), (std::vector<std::string>{"00006", "06001", "02008", "00007"}));
}

TEST(StatsRecorder, UnreachableServerKeepsEveryRecordForTheNextRun) {
  Harness h;
  auto down = std::make_shared<ScriptedTransport>(false);
  {
    StatsRecorder recorder(h.Config(down));
    recorder.RecordDirectoryLoad();
    recorder.RunMark(true);
    recorder.RecordChannelStart(true, u"A", u"Alpha", u"g", u"G");
    // Starting B closes A, and Exit closes B, which gives the two 02011 records expected below.
    recorder.RecordChannelStart(true, u"B", u"Beta", u"g", u"G");
    recorder.Exit();
  }
  // Parses the raw file instead of calling LoadStatsStore, which would take the lines out and
  // leave nothing for the next run to upload.
  auto saved = ParseStatsStore(testing::ReadAll(h.store));
  std::vector<std::string> codes;
  for (const auto& line : saved) codes.push_back(Code(Utf16ToUtf8(line)));
  EXPECT_EQ(codes, (std::vector<std::string>{"00006", "02008", "06001", "02011", "02011", "00007"}));

  // The next run uploads them ahead of its own records.
  auto up = std::make_shared<ScriptedTransport>(true);
  {
    StatsRecorder recorder(h.Config(up));
    recorder.Exit();
  }
  // Six lines from the first run, then the 00006 and 00007 of the second.
  EXPECT_EQ(Codes(up->Accepted()),
            (std::vector<std::string>{"00006", "02008", "06001", "02011", "02011", "00007", "00006", "00007"}));
  EXPECT_FALSE(fs::exists(h.store));
}

TEST(StatsRecorder, LongRecordIsKeptInTheStore) {
  Harness h;
  auto down = std::make_shared<ScriptedTransport>(false);
  const std::u16string long_name(800, u'\u4e2d');  // 2400 bytes of UTF-8
  {
    StatsRecorder recorder(h.Config(down));
    recorder.RecordChannelStart(true, u"A", long_name, u"g", u"G");
    recorder.Exit();
  }
  auto up = std::make_shared<ScriptedTransport>(true);
  { StatsRecorder(h.Config(up)).Exit(); }
  bool found = false;
  // Searches for the whole name, so a record shortened on its way through the store would not
  // count.
  for (const auto& line : up->Accepted()) found = found || line.find(Utf16ToUtf8(long_name)) != std::string::npos;
  EXPECT_TRUE(found);
}

TEST(StatsRecorder, LargeBacklogGoesInSeveralRequestsWithoutLosingALine) {
  Harness h;
  {
    std::vector<std::u16string> backlog;
    // Each line is 506 bytes, so 400 of them come to about 200 KB, more than one request may
    // carry.
    for (int i = 0; i < 400; ++i) backlog.push_back(u"{old " + std::u16string(500, u'x') + u"}");
    ASSERT_TRUE(SaveStatsStore(h.store, backlog));
  }
  auto transport = std::make_shared<ScriptedTransport>(true);
  { StatsRecorder(h.Config(transport)).Exit(); }
  auto requests = transport->Requests();
  EXPECT_GT(requests.size(), 1u);
  size_t old_lines = 0;
  // rfind with position 0 is a test for the prefix; it leaves out the run's own records.
  for (const auto& line : transport->Accepted()) old_lines += line.rfind("{old ", 0) == 0;
  EXPECT_EQ(old_lines, 400u);
  for (const auto& request : requests) {
    std::string joined;
    // Rebuilds the text as it was before encoding, with the two-byte separator between lines,
    // because the limit applies to the joined batch and not to the sum of its lines.
    for (const auto& line : request) joined += (joined.empty() ? "" : "^^") + line;
    EXPECT_LE(joined.size(), kStatsBatchMaxBytes);
  }
}

TEST(StatsRecorder, EmptyBatchStillMakesARequest) {
  Harness h;
  auto transport = std::make_shared<ScriptedTransport>(true);
  {
    StatsRecorder recorder(h.Config(transport));
    recorder.RunMark(true);
    recorder.Exit();
  }
  // Two wakes that found nothing new still ask the server (an empty "mes=" request).
  std::vector<std::vector<std::string>> requests = transport->Requests();
  ASSERT_FALSE(requests.empty());
  // Counts lines over all requests, so the result is 3 (00006, 06001 and 00007) however they were
  // split; an empty request adds nothing.
  size_t lines = 0;
  for (const auto& request : requests) lines += request.size();
  EXPECT_EQ(lines, 3u);
}

TEST(StatsRecorder, DestroyedWithoutExitStillSavesWhatIsPending) {
  Harness h;
  auto down = std::make_shared<ScriptedTransport>(false);
  { StatsRecorder recorder(h.Config(down)); }
  // Only the 00006 is there: the 00007 record comes from Exit, which was not called.
  auto lines = LoadStatsStore(h.store);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Code(Utf16ToUtf8(lines[0])), "00006");
}

// Reading through LoadStatsStore empties the store, so call this once, after the recorder is gone.
std::vector<std::string> StoredCodes(const fs::path& store) {
  std::vector<std::string> codes;
  for (const auto& line : LoadStatsStore(store)) codes.push_back(Code(Utf16ToUtf8(line)));
  return codes;
}

// Destroyed (or exited) while an upload hangs: the upload is cancelled, the owner gets its
// thread back at once, and every record is in bi.dat.
struct HangCase {
  std::string title;
  void (*before_destruction)(StatsRecorder&);  // how the owner stops it, if at all
  std::vector<std::string> stored;
};
std::ostream& operator<<(std::ostream& out, const HangCase& c) { return out << c.title; }

class StatsRecorderHangTest : public ::testing::TestWithParam<HangCase> {};

TEST_P(StatsRecorderHangTest, StopsPromptlyAndSavesEveryRecord) {
  Harness h;
  auto transport = std::make_shared<HangingTransport>();
  auto config = h.Config(transport);
  // Keeps the time Exit gives a hanging upload short, so that the total stays far below the 5 s
  // limit.
  config.exit_upload_wait = std::chrono::milliseconds(100);
  // Held by pointer so that the destruction falls inside the measured time.
  auto recorder = std::make_unique<StatsRecorder>(config);
  recorder->RecordDirectoryLoad();  // wakes the worker: this upload hangs
  // Without this wait the recorder could be stopped before the upload began, and the test would
  // pass without having met a hang.
  ASSERT_TRUE(transport->WaitUntilPosting());
  const auto start = std::chrono::steady_clock::now();
  if (GetParam().before_destruction) GetParam().before_destruction(*recorder);
  recorder.reset();
  const auto took = std::chrono::steady_clock::now() - start;
  // The transport holds a request for 20 s unless cancelled.
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(StoredCodes(h.store), GetParam().stored);
}

// Only the case that calls Exit stores a 00007; the other two end with the records made before the
// stop. The lambdas capture nothing, as they must to convert to the plain function pointer in the
// case.
INSTANTIATE_TEST_SUITE_P(Stops, StatsRecorderHangTest,
                         ::testing::Values(HangCase{"Destroyed", nullptr, {"00006", "02008"}},
                                           HangCase{"ExitThenDestroyed", [](StatsRecorder& r) { r.Exit(); },
                                                    {"00006", "02008", "00007"}},
                                           HangCase{"WaitedForWithoutExit", [](StatsRecorder& r) { r.WaitForWorker(); },
                                                    {"00006", "02008"}}),
                         [](const auto& info) { return info.param.title; });

TEST(StatsRecorder, BacklogOverTheLoadCapGoesOutInPartsInOneRun) {
  Harness h;
  std::vector<std::u16string> backlog;
  // The numbers run from 100 to 129, all three digits, so sorting the lines as text also puts them
  // in number order. At 510 bytes a line, three fit into 2000 bytes (1530) and a fourth does not
  // (2040).
  for (int i = 0; i < 30; ++i) backlog.push_back(u"{old " + Utf8ToUtf16(std::to_string(100 + i)) + u" " + std::u16string(500, u'x') + u"}");
  ASSERT_TRUE(SaveStatsStore(h.store, backlog));
  auto config = h.Config(nullptr);
  config.store_load_bytes = 2000;  // three or so lines a part

  // Server down: nothing is lost, neither the loaded part nor the rest.
  config.transport = std::make_shared<ScriptedTransport>(false);
  { StatsRecorder(config).Exit(); }
  std::vector<std::u16string> old_lines;
  for (const auto& line : LoadStatsStore(h.store)) {
    if (line.rfind(u"{old ", 0) == 0) old_lines.push_back(line);
  }
  // After a failed run only completeness is checked, so the lines are sorted before the
  // comparison. The successful run below is compared unsorted, which checks the order too.
  std::sort(old_lines.begin(), old_lines.end());
  EXPECT_EQ(old_lines, backlog);
  ASSERT_TRUE(SaveStatsStore(h.store, backlog));  // LoadStatsStore above took them out

  // Server up: the whole backlog goes out in this run, in order, and the file is gone.
  auto up = std::make_shared<ScriptedTransport>(true);
  config.transport = up;
  { StatsRecorder(config).Exit(); }
  std::vector<std::u16string> sent;
  for (const auto& line : up->Accepted()) {
    if (line.rfind("{old ", 0) == 0) sent.push_back(Utf8ToUtf16(line));
  }
  EXPECT_EQ(sent, backlog);
  EXPECT_FALSE(fs::exists(h.store));
}

// Holds its first request until Release, then answers it 200; every later request fails.
class GatedTransport : public StatsTransport {
 public:
  // The first request is picked by a counter read and raised under the lock. Its wait has no time
  // limit, so it ends only through Release or a cancel; a cancel without a release reports
  // failure. Later requests fail at once, which freezes the store in the state that follows the
  // first confirmation.
  bool Post(const std::string&, const CancelSignal* cancel) override {
    const CancelSignal::Registration wake(cancel, [this] {
      std::lock_guard lock(m_mutex);
      m_changed.notify_all();
    });
    std::unique_lock lock(m_mutex);
    const bool first = m_posts++ == 0;
    m_changed.notify_all();
    if (!first) return false;
    m_changed.wait(lock, [&] { return m_released || cancel->Cancelled(); });
    return m_released;
  }
  bool WaitUntilPosting() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_posts > 0; });
  }
  // The flag stays set, so a Release that comes before the request reaches its wait is not lost.
  void Release() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_posts = 0;
  bool m_released = false;
};

// What bi.dat holds now, read without changing it.
std::vector<std::string> StoredNow(const fs::path& store) {
  std::vector<std::string> codes;
  for (const auto& line : ReadStatsStorePart(store).lines) codes.push_back(Code(Utf16ToUtf8(line)));
  return codes;
}

TEST(StatsRecorder, EveryRecordIsStoredTheMomentItIsMadeAndAConfirmedUploadTakesOutOnlyItsOwn) {
  Harness h;
  auto transport = std::make_shared<GatedTransport>();
  StatsRecorder recorder(h.Config(transport));
  // Stored before any request was made, so writing to disk does not depend on an upload.
  EXPECT_EQ(StoredNow(h.store), std::vector<std::string>{"00006"});
  recorder.RunMark(true);  // the upload of 00006 and 06001 is held
  ASSERT_TRUE(transport->WaitUntilPosting());
  recorder.RecordDirectoryLoad();
  recorder.RecordChannelStart(false, u"A", u"Alpha", u"g", u"G");
  // B's start is what records A. B itself is still running, so only one 02011 appears.
  recorder.RecordChannelStart(false, u"B", u"Beta", u"g", u"G");
  // Made while the upload was in flight: on disk already, a kill now would lose nothing.
  EXPECT_EQ(StoredNow(h.store), (std::vector<std::string>{"00006", "06001", "02008", "02011"}));
  transport->Release();
  // Confirmed: its two lines left the store, the ones made meanwhile stayed (later uploads fail).
  testing::WaitUntil([&] { return StoredNow(h.store).size() == 2; });
  EXPECT_EQ(StoredNow(h.store), (std::vector<std::string>{"02008", "02011"}));
}

// Where bi.dat cannot be rewritten nor its marker written (a read-only folder), the lines an
// upload had confirmed are never sent again in this run.
TEST(StatsRecorder, ConfirmedLinesOfAStoreThatCannotBeRewrittenGoOnce) {
  Harness h;
  fs::create_directories(h.store.parent_path());
  // A folder under each of these names makes it impossible to write a file there, and unlike
  // folder permissions this also holds when the tests run as root.
  for (const char* blocked : {"bi.dat.sent", "bi.dat.rest"}) fs::create_directory(h.store.parent_path() / blocked);
  std::vector<std::u16string> backlog;
  for (int i = 0; i < 20; ++i) backlog.push_back(u"{old " + Utf8ToUtf16(std::to_string(100 + i)) + u"}");
  ASSERT_TRUE(SaveStatsStore(h.store, backlog));
  auto transport = std::make_shared<ScriptedTransport>(true);
  {
    StatsRecorder recorder(h.Config(transport));
    for (int i = 0; i < 8; ++i) {
      h.Advance(1);  // each record its own text
      recorder.RecordDirectoryLoad();  // a record that wakes the uploader
      // Waits for one more request each round, so uploads keep happening while the confirmed lines
      // cannot be taken out of the store.
      ASSERT_TRUE(transport->WaitForRequests(static_cast<size_t>(i) + 1));
    }
    recorder.Exit();
  }
  // Counts by full text. Two records of the same kind made in the same second would look like one
  // line sent twice, hence the clock step in each round.
  std::map<std::string, int> arrived;
  for (const auto& line : transport->Accepted()) ++arrived[line];
  for (const auto& [line, count] : arrived) EXPECT_EQ(count, 1) << line;
  // The loop above finds lines sent twice but not missing ones; here operator[] yields 0 for a
  // line that never arrived, and the check fails.
  for (const auto& line : backlog) EXPECT_EQ(arrived[Utf16ToUtf8(line)], 1) << Utf16ToUtf8(line);
}

// Two recorders on one store (two copies of the program on one data folder): every record is
// either confirmed once or still in bi.dat; none is lost, none goes twice.
TEST(StatsRecorder, TwoRecordersOnOneStoreLoseNothing) {
  Harness h;
  auto one = std::make_shared<ScriptedTransport>(true);
  auto two = std::make_shared<ScriptedTransport>(true);
  // Runs on two threads at once, each with its own recorder and transport but the same store. The
  // 121 starts, 0 to 120, give 121 records per recorder: each start closes the channel before it,
  // and Exit closes number 120.
  auto run = [&](std::shared_ptr<ScriptedTransport> transport, const std::string& prefix) {
    StatsRecorder recorder(h.Config(transport));
    for (int i = 0; i <= 120; ++i) {
      const std::u16string id = Utf8ToUtf16(prefix + std::to_string(i));
      recorder.RecordChannelStart(true, id, id, u"g", u"G");
    }
    recorder.Exit();
  };
  std::thread first(run, one, "A");
  std::thread second(run, two, "B");
  first.join();
  second.join();
  std::map<std::string, int> seen;
  // Takes the channel id from a watch record: {"02011",{"0","240001","A17" gives A17. The raw
  // string needs its own delimiter because the pattern contains a parenthesis followed by a quote,
  // which would end a plain one.
  const std::regex watched(R"re(\{"02011",\{"0","[^"]*","([AB][0-9]+)")re");
  // Puts together what either transport accepted and what is left in the store, so a record counts
  // wherever it ended up. Below, a count of 0 means lost and 2 means sent twice, or sent and still
  // stored.
  std::vector<std::string> lines = one->Accepted();
  for (const auto& line : two->Accepted()) lines.push_back(line);
  for (const auto& line : LoadStatsStore(h.store)) lines.push_back(Utf16ToUtf8(line));
  for (const auto& line : lines) {
    std::smatch match;
    if (std::regex_search(line, match, watched)) ++seen[match[1]];
  }
  for (const char* prefix : {"A", "B"}) {
    for (int i = 0; i <= 120; ++i) {
      const std::string id = prefix + std::to_string(i);
      EXPECT_EQ(seen[id], 1) << id;
    }
  }
}

// Making a record never waits for the store's lock: while another holder rewrites the store, the
// record goes to the worker, which stores it once the lock is free.
TEST(StatsRecorder, MakingARecordNeverWaitsForTheStore) {
  Harness h;
  auto down = std::make_shared<ScriptedTransport>(false);
  StatsRecorder recorder(h.Config(down));
  // Opened without O_CREAT, so the file must already exist once the recorder has been constructed.
  const int held = ::open((h.store.string() + ".sent").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 4096;
  lock.l_len = 1;
  // This lock belongs to the open file description, so it also shuts out other descriptors in the
  // same process; a classic F_SETLK lock would not, and the recorder would pass straight through.
  // F_OFD_SETLK does not wait, so the assertion fails if the byte is already taken.
  ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);
  // Made on another thread, so that a blocked call shows up as a timeout instead of hanging the
  // test.
  auto made = std::async(std::launch::async, [&] {
    recorder.RecordChannelStart(false, u"A", u"A", u"g", u"G");
    recorder.RecordChannelStart(false, u"B", u"B", u"g", u"G");
  });
  const bool returned = made.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // An expectation and not an assertion: returning here would leave the lock held while the
  // future's destructor waits for the task, and a blocked task would never end.
  EXPECT_TRUE(returned) << "a record waited for the store's lock";
  // Still just the 00006; the record of A is waiting with the worker.
  EXPECT_EQ(ParseStatsStore(testing::ReadAll(h.store)).size(), 1u);  // read without the lock
  ::close(held);
  // Closing the only descriptor dropped the lock, so even a call that was blocked can finish now.
  made.wait();
  // The worker stores A's record on its own thread, some time after the lock is freed, so the
  // result has to be polled for.
  testing::WaitUntil([&] { return StoredNow(h.store).size() == 2; });
  EXPECT_EQ(StoredNow(h.store), (std::vector<std::string>{"00006", "02011"}));
  recorder.Exit();
}

}  // namespace
}  // namespace zelq

#include "stats/stats_recorder.h"

#include <algorithm>
#include <ctime>

#include "directory/server_time.h"
#include "platform/program_paths.h"
#include "stats/client_fingerprint.h"
#include "stats/os_display_name.h"
#include "stats/stats_record.h"
#include "stats/stats_store.h"

namespace zelq {

StatsRecorderConfig ProgramStatsConfig(std::u16string bi_server) {
  StatsRecorderConfig config;
  config.bi_server = std::move(bi_server);
  config.store_file = DataFolder() / kStatsStoreFileName;
  config.fetch_clock_offset = FetchServerClockOffset;
  return config;
}

StatsRecorder::StatsRecorder(StatsRecorderConfig config)
    : m_config(std::move(config)),
      m_server(ParseStatsServerAddress(m_config.bi_server)),
      m_store(m_config.store_file, m_config.store_compact_bytes) {
  m_transport = m_config.transport ? m_config.transport
                                   : std::make_shared<HttpStatsTransport>(m_server, m_config.upload_total_timeout_ms);
  std::error_code ec;
  if (m_config.store_file.has_parent_path()) std::filesystem::create_directories(m_config.store_file.parent_path(), ec);
  m_fingerprint = m_config.fingerprint ? *m_config.fingerprint : ClientFingerprint();
  if (m_config.fetch_clock_offset && !m_server.host.empty()) {
    m_clock_offset = m_config.fetch_clock_offset(m_server.host, m_server.port);
  }
  m_worker = std::thread([this] { WorkerLoop(); });
  m_os_name = m_config.os_name ? *m_config.os_name : OsDisplayName().value_or(u"");
  RunMark(false);
}

StatsRecorder::~StatsRecorder() {
  if (m_worker.joinable()) {
    m_stop = true;
    m_cancel.Cancel();
    Wake();
    m_worker.join();
  }
}

std::int64_t StatsRecorder::Now() const {
  return m_config.clock ? m_config.clock() : static_cast<std::int64_t>(std::time(nullptr));
}

void StatsRecorder::RunMark(bool wake) {
  if (!m_run_marked) {
    m_run_start = Now();
    m_run_marked = true;
    Commit(RunStartBody());
  } else {
    Commit(RunReadyBody(Now() - m_run_start));
  }
  if (wake) Wake();
}

void StatsRecorder::MarkDirectoryRequest() { m_directory_request = Now(); }

void StatsRecorder::RecordDirectoryLoad() {
  Commit(DirectoryLoadBody(Now() - m_directory_request));
  Wake();
}

void StatsRecorder::RecordChannelStart(bool wake, std::u16string channel_id,
                                       std::u16string channel_name, std::u16string group_id,
                                       std::u16string group_name, int code) {
  const std::int64_t now = Now();
  if (!m_channel_remembered) {
    m_channel_remembered = true;
  } else {
    Commit(ChannelWatchedBody(code, m_channel_id, m_channel_name, now - m_channel_start,
                              m_group_id, m_group_name));
    if (wake) Wake();
  }
  m_channel_start = now;
  m_channel_id = std::move(channel_id);
  m_channel_name = std::move(channel_name);
  m_group_id = std::move(group_id);
  m_group_name = std::move(group_name);
}

void StatsRecorder::RecordExit() {
  // Queued before the stop flag is raised, so the worker's last upload or save takes it.
  Commit(RunEndBody());
  m_stop = true;
  Wake();
}

void StatsRecorder::WaitForWorker() {
  if (!m_worker.joinable()) return;
  bool ended = false;
  {
    std::unique_lock lock(m_mutex);
    ended = m_worker_ended.wait_for(lock, m_config.exit_upload_wait, [this] { return m_worker_done; });
  }
  if (!ended) {
    // Also reaches a worker that was never told to stop: it wakes, saves and ends.
    m_stop = true;
    m_cancel.Cancel();
    Wake();
  }
  m_worker.join();
}

void StatsRecorder::Exit() {
  RecordChannelStart(false, {}, {}, {}, {}, 0);
  RecordExit();
  WaitForWorker();
}

void StatsRecorder::Commit(const std::u16string& body) {
  const std::int64_t now = Now();
  std::tm local{};
  if (!LocalCalendarTime(now + m_clock_offset, local)) LocalCalendarTime(now, local);
  std::u16string line = StatsLine(StatsHeader(m_fingerprint, m_os_name, local), body);
  // Stored before anything else happens to it: from here a crash cannot lose it.
  const StatsStore::Appended stored = m_store.TryAppend(line);
  if (stored == StatsStore::Appended::kStored) return;
  {
    std::lock_guard lock(m_mutex);
    m_pending.push_back(std::move(line));
    // Busy: the worker stores it as soon as it can. Failed: it waits for the next upload.
    if (stored == StatsStore::Appended::kBusy) m_store_wake = true;
  }
  m_wake_changed.notify_all();
}

void StatsRecorder::Wake() {
  {
    std::lock_guard lock(m_mutex);
    m_wake = true;
  }
  m_wake_changed.notify_all();
}

void StatsRecorder::WorkerLoop() {
  for (;;) {
    bool upload = false;
    {
      std::unique_lock lock(m_mutex);
      m_wake_changed.wait(lock, [this] { return m_wake || m_store_wake; });
      upload = m_wake;
      m_wake = false;  // several wakes before this point count as one
      m_store_wake = false;
    }
    if (!upload) {
      StoreHanded();
      continue;
    }
    Upload();
    if (m_cancel.Cancelled()) break;
    // The last upload is one that began after the stop: a stop raised while this one ran has
    // left a wake behind, and its records (00007 among them) get their own attempt.
    if (m_stop) {
      std::lock_guard lock(m_mutex);
      if (!m_wake) break;
    }
  }
  // Records bi.dat did not take during the run get one more try at it.
  StoreHanded();
  if (m_store.Append(m_unstored)) m_unstored.clear();
  {
    std::lock_guard lock(m_mutex);
    m_worker_done = true;
  }
  m_worker_ended.notify_all();
}

void StatsRecorder::StoreHanded() {
  std::vector<std::u16string> handed;
  {
    std::lock_guard lock(m_mutex);
    handed.swap(m_pending);
  }
  if (handed.empty() || m_store.Append(handed)) return;
  for (auto& line : handed) m_unstored.push_back(std::move(line));
}

void StatsRecorder::Upload() {
  StoreHanded();
  // Another copy of the program uploading this store sends its lines; this one sends only what
  // memory holds meanwhile.
  const StatsStore::UploadLock upload_lock = m_store.TryLockUpload();
  for (bool first = true;; first = false) {
    StatsStore::Part stored = upload_lock ? m_store.Read(m_config.store_load_bytes) : StatsStore::Part{};
    // The stored lines first (the oldest), then those only memory holds.
    std::vector<std::u16string> lines = stored.lines;
    const size_t from_store = lines.size();
    if (!stored.rest_left) lines.insert(lines.end(), m_unstored.begin(), m_unstored.end());
    if (lines.empty()) {
      if (stored.rest_left) continue;  // an oversized line went; the next part follows
      // An empty list still makes one (empty) request, the first.
      if (!first) return;
    }
    size_t sent = 0;
    for (const StatsBatch& batch : SplitStatsBatches(lines)) {
      if (m_cancel.Cancelled()) return;
      if (!m_transport->Post(EncodeStatsBody(batch.utf8), &m_cancel)) return;
      // Confirmed: the batch's lines are never sent again, from the store or from memory. Where
      // the store's marker cannot be written, the store keeps the offset in memory.
      const size_t stored_in_batch = sent < from_store ? std::min(batch.line_count, from_store - sent) : 0;
      const size_t unstored_in_batch = batch.line_count - stored_in_batch;
      sent += batch.line_count;
      m_unstored.erase(m_unstored.begin(), m_unstored.begin() + static_cast<std::ptrdiff_t>(unstored_in_batch));
      if (stored_in_batch > 0) m_store.Confirm(stored, std::min(sent, from_store));
    }
    if (!stored.rest_left || m_cancel.Cancelled()) return;
  }
}

}  // namespace zelq

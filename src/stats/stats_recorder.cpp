#include "stats/stats_recorder.h"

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
    : m_config(std::move(config)), m_server(ParseStatsServerAddress(m_config.bi_server)) {
  m_transport = m_config.transport ? m_config.transport
                                   : std::make_shared<HttpStatsTransport>(m_server, m_config.upload_total_timeout_ms);
  // Lines of earlier runs go first, ahead of this run's records.
  StatsStorePart stored = LoadStatsStorePart(m_config.store_file, m_config.store_load_bytes);
  m_upload = std::move(stored.lines);
  m_store_rest = stored.rest_left;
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
    m_cancel = true;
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
    m_cancel = true;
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
  std::lock_guard lock(m_mutex);
  m_pending.push_back(std::move(line));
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
    {
      std::unique_lock lock(m_mutex);
      m_wake_changed.wait(lock, [this] { return m_wake; });
      m_wake = false;  // several wakes before this point count as one
    }
    Upload();
    if (m_cancel) break;
    // The last upload is one that began after the stop: a stop raised while this one ran has
    // left a wake behind, and its records (00007 among them) get their own attempt.
    if (m_stop) {
      std::lock_guard lock(m_mutex);
      if (!m_wake) break;
    }
  }
  // The stop may have come while an upload ran: the lines queued since (00007 among them)
  // are saved too.
  {
    std::lock_guard lock(m_mutex);
    for (auto& line : m_pending) m_upload.push_back(std::move(line));
    m_pending.clear();
  }
  SaveStatsStore(m_config.store_file, m_upload);
  m_upload.clear();
  {
    std::lock_guard lock(m_mutex);
    m_worker_done = true;
  }
  m_worker_ended.notify_all();
}

void StatsRecorder::Upload() {
  {
    std::lock_guard lock(m_mutex);
    for (auto& line : m_pending) m_upload.push_back(std::move(line));
    m_pending.clear();
  }
  for (bool first = true;; first = false) {
    // An empty list still makes one (empty) request, the first.
    if (first || !m_upload.empty()) {
      for (const StatsBatch& batch : SplitStatsBatches(m_upload)) {
        if (m_cancel) return;
        if (!m_transport->Post(EncodeStatsBody(batch.utf8), &m_cancel)) return;
        m_upload.erase(m_upload.begin(), m_upload.begin() + static_cast<std::ptrdiff_t>(batch.line_count));
      }
    }
    // Everything held went out: the lines bi.dat still keeps come next, a part at a time.
    if (!m_store_rest || m_cancel) return;
    StatsStorePart stored = LoadStatsStorePart(m_config.store_file, m_config.store_load_bytes);
    m_store_rest = stored.rest_left;
    m_upload = std::move(stored.lines);
    if (m_upload.empty() && !m_store_rest) return;
  }
}

}  // namespace zelq

// StatsRecorder: the usage records of one program run (start, start-up timings, watched
// channels, exit), made on the calling thread and uploaded by a worker thread of its own.
//
// bi.dat (StatsStore) is the store of every record not yet confirmed uploaded: a record is
// appended to it when it is made (the program may be killed at any moment after), an upload
// reads the oldest unconfirmed lines from it, and a request answered 200 marks exactly its lines
// confirmed. So no record is lost to a crash or a kill, and only the lines of the one upload in
// flight at that moment may reach the server twice. Where bi.dat cannot take a record it stays
// in memory, is uploaded from there, and is tried on bi.dat again at the end.
//
// Threads: every record operation runs on the main thread and never waits for the disk's locks
// or the worker: a record the store cannot take at once (it is being rewritten) goes to the
// worker, which stores it. The worker wakes on records that ask for it and uploads everything
// pending, a part of at most store_load_bytes at a time, oldest first; another process that
// uploads the same store meanwhile is left to it. Shutdown is bounded: WaitForWorker lets the
// last upload run for at most exit_upload_wait, then cancels the transfer; the destructor
// cancels at once. Either way the worker ends as soon as the cancel reaches it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "stats/stats_store.h"
#include "stats/stats_upload.h"

namespace zelq {

struct StatsRecorderConfig {
  std::u16string bi_server;            // the BIServer setting, deciphered
  std::filesystem::path store_file;    // <data folder>/bi.dat
  // Defaults: ClientFingerprint() and OsDisplayName().
  std::optional<std::u16string> fingerprint;
  std::optional<std::u16string> os_name;
  // Server time minus local time in seconds, from the statistics server's host and port;
  // empty: 0. Called once, on the constructing thread.
  std::function<std::int64_t(const std::string& host, std::uint16_t port)> fetch_clock_offset;
  // Empty: HTTP to the BIServer host and port.
  std::shared_ptr<StatsTransport> transport;
  // Seconds since the epoch; empty: the system clock.
  std::function<std::int64_t()> clock;
  // The whole of one upload request of the HTTP transport (unused with `transport` set).
  long upload_total_timeout_ms = kStatsUploadTotalMs;
  // The most bytes of bi.dat taken into memory at once (tests make it small).
  std::uintmax_t store_load_bytes = kStatsStoreMaxBytes;
  // How large bi.dat's confirmed part grows before it is cut away (tests make it small).
  std::uintmax_t store_compact_bytes = kStatsStoreCompactBytes;
  // How long WaitForWorker (and so Exit) lets the last upload run before cancelling it; what it
  // could not send is saved to bi.dat for the next run.
  std::chrono::milliseconds exit_upload_wait{1500};
};

// The program's configuration: bi.dat in the data folder, the clock offset from the
// statistics server's /getTime, HTTP upload, the machine's own fingerprint and system name.
StatsRecorderConfig ProgramStatsConfig(std::u16string bi_server);

class StatsRecorder {
 public:
  // Fetches the clock offset, starts the worker and makes the 00006 record.
  explicit StatsRecorder(StatsRecorderConfig config);
  ~StatsRecorder();
  StatsRecorder(const StatsRecorder&) = delete;
  StatsRecorder& operator=(const StatsRecorder&) = delete;

  // First call (from the constructor): 00006. Later calls: 06001 with the seconds since 00006.
  void RunMark(bool wake);
  // Just before the start-up channel directory request: the base of 02008.
  void MarkDirectoryRequest();
  // The start-up channel directory loaded: 02008; wakes the worker.
  void RecordDirectoryLoad();
  // A channel starts: 02011 for the channel remembered before, if any; remembers this one.
  void RecordChannelStart(bool wake, std::u16string channel_id, std::u16string channel_name,
                          std::u16string group_id, std::u16string group_name, int code = 0);
  // Sets the stop flag and makes 00007; wakes the worker.
  void RecordExit();
  // Waits for the worker to end: for at most exit_upload_wait, then cancels the upload under
  // way (and stops a worker that was not stopped) and waits for the save.
  void WaitForWorker();
  // The exit sequence: the last channel's 02011 (no wake), RecordExit, WaitForWorker.
  void Exit();

  std::int64_t ClockOffset() const { return m_clock_offset; }
  const std::u16string& Fingerprint() const { return m_fingerprint; }
  const std::u16string& OsName() const { return m_os_name; }
  const StatsServerAddress& Server() const { return m_server; }
  // Bytes written to bi.dat and its marker so far, for figures.
  std::uint64_t StoreBytesWritten() const { return m_store.BytesWritten(); }

 private:
  std::int64_t Now() const;
  void Commit(const std::u16string& body);
  void Wake();
  void WorkerLoop();
  void Upload();
  // Worker: the records handed over by Commit go into bi.dat, or stay in memory.
  void StoreHanded();

  const StatsRecorderConfig m_config;
  StatsServerAddress m_server;
  std::shared_ptr<StatsTransport> m_transport;
  std::u16string m_fingerprint;
  std::u16string m_os_name;
  std::int64_t m_clock_offset = 0;

  // Main thread only.
  bool m_run_marked = false;
  std::int64_t m_run_start = 0;
  std::int64_t m_directory_request = 0;
  bool m_channel_remembered = false;
  std::int64_t m_channel_start = 0;
  std::u16string m_channel_id, m_channel_name, m_group_id, m_group_name;

  StatsStore m_store;  // TryAppend from the main thread, the rest from the worker

  // Worker only: records bi.dat did not take, oldest first.
  std::vector<std::u16string> m_unstored;

  std::mutex m_mutex;  // guards m_pending, m_wake, m_store_wake and m_worker_done
  std::condition_variable m_wake_changed;
  std::condition_variable m_worker_ended;
  std::vector<std::u16string> m_pending;  // records bi.dat did not take at once, for the worker
  bool m_wake = false;
  bool m_store_wake = false;  // only records to store, no upload asked for
  bool m_worker_done = false;
  std::atomic<bool> m_stop{false};
  CancelSignal m_cancel;  // aborts the upload under way and any further one

  std::thread m_worker;  // last: started when everything above exists
};

}  // namespace zelq

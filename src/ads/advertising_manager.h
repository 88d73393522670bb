// The advertising manager: once per run a worker fetches the manifest from the directory server
// ("<base>opszelq/pcad.action") and brings each slot whose manifest modifyTime is newer than its
// stored time up to date: a web address is written into the slot's setting; a package is
// downloaded into the slot's package file, unpacked into its folder (PackageUnpacker) and the
// setting then points at its start page. After every WEB_TV_AD_RIGHT entry the main window is
// sent message 1425 (reload the right-hand pane), whether or not anything changed.
//
// Threads: the constructor starts the worker and returns at once. The worker owns a copy of its
// parameters and shares ownership of the window target; `settings` must outlive the manager.
// Stop() (and the destructor) closes the target, which answers a Send in progress with false at
// once, cancels a running transfer or unpacking and joins the worker; so the window's thread may
// stop the manager while the worker is sending to it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ads/package_unpacker.h"
#include "platform/message_target.h"

namespace zelq {

class SettingsStore;
struct AdManifestEntry;
struct AdSlot;

struct AdvertisingOptions {
  // The directory server in use, ending in "/" ("http://host:port/"); empty: nothing is done.
  std::string base_address;
  // The folder that holds Advertise/ (package files and folders).
  std::filesystem::path root;
  long connect_timeout_ms = 500;
  int connect_attempts = 2;
  std::size_t max_manifest_bytes = 1u << 20;
  std::size_t max_package_bytes = 64u << 20;
  UnpackLimits unpack_limits;
};

class AdvertisingManager {
 public:
  AdvertisingManager(std::shared_ptr<MessageTarget> window, SettingsStore& settings,
                     AdvertisingOptions options);
  ~AdvertisingManager();
  AdvertisingManager(const AdvertisingManager&) = delete;
  AdvertisingManager& operator=(const AdvertisingManager&) = delete;

  // Ends the run, closes the target and waits for the worker. Idempotent; not from the worker.
  void Stop();
  // True once the worker has ended; waits up to `timeout`.
  bool WaitDone(std::chrono::milliseconds timeout);

 private:
  void Run(const std::shared_ptr<MessageTarget>& window, const AdvertisingOptions& options);
  void UpdateSlot(const AdManifestEntry& entry, const AdSlot& slot,
                  const std::u16string& stored_time, const AdvertisingOptions& options);

  SettingsStore& m_settings;
  CancelSignal m_cancel;
  std::mutex m_mutex;
  std::condition_variable m_done_changed;
  bool m_done = false;
  std::shared_ptr<MessageTarget> m_window;
  std::thread m_worker;  // last
};

}  // namespace zelq

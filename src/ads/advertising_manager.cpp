#include "ads/advertising_manager.h"

#include <system_error>

#include "ads/ad_manifest.h"
#include "ads/ad_slots.h"
#include "app/settings_store.h"
#include "platform/atomic_file.h"
#include "platform/http_client.h"
#include "platform/messages.h"
#include "support/text_converter.h"

namespace zelq {
namespace {

HttpRequest Get(std::string url, const AdvertisingOptions& options, std::size_t max_bytes) {
  HttpRequest request;
  request.url = std::move(url);
  request.connect_timeout_ms = options.connect_timeout_ms;
  request.connect_attempts = options.connect_attempts;
  request.proxy = HttpProxy::kSystem;
  request.max_body_bytes = max_bytes;
  // Caches are not involved: every request goes to the server.
  request.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
  return request;
}

// The body up to its first zero byte, as the manifest is text.
std::string TextPart(std::string body) {
  size_t zero = body.find('\0');
  if (zero != std::string::npos) body.resize(zero);
  return body;
}

}  // namespace

AdvertisingManager::AdvertisingManager(std::shared_ptr<MessageTarget> window, SettingsStore& settings,
                                       AdvertisingOptions options)
    : m_settings(settings), m_window(std::move(window)) {
  m_worker = std::thread([this, window = m_window, options = std::move(options)] {
    Run(window, options);
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
    }
    m_done_changed.notify_all();
  });
}

AdvertisingManager::~AdvertisingManager() { Stop(); }

void AdvertisingManager::Stop() {
  m_cancel.Cancel();
  // The worker may be waiting in Send for the very thread that joins it here.
  if (m_window) m_window->Close();
  if (m_worker.joinable()) m_worker.join();
}

bool AdvertisingManager::WaitDone(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  return m_done_changed.wait_for(lock, timeout, [this] { return m_done; });
}

void AdvertisingManager::Run(const std::shared_ptr<MessageTarget>& window, const AdvertisingOptions& options) {
  if (options.base_address.empty()) return;
  HttpResponse manifest = HttpFetch(Get(options.base_address + "opszelq/pcad.action", options,
                                        options.max_manifest_bytes),
                                    &m_cancel);
  // The status is not judged; the body is. A failed transfer changes nothing.
  if (!manifest.Ok()) return;
  const std::u16string xml = Utf8ToUtf16(TextPart(std::move(manifest.body)));

  // Stored times are read once, before any entry is handled, also for slots named twice.
  // The times live in config.ini, the packages in the data folder: a new user, or a data folder
  // emptied since, has a time but no package, and that slot counts as never fetched.
  std::u16string stored[kAdSlots.size()];
  for (size_t i = 0; i < kAdSlots.size(); ++i) {
    std::error_code ec;
    const bool held = std::filesystem::is_regular_file(options.root / kAdSlots[i].package_file, ec);
    stored[i] = AdStoredTime(m_settings.Read(kAdSlots[i].key, true), held);
  }

  WalkAdManifest(xml, [&](const AdManifestEntry& entry) {
    if (m_cancel.Cancelled()) return;
    const AdSlot* slot = FindAdSlot(entry.key);
    if (!slot) return;
    UpdateSlot(entry, *slot, stored[slot - kAdSlots.data()], options);
    if (slot == &kAdSlots[0] && window && !m_cancel.Cancelled()) {
      window->Send(WindowMessage{kMsgReloadRightPane, 0, 0, {}});
    }
  });
}

void AdvertisingManager::UpdateSlot(const AdManifestEntry& entry, const AdSlot& slot,
                                    const std::u16string& stored_time, const AdvertisingOptions& options) {
  if (LeadingInteger(entry.modify_time) <= LeadingInteger(stored_time)) return;
  const std::int64_t type = LeadingInteger(entry.type);
  if (type == 1) {
    m_settings.Write(slot.key, entry.file_path);
    return;
  }
  if (type != 2) return;

  HttpResponse package = HttpFetch(Get(Utf16ToUtf8(entry.file_path), options, options.max_package_bytes),
                                   &m_cancel);
  if (!package.Ok() || package.status != 200) return;
  const auto package_file = options.root / slot.package_file;
  std::error_code ec;
  std::filesystem::create_directories(package_file.parent_path(), ec);
  if (!WriteFileAtomically(package_file, package.body)) return;

  UnpackLimits limits = options.unpack_limits;
  limits.cancel = &m_cancel;
  UnpackReport report = UnpackPackage(package_file, options.root / slot.package_folder, limits);
  if (report.status == UnpackStatus::kCancelled) return;
  // The setting moves on also when unpacking failed: the next run does not fetch it again.
  m_settings.Write(slot.key, AdPackageSettingValue(entry.modify_time, slot));
}

}  // namespace zelq

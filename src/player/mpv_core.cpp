#include "player/mpv_core.h"

#include <sys/prctl.h>

#include <clocale>
#include <cstring>
#include <vector>

#include "player/mpv_library.h"

namespace zelq {

MpvCore::MpvCore(std::function<void()> on_wakeup) {
  // libmpv refuses to start unless numbers are formatted the C way; Qt sets the user's locale.
  // Changed only when it must be: a core made ahead runs beside the GUI thread (PreloadMpv set it).
  if (std::strcmp(std::setlocale(LC_NUMERIC, nullptr), "C") != 0) std::setlocale(LC_NUMERIC, "C");
  m_api = Mpv();
  if (m_api == nullptr) return;
  m_handle = m_api->create();
  if (m_handle != nullptr && on_wakeup) WatchWakeups(std::move(on_wakeup));
}

void MpvCore::WatchWakeups(std::function<void()> on_wakeup) {
  m_on_wakeup = std::move(on_wakeup);
  if (m_handle != nullptr) m_api->set_wakeup_callback(m_handle, &MpvCore::Wakeup, this);
}

MpvCore::~MpvCore() {
  if (m_handle == nullptr) return;
  m_api->set_wakeup_callback(m_handle, nullptr, nullptr);
  m_api->terminate_destroy(m_handle);
}

void MpvCore::Wakeup(void* self) {
  auto* core = static_cast<MpvCore*>(self);
  if (core->m_on_wakeup) core->m_on_wakeup();
}

bool MpvCore::SetOption(const char* name, const QString& value) {
  if (m_handle == nullptr) return false;
  return m_api->set_option_string(m_handle, name, value.toUtf8().constData()) >= 0;
}

bool MpvCore::Initialize(const char* log_level) {
  if (m_handle == nullptr || m_api->initialize(m_handle) < 0) return false;
  m_api->request_log_messages(m_handle, log_level);
  return true;
}

bool MpvCore::Observe(uint64_t reply_id, const char* name, mpv_format format) {
  return m_handle != nullptr && m_api->observe_property(m_handle, reply_id, name, format) >= 0;
}

mpv_event* MpvCore::NextEvent() {
  if (m_handle == nullptr) return nullptr;
  // The engine (0.35) waits on a timed condition even with a timeout of 0, to a deadline that
  // can lie a microsecond ahead; with the default timer slack the draining thread then slept
  // 50 us or more at the end of every drain: about 20 times per channel change, on the GUI
  // thread. A slack of 1 ns makes that wait return at once (measured: 20 of the GUI thread's
  // 44 sleeps per change gone; ZELQ's median change about 2 ms sooner). Set once per thread.
  static thread_local const bool kTightSlack = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  (void)kTightSlack;
  mpv_event* event = m_api->wait_event(m_handle, 0);
  return event == nullptr || event->event_id == MPV_EVENT_NONE ? nullptr : event;
}

bool MpvCore::SetPropertyAsync(const char* name, const QString& value) {
  if (m_handle == nullptr) return false;
  const QByteArray utf8 = value.toUtf8();
  const char* data = utf8.constData();
  return m_api->set_property_async(m_handle, 0, name, MPV_FORMAT_STRING, &data) >= 0;
}

bool MpvCore::SetFlagAsync(const char* name, bool value) {
  if (m_handle == nullptr) return false;
  int flag = value ? 1 : 0;
  return m_api->set_property_async(m_handle, 0, name, MPV_FORMAT_FLAG, &flag) >= 0;
}

bool MpvCore::SetDoubleAsync(const char* name, double value) {
  if (m_handle == nullptr) return false;
  return m_api->set_property_async(m_handle, 0, name, MPV_FORMAT_DOUBLE, &value) >= 0;
}

std::optional<QString> MpvCore::GetString(const char* name) const {
  if (m_handle == nullptr) return std::nullopt;
  char* value = m_api->get_property_string(m_handle, name);
  if (value == nullptr) return std::nullopt;
  QString text = QString::fromUtf8(value);
  m_api->free(value);
  return text;
}

bool MpvCore::GetNodeAsync(uint64_t reply_id, const char* name) {
  if (m_handle == nullptr) return false;
  return m_api->get_property_async(m_handle, reply_id, name, MPV_FORMAT_NODE) >= 0;
}

bool MpvCore::SetStringListAsync(const char* name, const std::vector<QString>& values) {
  if (m_handle == nullptr) return false;
  std::vector<QByteArray> utf8;
  utf8.reserve(values.size());
  for (const QString& value : values) utf8.push_back(value.toUtf8());
  std::vector<mpv_node> items(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    items[i].format = MPV_FORMAT_STRING;
    items[i].u.string = utf8[i].data();
  }
  mpv_node_list list{};
  list.num = static_cast<int>(items.size());
  list.values = items.data();
  mpv_node node{};
  node.format = MPV_FORMAT_NODE_ARRAY;
  node.u.list = &list;
  // The value is copied before the call returns.
  return m_api->set_property_async(m_handle, 0, name, MPV_FORMAT_NODE, &node) >= 0;
}

bool MpvCore::CommandAsync(uint64_t reply_id, std::initializer_list<QString> args) {
  if (m_handle == nullptr) return false;
  std::vector<QByteArray> utf8;
  for (const QString& arg : args) utf8.push_back(arg.toUtf8());
  std::vector<const char*> argv;
  for (const QByteArray& arg : utf8) argv.push_back(arg.constData());
  argv.push_back(nullptr);
  return m_api->command_async(m_handle, reply_id, argv.data()) >= 0;
}

}  // namespace zelq

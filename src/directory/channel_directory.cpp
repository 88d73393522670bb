/*
 * Fetches the channel lists from a directory server, turns the XML reply into shared records and
 * answers queries on them. A load runs handshake, server selection and server check in that order,
 * then one HTTP request whose body is parsed into fresh lists. The constructor runs the first load
 * on the caller's thread; later ones can run on a worker that posts a message at the end. m_mutex
 * covers the lists and session strings, while the stop gate has its own mutex, so waiting for the
 * stop does not hold up queries.
 */
#include "directory/channel_directory.h"

#include <unordered_set>

#include "directory/server_access.h"
#include "support/text_converter.h"
#include "support/xml_reader.h"

namespace zelq {
namespace {

constexpr size_t kServerAddressUnits = 19;  // a field of 20 with its terminator

}  // namespace

// The set holds views into the records' names, which `channels` keeps alive for the whole call, so
// no name is copied. Names A, B, A give the first A and B.
std::vector<ChannelRef> DistinctByName(const std::vector<ChannelRef>& channels) {
  std::vector<ChannelRef> distinct;
  std::unordered_set<std::u16string_view> names;
  names.reserve(channels.size());
  for (const auto& channel : channels) {
    if (names.insert(channel->name).second) distinct.push_back(channel);
  }
  return distinct;
}

DirectoryLists ParseDirectoryReply(std::u16string_view text) {
  DirectoryLists lists;
  XmlReader reader(text);
  if (!reader.SeekElement(u"channels")) return lists;
  while (reader.SeekChildElement(u"group")) {
    auto group = std::make_shared<ChannelGroup>();
    group->name = reader.ReadChildAttribute(u"name");
    // A group without a name or id is dropped before EnterElement, so there is no level to leave
    // and its channels are not read.
    if (group->name.empty()) continue;
    group->id = reader.ReadChildAttribute(u"id");
    if (group->id.empty()) continue;
    group->type = reader.ReadChildAttribute(u"type");
    group->deploy = ReadDecimal32(reader.ReadChildAttribute(u"deploy"));
    lists.groups.push_back(group);

    reader.EnterElement();
    while (reader.SeekChildElement(u"channel")) {
      auto channel = std::make_shared<ChannelEntry>();
      channel->group_id = group->id;
      channel->language = reader.ReadChildAttribute(u"language");
      reader.EnterElement();
      // The children are searched forward, so they must stand in this order.
      std::u16string vip;
      // Tests that the four children are present, not what they hold: a channel with an empty id
      // element is kept, one without the element is dropped.
      bool complete = true;
      for (auto [name, field] : {std::pair{u"name", &channel->name}, std::pair{u"id", &channel->id},
                                 std::pair{u"status", &channel->status}, std::pair{u"vip", &vip}}) {
        if (!reader.SeekChildElement(name)) {
          complete = false;
          break;
        }
        *field = reader.ReadChildData();
      }
      if (!complete || !reader.SeekChildElement(u"sop_address")) {
        reader.LeaveElement();
        continue;
      }
      channel->vip = ReadDecimal32(vip);
      reader.EnterElement();
      // Two levels are open here, sop_address and channel, so giving up takes two LeaveElement
      // calls to get back to the group's level.
      if (!reader.SeekChildElement(u"item")) {
        reader.LeaveElement();
        reader.LeaveElement();
        continue;
      }
      channel->address = reader.ReadChildData();
      reader.LeaveElement();
      lists.channels.push_back(std::move(channel));
      lists.accepted = true;
      reader.LeaveElement();
    }
    reader.LeaveElement();
  }
  lists.distinct = DistinctByName(lists.channels);
  return lists;
}

ChannelDirectory::ChannelDirectory(std::u16string client_type, std::shared_ptr<MessageTarget> window,
                                   unsigned reload_message, std::vector<std::u16string> server_list)
    : ChannelDirectory(std::move(client_type), std::move(window), reload_message, std::move(server_list),
                       Services{}) {}

ChannelDirectory::ChannelDirectory(std::u16string client_type, std::shared_ptr<MessageTarget> window,
                                   unsigned reload_message, std::vector<std::u16string> server_list,
                                   Services services)
    : m_client_type(std::move(client_type)),
      m_window(std::move(window)),
      m_reload_message(reload_message),
      m_server_list(std::move(server_list)),
      m_services(std::move(services)) {
  Load();
}

// The flag changes under the gate's mutex so that a waiter between its test and its sleep cannot
// miss the wake-up. Cancel and notify come before the join because the worker may be in a transfer
// or a wait; the join comes before the members go because the worker uses them through `this`.
ChannelDirectory::~ChannelDirectory() {
  {
    std::lock_guard lock(m_gate->mutex);
    m_gate->stopped = true;
    m_stop.Cancel();
  }
  m_gate->changed.notify_all();
  if (m_reload_thread.joinable()) m_reload_thread.join();
}

// Returns the flag's value: the wait goes on after a stray wake-up or a helper's signal, and ends
// at once when the stop came earlier.
bool ChannelDirectory::WaitUnlessStopped(int ms) const {
  std::unique_lock lock(m_gate->mutex);
  return m_gate->changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_gate->stopped; });
}

bool ChannelDirectory::Load() {
  if (!Handshake(*this)) return false;
  if (!SelectServer(*this)) return false;
  if (!CheckServer(*this)) {
    AdvanceServerIndex();
    return false;
  }
  // No separator is added after the server URL, so it has to end in a slash. Escaping keeps each
  // value inside its parameter: a type of "a&b" goes out as "a%26b".
  const std::string url = Utf16ToUtf8(CurrentServerUrl()) + "opszelq/tv.action?type=" + QueryValue(m_client_type) +
                          "&uuid=" + QueryValue(SessionId());
  const auto body = DirectoryGet(url, m_services.http, &m_stop);
  if (!body) {
    AdvanceServerIndex();
    return false;
  }
  if (m_stop.Cancelled()) return false;
  return ParseDirectory(Utf8ToUtf16(*body));
}

bool ChannelDirectory::Reload() {
  if (m_reload_running.exchange(true)) return false;
  // The old worker clears the flag before it posts, so it may still be posting here. Assigning to
  // a std::thread that is still joinable would end the program.
  if (m_reload_thread.joinable()) m_reload_thread.join();  // the previous one has finished
  m_reload_thread = std::thread([this] {
    Load();
    // Cleared before the message goes out, so the window may ask for the next reload as soon
    // as it handles this one.
    m_reload_running.store(false);
    if (!m_stop.Cancelled() && m_window) {
      WindowMessage message;
      message.id = m_reload_message;
      m_window->Post(std::move(message));
    }
  });
  return true;
}

// Parses before taking the lock, so queries wait only for the swap, not for the XML.
bool ChannelDirectory::ParseDirectory(std::u16string_view text) {
  DirectoryLists lists = ParseDirectoryReply(text);
  const bool accepted = lists.accepted;
  std::lock_guard lock(m_mutex);
  m_lists = std::move(lists);
  m_loaded = accepted;
  return accepted;
}

std::vector<GroupRef> ChannelDirectory::Groups() const {
  std::lock_guard lock(m_mutex);
  return m_lists.groups;
}

std::vector<ChannelRef> ChannelDirectory::ChannelsOfGroup(std::u16string_view group_id) const {
  std::lock_guard lock(m_mutex);
  std::vector<ChannelRef> out;
  for (const auto& channel : m_lists.channels) {
    if (channel->group_id == group_id) out.push_back(channel);
  }
  return out;
}

std::vector<ChannelRef> ChannelDirectory::AllChannels() const {
  std::lock_guard lock(m_mutex);
  return m_lists.distinct;
}

ChannelRef ChannelDirectory::FindChannel(std::u16string_view channel_id) const {
  std::lock_guard lock(m_mutex);
  for (const auto& channel : m_lists.channels) {
    if (channel->id == channel_id) return channel;
  }
  return nullptr;
}

// For an id listed in several groups the last match decides, whereas FindChannel returns the
// first. Channels follow group order, so the scan need not restart: with groups A, B, C and the id
// in A and C, the first match leaves start at 0 and the second finds C at 2.
GroupRef ChannelDirectory::FindGroupOfChannel(std::u16string_view channel_id) const {
  std::lock_guard lock(m_mutex);
  const auto& groups = m_lists.groups;
  GroupRef found;
  size_t start = 0;  // each search starts at the group found for the previous match
  for (const auto& channel : m_lists.channels) {
    if (channel->id != channel_id) continue;
    found = nullptr;
    for (size_t g = start; g < groups.size(); ++g) {
      if (groups[g]->id == channel->group_id) {
        found = groups[g];
        start = g;
        break;
      }
    }
  }
  return found;
}

bool ChannelDirectory::Loaded() const {
  std::lock_guard lock(m_mutex);
  return m_loaded;
}

std::u16string ChannelDirectory::CurrentServerUrl() const {
  std::lock_guard lock(m_mutex);
  return m_current_server_url;
}

std::u16string ChannelDirectory::ServerAddress() const {
  std::lock_guard lock(m_mutex);
  return m_server_address;
}

std::u16string ChannelDirectory::SessionId() const {
  std::lock_guard lock(m_mutex);
  return m_session_id;
}

void ChannelDirectory::SetCurrentServerUrl(std::u16string url) {
  std::lock_guard lock(m_mutex);
  m_current_server_url = std::move(url);
}

// The cut counts UTF-16 units: 24 units leave the first 19. A dotted IPv4 address has at most 15
// and stays whole.
void ChannelDirectory::SetServerAddress(std::u16string address) {
  if (address.size() > kServerAddressUnits) address.resize(kServerAddressUnits);
  std::lock_guard lock(m_mutex);
  m_server_address = std::move(address);
}

void ChannelDirectory::SetSessionId(std::u16string session_id) {
  std::lock_guard lock(m_mutex);
  m_session_id = std::move(session_id);
}

}  // namespace zelq

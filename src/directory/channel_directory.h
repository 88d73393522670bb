// ChannelDirectory: the live channels of one directory server, in groups, with the session
// state that the server access functions (server_access.h) keep in it.
//
// Ownership: records are shared (GroupRef, ChannelRef); a record a caller took from a query stays
// valid for as long as the caller holds it, also after a later load dropped it from the lists.
// Threads: the queries and accessors may be called from any thread at any time. A reload runs
// on a worker of the directory; it builds the new lists apart and swaps them in under the lock,
// so a query made while it runs sees either the old lists or the new ones, never a mix. The
// destructor stops a running reload promptly (its HTTP transfer is cancelled, its waits end)
// and joins it; no message is posted after destruction. A name resolution still running then
// is abandoned, not waited for: it runs on a thread of its own that owns everything it uses.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "directory/directory_http.h"
#include "platform/icmp_echo.h"
#include "platform/message_target.h"

namespace zelq {

struct ChannelGroup {
  std::u16string id;    // never empty
  std::u16string type;  // may be empty
  std::u16string name;  // never empty
  std::int32_t deploy = 0;
};

struct ChannelEntry {
  std::u16string group_id;  // the group it was listed under
  std::u16string language;
  std::u16string name;
  std::u16string id;
  std::u16string status;
  std::int32_t vip = 0;
  std::u16string address;  // the stream address the player is given
};

using GroupRef = std::shared_ptr<const ChannelGroup>;
using ChannelRef = std::shared_ptr<const ChannelEntry>;

// The result of parsing one directory reply.
struct DirectoryLists {
  std::vector<GroupRef> groups;      // in reply order
  std::vector<ChannelRef> channels;  // in reply order, group after group
  std::vector<ChannelRef> distinct;  // first channel of each name, in directory order
  bool accepted = false;             // at least one channel was accepted
};

// Parses a tv.action reply. Pure; any input is safe (damaged documents are read as far as their
// tags allow).
DirectoryLists ParseDirectoryReply(std::u16string_view text);

// The first channel of every name, in order. Linear in the number of channels.
std::vector<ChannelRef> DistinctByName(const std::vector<ChannelRef>& channels);

class ChannelDirectory {
 public:
  // What tests replace: the echo sender, the name resolver and the pause after a failed echo of
  // the server check, and the HTTP exchange settings.
  struct Services {
    std::shared_ptr<IcmpEchoSender> pinger = SystemIcmpEchoSender();
    // Host name to its first IPv4 address (dotted), empty when it does not resolve. Called on a
    // thread of its own, which may outlive the directory: it must not use the directory.
    std::function<std::string(const std::string& host)> resolve_ipv4 = ResolveIpv4;
    // How long a server check that got no echo back waits before it fails (a stop ends it).
    int failed_echo_pause_ms = 1000;
    DirectoryHttpSettings http;
    // The handshake's reply is a few bytes: a server that has sent none within these limits
    // (each capped by `http`'s) is given up like a failed one, and the next load tries the next
    // server, instead of the start-up waiting for the whole of `http`'s limits.
    long handshake_stall_timeout_s = 5;
    long handshake_total_timeout_ms = 10000;
  };

  // The stop state, shared with helper threads the directory does not wait for: they may
  // still signal `changed` after the directory is gone.
  struct StopGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;  // guarded by mutex
  };

  // Stores the arguments, starts not loaded and without session, then runs Load() at once on
  // the calling thread. `window` may be null (reload messages are then dropped).
  ChannelDirectory(std::u16string client_type, std::shared_ptr<MessageTarget> window, unsigned reload_message,
                   std::vector<std::u16string> server_list);
  ChannelDirectory(std::u16string client_type, std::shared_ptr<MessageTarget> window, unsigned reload_message,
                   std::vector<std::u16string> server_list, Services services);
  ~ChannelDirectory();
  ChannelDirectory(const ChannelDirectory&) = delete;
  ChannelDirectory& operator=(const ChannelDirectory&) = delete;

  // Handshake, directory request and parse. False when no reply was read (lists unchanged) or
  // the reply held no acceptable channel. Blocking (connect time-out, echo wait, HTTP stall
  // guard bound it). Not to be run on two threads at once; Reload() keeps to that.
  bool Load();

  // Runs Load() on the directory's worker and then posts the reload message (wParam 0,
  // lParam 0) whatever Load returned. False, and nothing started, while a reload still runs.
  bool Reload();
  bool ReloadRunning() const { return m_reload_running.load(); }

  // Replaces the lists with those of `text`; returns whether a channel was accepted and sets
  // the loaded flag to it.
  bool ParseDirectory(std::u16string_view text);

  std::vector<GroupRef> Groups() const;
  std::vector<ChannelRef> ChannelsOfGroup(std::u16string_view group_id) const;
  std::vector<ChannelRef> AllChannels() const;
  ChannelRef FindChannel(std::u16string_view channel_id) const;  // null when none
  GroupRef FindGroupOfChannel(std::u16string_view channel_id) const;  // null when none

  bool Loaded() const;
  std::u16string ClientType() const { return m_client_type; }
  std::u16string CurrentServerUrl() const;
  std::u16string ServerAddress() const;
  std::u16string SessionId() const;
  std::vector<std::u16string> ServerList() const { return m_server_list; }

  // For the server access functions (SelectServer, CheckServer, Handshake).
  void SetCurrentServerUrl(std::u16string url);
  void SetServerAddress(std::u16string address);  // cut to the 19 units of its field
  void SetSessionId(std::u16string session_id);
  const Services& GetServices() const { return m_services; }
  // Set while the directory is being destroyed; cancels transfers.
  const CancelSignal* StopFlag() const { return &m_stop; }
  // Waits `ms` or until the directory stops; true when it stopped.
  bool WaitUnlessStopped(int ms) const;
  // For waits that end on the stop or on a helper thread's signal.
  std::shared_ptr<StopGate> Gate() const { return m_gate; }

 private:
  const std::u16string m_client_type;
  const std::shared_ptr<MessageTarget> m_window;
  const unsigned m_reload_message;
  const std::vector<std::u16string> m_server_list;
  const Services m_services;

  mutable std::mutex m_mutex;  // guards everything below except the reload fields
  DirectoryLists m_lists;
  bool m_loaded = false;
  std::u16string m_current_server_url;
  std::u16string m_server_address;
  std::u16string m_session_id;

  CancelSignal m_stop;
  const std::shared_ptr<StopGate> m_gate = std::make_shared<StopGate>();
  std::atomic<bool> m_reload_running{false};
  std::thread m_reload_thread;  // only touched by the owner's thread (Reload, destructor)
};

}  // namespace zelq

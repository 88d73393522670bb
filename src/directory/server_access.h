// Server access: the server list, the process-wide rotation over it, the server check (name
// resolution and ICMP echo) and the session handshake. The state they work on lives in the
// ChannelDirectory; nothing here shows anything to the user. Blocking; called by Load only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelq {

class ChannelDirectory;
class SettingsStore;

inline constexpr size_t kMaxServers = 3;

// Splits a deciphered "ServerUrl" value: at most three entries, each followed by "<EOF>"; text
// after the last separator, an empty entry and everything after it are ignored.
std::vector<std::u16string> ParseServerList(std::u16string_view value);
// The same on the deciphered "ServerUrl" of `settings`.
std::vector<std::u16string> ParseServerList(const SettingsStore& settings);

// The process-wide index of the list entry tried next (starts at 0, not stored between runs).
unsigned ServerIndex();
void SetServerIndex(unsigned index);
void AdvanceServerIndex();

// Picks the current server by the index, folding it back to 0 past the end; false when the
// directory's list is empty.
bool SelectServer(ChannelDirectory& directory);

// Resolves the current server's host (with the directory's resolver, on a thread of its own
// that a stop of the directory abandons), stores its first IPv4 address as the server address
// and sends one ICMP echo "abcdef" (1000 ms). False when the URL is empty or has no host, the
// name does not resolve, the directory stopped, the address is 255.255.255.255, or no echo came
// back (then after a further pause of Services::failed_echo_pause_ms, 1 s by default). True
// without an echo when the system lets this user send none.
bool CheckServer(ChannelDirectory& directory);

// Opens a session unless one is held: select, check, auth.action with a fresh ack, then the
// session id from the reply's <Uuid> markers. See channel_directory.h for the state it leaves.
bool Handshake(ChannelDirectory& directory);

// The request URL of the handshake for `ack` (exposed for tests).
std::string HandshakeUrl(const ChannelDirectory& directory, const std::string& ack);

// Reads a handshake reply: sets `session_found` when both markers are present and gives the
// session id between them (empty when the end marker stands first); `result_ok` tells whether
// "<Result>1</Result>" appears anywhere.
struct HandshakeReply {
  bool markers = false;
  std::u16string session_id;
  bool result_ok = false;
};
HandshakeReply ReadHandshakeReply(std::u16string_view reply);

}  // namespace zelq

#include "directory/server_access.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

#include "app/settings_store.h"
#include "directory/ack_rule.h"
#include "directory/channel_directory.h"
#include "support/text_converter.h"

namespace zelq {
namespace {

std::atomic<unsigned> g_server_index{0};

constexpr std::u16string_view kSeparator = u"<EOF>";
constexpr std::u16string_view kUuidOpen = u"<Uuid>";
constexpr std::u16string_view kUuidClose = u"</Uuid>";
constexpr std::u16string_view kResultOk = u"<Result>1</Result>";
constexpr int kEchoTimeoutMs = 1000;
constexpr size_t kMaxHostBytes = 511;

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The directory's resolver on a thread of its own, waited for until it answers or the
// directory stops. The system resolver cannot be interrupted, so a stop leaves the thread
// behind; it owns its copy of the resolver and shares only the result and the gate.
// nullopt: stopped first.
std::optional<std::string> ResolveUnlessStopped(const ChannelDirectory& directory, const std::string& host) {
  const auto gate = directory.Gate();
  const auto result = std::make_shared<std::optional<std::string>>();
  auto resolve = directory.GetServices().resolve_ipv4;
  if (!resolve) return std::string();
  try {
    std::thread([gate, result, resolve = std::move(resolve), host] {
      std::string address = resolve(host);
      {
        std::lock_guard lock(gate->mutex);
        *result = std::move(address);
      }
      gate->changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::string();  // no thread to be had: the name counts as not resolved
  }
  std::unique_lock lock(gate->mutex);
  gate->changed.wait(lock, [&] { return gate->stopped || result->has_value(); });
  if (gate->stopped) return std::nullopt;
  return *result;
}

// The host part of `url`, or empty when the URL splitter does not accept it.
std::string HostOf(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) return {};
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  char* host = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return {};
  std::string out = host;
  curl_free(host);
  // An IPv6 literal comes bracketed; the check works on IPv4 only and will find no address.
  return out;
}

// Draws the ack's number from a generator seeded with the millisecond clock, a generator of our
// own so the C library's shared state is left alone.
std::uint32_t DrawAckNumber() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  std::minstd_rand generator(static_cast<std::uint32_t>(ms));
  return static_cast<std::uint32_t>(generator()) % kAckRange;
}

}  // namespace

std::vector<std::u16string> ParseServerList(std::u16string_view value) {
  std::vector<std::u16string> list;
  while (list.size() < kMaxServers) {
    const auto end = value.find(kSeparator);
    if (end == std::u16string_view::npos || end == 0) break;
    list.emplace_back(value.substr(0, end));
    value.remove_prefix(end + kSeparator.size());
  }
  return list;
}

std::vector<std::u16string> ParseServerList(const SettingsStore& settings) {
  return ParseServerList(settings.Read(settings_key::kServerUrl, true));
}

unsigned ServerIndex() { return g_server_index.load(); }
void SetServerIndex(unsigned index) { g_server_index.store(index); }
void AdvanceServerIndex() { g_server_index.fetch_add(1); }

bool SelectServer(ChannelDirectory& directory) {
  const auto list = directory.ServerList();
  if (list.empty()) return false;
  unsigned index = g_server_index.load();
  if (index >= list.size()) {
    index = 0;
    g_server_index.store(0);
  }
  directory.SetCurrentServerUrl(list[index]);
  return true;
}

bool CheckServer(ChannelDirectory& directory) {
  const auto url = directory.CurrentServerUrl();
  if (url.empty()) return false;
  const std::string host = HostOf(Utf16ToUtf8(url));
  if (host.empty() || host.size() > kMaxHostBytes) return false;

  const auto address = ResolveUnlessStopped(directory, host);
  if (!address || address->empty()) return false;
  // The address is kept before any further test, also when the server then fails.
  directory.SetServerAddress(Utf8ToUtf16(*address));
  in_addr parsed{};
  if (inet_pton(AF_INET, address->c_str(), &parsed) != 1 || parsed.s_addr == INADDR_BROADCAST) return false;

  const auto& pinger = directory.GetServices().pinger;
  if (!pinger) return false;
  const auto echo = pinger->Echo(*address, "abcdef", kEchoTimeoutMs);
  if (echo.replied) return true;
  // Where this user may send no echo at all, the check cannot tell a dead server from a live
  // one; the handshake that follows does, within its connect time-out. Failing here instead
  // would keep the channel list from ever loading on such a system.
  if (echo.not_permitted) return true;
  directory.WaitUnlessStopped(directory.GetServices().failed_echo_pause_ms);
  return false;
}

std::string HandshakeUrl(const ChannelDirectory& directory, const std::string& ack) {
  return Utf16ToUtf8(directory.CurrentServerUrl()) + "opszelq/auth.action?type=" + QueryValue(directory.ClientType()) +
         "&ack=" + ack;
}

HandshakeReply ReadHandshakeReply(std::u16string_view reply) {
  HandshakeReply out;
  const auto open = reply.find(kUuidOpen);
  const auto close = reply.find(kUuidClose);
  if (open == std::u16string_view::npos || close == std::u16string_view::npos) return out;
  out.markers = true;
  if (close > open) {
    // The text from the start marker up to the end marker, every start marker taken out.
    std::u16string_view span = reply.substr(open, close - open);
    for (size_t pos = 0; pos < span.size();) {
      const auto next = span.find(kUuidOpen, pos);
      out.session_id.append(span.substr(pos, next == std::u16string_view::npos ? span.npos : next - pos));
      if (next == std::u16string_view::npos) break;
      pos = next + kUuidOpen.size();
    }
  }
  out.result_ok = reply.find(kResultOk) != std::u16string_view::npos;
  return out;
}

bool Handshake(ChannelDirectory& directory) {
  if (!directory.SessionId().empty()) return true;
  if (!SelectServer(directory)) return false;
  if (!CheckServer(directory)) {
    AdvanceServerIndex();
    return false;
  }
  const ChannelDirectory::Services& services = directory.GetServices();
  const auto body = DirectoryGet(HandshakeUrl(directory, MakeAck(DrawAckNumber())),
                                 WithLimitsAtMost(services.http, services.handshake_stall_timeout_s,
                                                  services.handshake_total_timeout_ms),
                                 directory.StopFlag());
  if (!body) {
    AdvanceServerIndex();
    return false;
  }
  // The whole body is decoded at once, so a character split between two network reads
  // arrives whole.
  const std::u16string reply = Utf8ToUtf16(*body);
  if (reply.empty()) return false;
  const auto parsed = ReadHandshakeReply(reply);
  if (!parsed.markers) {
    directory.SetCurrentServerUrl({});
    return false;
  }
  directory.SetSessionId(parsed.session_id);
  return parsed.result_ok;
}

}  // namespace zelq

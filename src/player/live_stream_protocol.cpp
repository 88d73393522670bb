/*
 * Serves one prepared HTTP load at a time to the engine through its stream callbacks. Prepare
 * files the request under a fresh number and returns an address carrying it; Open matches that
 * number, starts the transfer and gives the engine a key into a process-wide table, which Read,
 * Cancel and Close look up. The current load and the table share ownership of the stream, so
 * Result can still report after the engine closed it. Open takes the table's mutex while holding
 * m_mutex, so code under the table's mutex must not take m_mutex.
 */
#include "player/live_stream_protocol.h"

#include <mpv/stream_cb.h>

#include <QUrl>
#include <charconv>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "player/live_stream_cookie.h"
#include "player/mpv_library.h"

namespace zelq {
namespace live_stream_cookie {
namespace {

struct Table {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<HttpStream>> streams;
  std::uintptr_t next_key = 1;  // 0 would look like a null cookie
  std::uint64_t adopted = 0;
};

// Lives for the whole process: the engine may call a callback until its handle is destroyed,
// which can be during static destruction of a host that never shut the engine down.
Table& Streams() {
  static Table* const table = new Table;
  return *table;
}

std::uintptr_t Key(void* cookie) { return reinterpret_cast<std::uintptr_t>(cookie); }

// Returns a copy of the pointer made under the lock: the stream then survives a concurrent Close,
// and the caller uses it with the table unlocked.
std::shared_ptr<HttpStream> Find(void* cookie) {
  Table& table = Streams();
  std::lock_guard lock(table.mutex);
  const auto found = table.streams.find(Key(cookie));
  return found == table.streams.end() ? nullptr : found->second;
}

}  // namespace

void* Adopt(std::shared_ptr<HttpStream> stream) {
  Table& table = Streams();
  std::lock_guard lock(table.mutex);
  const std::uintptr_t key = table.next_key++;
  table.streams.emplace(key, std::move(stream));
  ++table.adopted;
  return reinterpret_cast<void*>(key);
}

std::int64_t Read(void* cookie, char* buffer, std::uint64_t size) {
  const std::shared_ptr<HttpStream> stream = Find(cookie);
  return stream ? stream->Read(buffer, static_cast<std::size_t>(size)) : -1;
}

void Cancel(void* cookie) {
  if (const std::shared_ptr<HttpStream> stream = Find(cookie)) stream->Cancel();
}

void Close(void* cookie) {
  std::shared_ptr<HttpStream> stream;
  {
    Table& table = Streams();
    std::lock_guard lock(table.mutex);
    const auto found = table.streams.find(Key(cookie));
    if (found == table.streams.end()) return;
    // Moved out first, so that erase destroys an empty pointer and not the stream while the lock
    // is held.
    stream = std::move(found->second);
    table.streams.erase(found);
  }
  // Dropping this reference would not end the transfer while the protocol's current load still
  // owns the stream.
  stream->Cancel();
}

std::size_t OpenCount() {
  Table& table = Streams();
  std::lock_guard lock(table.mutex);
  return table.streams.size();
}

std::uint64_t AdoptedCount() {
  Table& table = Streams();
  std::lock_guard lock(table.mutex);
  return table.adopted;
}

}  // namespace live_stream_cookie

LiveStreamProtocol::~LiveStreamProtocol() { Clear(); }

bool LiveStreamProtocol::Register(mpv_handle* handle) {
  return handle != nullptr && Mpv()->stream_cb_add_ro(handle, kScheme, this, &LiveStreamProtocol::Open) >= 0;
}

bool LiveStreamProtocol::Carries(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool LiveStreamProtocol::IsPlaylistAddress(const QString& address) {
  // Tests the path alone: "/live/a.M3U8?x=1" matches, "/play?file=a.m3u8" does not.
  return QUrl(address, QUrl::StrictMode).path().endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive);
}

QString LiveStreamProtocol::Prepare(HttpStreamRequest request) {
  std::shared_ptr<HttpStream> previous;
  unsigned long long id = 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_current) previous = std::move(m_current->stream);
    m_current = std::make_unique<Load>();
    // The counter is not reset by Clear, so an address from an earlier load cannot match a later
    // one.
    m_current->id = id = m_next_id++;
    m_current->request = std::move(request);
  }
  // Cancelled after the lock is released, so Open and Result on other threads do not wait for it.
  if (previous) previous->Cancel();
  return QString::fromLatin1(kScheme) + QStringLiteral("://") + QString::number(id);
}

void LiveStreamProtocol::Clear() {
  std::shared_ptr<HttpStream> previous;
  {
    std::lock_guard lock(m_mutex);
    if (m_current) previous = std::move(m_current->stream);
    m_current.reset();
  }
  if (previous) previous->Cancel();
}

HttpStreamResult LiveStreamProtocol::Result() const {
  std::shared_ptr<HttpStream> stream;
  {
    std::lock_guard lock(m_mutex);
    if (m_current) stream = m_current->stream;
  }
  return stream ? stream->Result() : HttpStreamResult{};
}

int LiveStreamProtocol::Open(void* self, char* uri, mpv_stream_cb_info* info) {
  auto* protocol = static_cast<LiveStreamProtocol*>(self);
  const std::string_view text(uri);
  const std::string prefix = std::string(kScheme) + "://";
  if (text.substr(0, prefix.size()) != prefix) return MPV_ERROR_LOADING_FAILED;
  unsigned long long id = 0;
  const std::string_view digits = text.substr(prefix.size());
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // Parsing must consume every digit: "7" passes, while "7x", an empty number or one too large for
  // the type is refused.
  if (error != std::errc() || end != digits.data() + digits.size()) return MPV_ERROR_LOADING_FAILED;

  // Held to the end, so Prepare or Clear either runs first and makes the number stale, or runs
  // later and finds the stream to cancel.
  std::lock_guard lock(protocol->m_mutex);
  Load* load = protocol->m_current.get();
  if (load == nullptr || load->id != id) return MPV_ERROR_LOADING_FAILED;  // a load already left
  // The transfer starts here, on the engine's thread, without waiting for the network.
  if (load->stream) load->stream->Cancel();
  load->stream = std::make_shared<HttpStream>(load->request);
  info->cookie = live_stream_cookie::Adopt(load->stream);
  info->read_fn = &live_stream_cookie::Read;
  // Without seek and size callbacks the engine treats the stream as unseekable and of unknown
  // length, as fits a live channel.
  info->seek_fn = nullptr;
  info->size_fn = nullptr;
  info->close_fn = &live_stream_cookie::Close;
  info->cancel_fn = &live_stream_cookie::Cancel;
  return 0;
}

}  // namespace zelq

#include "player/live_stream_protocol.h"

#include <mpv/stream_cb.h>

#include <QUrl>
#include <charconv>
#include <cstring>
#include <string_view>

namespace zelq {
namespace {

// What the engine holds for one opened stream.
struct Cookie {
  std::shared_ptr<HttpStream> stream;
};

int64_t ReadStream(void* cookie, char* buffer, uint64_t size) {
  return static_cast<Cookie*>(cookie)->stream->Read(buffer, static_cast<std::size_t>(size));
}

void CancelStream(void* cookie) { static_cast<Cookie*>(cookie)->stream->Cancel(); }

void CloseStream(void* cookie) {
  auto* c = static_cast<Cookie*>(cookie);
  c->stream->Cancel();
  delete c;
}

}  // namespace

LiveStreamProtocol::~LiveStreamProtocol() { Clear(); }

bool LiveStreamProtocol::Register(mpv_handle* handle) {
  return handle != nullptr && mpv_stream_cb_add_ro(handle, kScheme, this, &LiveStreamProtocol::Open) >= 0;
}

bool LiveStreamProtocol::Carries(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  return !url.path().endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive);
}

QString LiveStreamProtocol::Prepare(HttpStreamRequest request) {
  std::shared_ptr<HttpStream> previous;
  unsigned long long id = 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_current) previous = std::move(m_current->stream);
    m_current = std::make_unique<Load>();
    m_current->id = id = m_next_id++;
    m_current->request = std::move(request);
  }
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
  if (error != std::errc() || end != digits.data() + digits.size()) return MPV_ERROR_LOADING_FAILED;

  std::lock_guard lock(protocol->m_mutex);
  Load* load = protocol->m_current.get();
  if (load == nullptr || load->id != id) return MPV_ERROR_LOADING_FAILED;  // a load already left
  // The transfer starts here, on the engine's thread, without waiting for the network.
  if (load->stream) load->stream->Cancel();
  load->stream = std::make_shared<HttpStream>(load->request);
  info->cookie = new Cookie{load->stream};
  info->read_fn = &ReadStream;
  info->seek_fn = nullptr;
  info->size_fn = nullptr;
  info->close_fn = &CloseStream;
  info->cancel_fn = &CancelStream;
  return 0;
}

}  // namespace zelq

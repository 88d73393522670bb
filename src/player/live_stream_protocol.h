// Plain HTTP live channels read by our own HTTP stream (platform/http_stream) and handed to
// the engine through its stream callback API, instead of the engine's built-in HTTP.
//
// Why: the engine's own network reads notice an abort only every 100 ms, and a channel change
// waits for the old stream to end; ours end at once on the engine's cancel. It also lets the
// control read the network outcome (error status, refused connection) directly instead of
// from log lines.
//
// Use: Register once on the engine handle; for each load, Prepare(request) gives the engine
// address to load ("zelqlive://<n>"), and Result() the outcome of that load's transfer.
// Only the most recent prepared address opens; an older one fails to open.
//
// Thread-safe: Prepare/Result on the control's thread, the engine's callbacks on its threads.
// Must outlive the engine handle it is registered on. The engine holds each opened stream by a
// key, not a pointer (live_stream_cookie.h): it may cancel a stream after closing it.
#pragma once

#include <QString>
#include <memory>
#include <mutex>

#include "platform/http_stream.h"

struct mpv_handle;
struct mpv_stream_cb_info;

namespace zelq {

class LiveStreamProtocol {
 public:
  static constexpr const char* kScheme = "zelqlive";

  LiveStreamProtocol() = default;
  ~LiveStreamProtocol();
  LiveStreamProtocol(const LiveStreamProtocol&) = delete;
  LiveStreamProtocol& operator=(const LiveStreamProtocol&) = delete;

  // Makes the scheme known to the engine; false when the engine refused it.
  bool Register(mpv_handle* handle);

  // Addresses this reader carries: http and https. A live HLS playlist (IsPlaylistAddress) is
  // read as the stream of its segments (HttpStreamRequest::hls); one the reader does not follow
  // ends with the playlist's content type, and the engine then reads it itself.
  static bool Carries(const QString& address);
  // Addresses of HLS playlists: a path that ends in ".m3u8".
  static bool IsPlaylistAddress(const QString& address);

  // The engine address for a load of `request`. The previous load's transfer is cancelled.
  QString Prepare(HttpStreamRequest request);

  // Forgets the current load (its transfer is cancelled).
  void Clear();

  // The outcome of the current load's transfer; default (not finished) before it opened.
  HttpStreamResult Result() const;

 private:
  struct Load {
    unsigned long long id = 0;
    HttpStreamRequest request;
    std::shared_ptr<HttpStream> stream;  // set when the engine opened the address
  };
  static int Open(void* self, char* uri, mpv_stream_cb_info* info);

  mutable std::mutex m_mutex;
  unsigned long long m_next_id = 1;
  std::unique_ptr<Load> m_current;
};

}  // namespace zelq

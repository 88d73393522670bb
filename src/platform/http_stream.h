// An endless HTTP GET read as a byte stream: the body of a live channel, pulled by a player
// that reads at its own pace.
//
// The transfer runs on a thread of its own from construction and fills a bounded buffer; when
// the buffer is full the transfer pauses (TCP holds the server back) until the reader makes
// room. Read blocks until bytes arrive, the body ends or the transfer fails. Cancel wakes every
// wait at once, on either side: a channel change must not wait for the network.
//
// What the transfer gets without asking: http and https only (also after redirects, at most
// 5), no signals, loopback never through a proxy, an error status (>= 400) ends it as a
// failure before any body byte is delivered.
//
// Live HLS (`hls`): the address is a media playlist, and the stream is its segments one after
// another, fetched on one connection that is kept alive, from the third segment before the
// newest on; the playlist is fetched again as its target duration says, and new segments
// follow (from the start again when the list's numbers start again). Result's status and content type are those of the playlist's last reply; a playlist
// this reader does not follow (hls_media_playlist.h) ends the stream with kTransfer. A segment
// that fails is skipped; three in a row end the stream with kConnect (the channel cannot be
// reached). The first playlist's failure ends it at once, three later ones in a row too.
//
// Thread-safe: Read from one thread at a time, Cancel and Result from any thread. The
// destructor cancels and joins the transfer thread (promptly: it never waits on the network).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.h"

namespace zelq {

struct HttpStreamRequest {
  std::string url;
  std::vector<std::string> headers;  // extra header lines, "Name: value"
  std::string user_agent;            // empty: no User-Agent header
  HttpProxy proxy = HttpProxy::kSystem;
  // The connection and the reply head within this time, counted from the start (name
  // resolution included); else the open fails with kConnect. 0: libcurl's default, no head limit.
  long connect_timeout_ms = 5000;
  long stall_timeout_s = 30;         // abort when no byte arrived for this long; 0: never
  std::size_t buffer_bytes = std::size_t{2} << 20;
  bool hls = false;                  // the address is a live HLS media playlist (above)
};

struct HttpStreamResult {
  bool finished = false;      // the transfer is over (ended, failed or cancelled)
  HttpError error = HttpError::kNone;  // kNone with finished: the body ended normally
  long status = 0;            // HTTP status once a reply head arrived (also an error status)
  std::string content_type;   // of the reply, once its head arrived
  std::string error_text;
  std::uint64_t received = 0; // body bytes received so far
};

class HttpStream {
 public:
  explicit HttpStream(HttpStreamRequest request);
  ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  // Copies up to `size` bytes into `buffer` and returns their count; blocks while none are
  // there. 0: the body ended and everything was read. -1: the transfer failed or was cancelled
  // (Result says which).
  std::int64_t Read(char* buffer, std::size_t size);

  // Ends the transfer and every present and future Read. Never blocks.
  void Cancel();

  HttpStreamResult Result() const;

 private:
  void Run();
  void RunHls();
  enum class PerformEnd { kDone, kCancelled, kHeadLate, kLoopFailed };
  // Runs the transfer set up on `c` to its end; `code` is libcurl's result when kDone.
  PerformEnd Perform(void* c, int& code);
  // One GET of `url` on `c`: into `text` (at most kMaxPlaylistBytes) when given, else into the
  // ring. kNone when the whole body came.
  HttpError Fetch(void* c, const std::string& url, std::string* text, std::string& error_text);
  bool WaitCancelled(std::chrono::steady_clock::time_point until);
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
  std::size_t Store(const char* data, std::size_t n);
  void Finish(HttpError error, const std::string& text);

  const HttpStreamRequest m_request;
  void* m_multi = nullptr;  // CURLM*, owned; lives until the destructor
  void* m_easy = nullptr;   // CURL*, owned by Run
  std::string* m_text = nullptr;  // a playlist's body goes here instead of the ring (Run's thread)
  char m_error_buffer[256] = {};   // libcurl's message for the transfer under way

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  // Ring buffer of body bytes; left uninitialised so pages are only touched once used.
  std::unique_ptr<char[]> m_ring;
  std::size_t m_capacity = 0;
  std::size_t m_head = 0;  // next byte to read
  std::size_t m_size = 0;  // bytes held
  bool m_paused = false;   // the transfer waits for room
  bool m_cancelled = false;
  bool m_head_seen = false;  // a whole reply head arrived
  HttpStreamResult m_result;

  std::thread m_thread;
};

}  // namespace zelq

#include "platform/http_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "platform/curl_setup.h"
#include "platform/hls_media_playlist.h"

namespace zelq {
namespace {

// libcurl hands over at most this much per call; the ring always takes one such call, and a
// paused transfer resumes once this much room is free again.
constexpr std::size_t kMinRing = std::size_t{256} << 10;
constexpr std::size_t kResumeRoom = std::size_t{64} << 10;
constexpr int kPollMs = 1000;
constexpr std::size_t kMaxPlaylistBytes = std::size_t{1} << 20;
constexpr int kHlsFailuresToGiveUp = 3;
using Clock = std::chrono::steady_clock;

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// `reference` (absolute or relative) resolved against `base`; empty when either is no URL.
std::string ResolveUrl(const std::string& base, const std::string& reference) {
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) {
    return {};
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return {};
  std::string resolved(text);
  curl_free(text);
  return resolved;
}

CURLM* Multi(void* handle) { return static_cast<CURLM*>(handle); }

bool IsBlankHeaderLine(const char* data, std::size_t n) {
  return (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
}

}  // namespace

HttpStream::HttpStream(HttpStreamRequest request) : m_request(std::move(request)) {
  CurlGlobalInit();
  m_capacity = std::max(kMinRing, m_request.buffer_bytes);
  m_ring.reset(new char[m_capacity]);
  m_multi = curl_multi_init();
  if (m_multi == nullptr) {
    Finish(HttpError::kTransfer, "curl_multi_init failed");
    return;
  }
  m_thread = std::thread([this] { Run(); });
}

HttpStream::~HttpStream() {
  Cancel();
  if (m_thread.joinable()) m_thread.join();
  if (m_multi != nullptr) curl_multi_cleanup(Multi(m_multi));
}

void HttpStream::Cancel() {
  {
    std::lock_guard lock(m_mutex);
    if (m_cancelled) return;
    m_cancelled = true;
    // Told at once, not when the transfer thread gets round to it.
    if (!m_result.finished) {
      m_result.error = HttpError::kCancelled;
      m_result.error_text = "cancelled";
    }
  }
  m_changed.notify_all();
  if (m_multi != nullptr) curl_multi_wakeup(Multi(m_multi));
}

HttpStreamResult HttpStream::Result() const {
  std::lock_guard lock(m_mutex);
  return m_result;
}

std::int64_t HttpStream::Read(char* buffer, std::size_t size) {
  if (size == 0) return 0;
  bool wake_transfer = false;
  std::size_t copied = 0;
  {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_cancelled || m_size > 0 || m_result.finished; });
    if (m_cancelled) return -1;
    if (m_size == 0) return m_result.error == HttpError::kNone ? 0 : -1;
    copied = std::min(size, m_size);
    const std::size_t first = std::min(copied, m_capacity - m_head);
    std::memcpy(buffer, m_ring.get() + m_head, first);
    std::memcpy(buffer + first, m_ring.get(), copied - first);
    m_head = (m_head + copied) % m_capacity;
    m_size -= copied;
    wake_transfer = m_paused && m_capacity - m_size >= kResumeRoom;
  }
  if (wake_transfer) curl_multi_wakeup(Multi(m_multi));
  return static_cast<std::int64_t>(copied);
}

std::size_t HttpStream::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto* stream = static_cast<HttpStream*>(self);
  const std::size_t n = size * count;
  if (stream->m_text != nullptr) {
    if (stream->m_text->size() + n > kMaxPlaylistBytes) return 0;  // a short write ends it
    stream->m_text->append(data, n);
    return n;
  }
  return stream->Store(data, n);
}

std::size_t HttpStream::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto* stream = static_cast<HttpStream*>(self);
  const std::size_t n = size * count;
  // The end of a reply head; after a redirect the last head is the one that counts.
  // Of a segmented stream, the playlist's replies are the ones that count.
  const bool counts = !stream->m_request.hls || stream->m_text != nullptr;
  if (IsBlankHeaderLine(data, n) && stream->m_easy != nullptr && !counts) {
    std::lock_guard lock(stream->m_mutex);
    stream->m_head_seen = true;
  } else if (IsBlankHeaderLine(data, n) && stream->m_easy != nullptr) {
    long status = 0;
    char* type = nullptr;
    curl_easy_getinfo(static_cast<CURL*>(stream->m_easy), CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(static_cast<CURL*>(stream->m_easy), CURLINFO_CONTENT_TYPE, &type);
    std::lock_guard lock(stream->m_mutex);
    stream->m_head_seen = true;
    stream->m_result.status = status;
    stream->m_result.content_type = type != nullptr ? type : "";
  }
  return n;
}

std::size_t HttpStream::Store(const char* data, std::size_t n) {
  {
    std::lock_guard lock(m_mutex);
    if (m_cancelled) return 0;  // a short write ends the transfer
    if (m_capacity - m_size < n) {
      // libcurl keeps these bytes and offers them again once the transfer resumes.
      m_paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    const std::size_t tail = (m_head + m_size) % m_capacity;
    const std::size_t first = std::min(n, m_capacity - tail);
    std::memcpy(m_ring.get() + tail, data, first);
    std::memcpy(m_ring.get(), data + first, n - first);
    m_size += n;
    m_result.received += n;
  }
  m_changed.notify_all();
  return n;
}

void HttpStream::Finish(HttpError error, const std::string& text) {
  {
    std::lock_guard lock(m_mutex);
    m_result.finished = true;
    m_result.error = error;
    m_result.error_text = text;
  }
  m_changed.notify_all();
}

HttpStream::PerformEnd HttpStream::Perform(void* handle, int& code_out) {
  CURL* c = static_cast<CURL*>(handle);
  {
    std::lock_guard lock(m_mutex);
    m_head_seen = false;
  }
  m_easy = c;
  CURLM* multi = Multi(m_multi);
  curl_multi_add_handle(multi, c);
  int running = 1;
  PerformEnd end = PerformEnd::kDone;
  // libcurl's connect time-out ends with the connection; the reply head must come within the
  // same time, counted from the start, or a server that accepts and then trickles or says
  // nothing would hold the open for as long as the stall guard allows.
  const bool head_limited = m_request.connect_timeout_ms > 0;
  const auto head_deadline = Clock::now() + std::chrono::milliseconds(m_request.connect_timeout_ms);
  for (;;) {
    bool resume = false;
    bool head_seen = false;
    bool cancelled = false;
    {
      std::lock_guard lock(m_mutex);
      cancelled = m_cancelled;
      head_seen = m_head_seen;
      if (!cancelled && m_paused && m_capacity - m_size >= kResumeRoom) {
        m_paused = false;
        resume = true;
      }
    }
    if (cancelled) {
      end = PerformEnd::kCancelled;
      break;
    }
    // Resuming may hand over the held bytes at once (Store takes the lock itself).
    if (resume) curl_easy_pause(c, CURLPAUSE_CONT);
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      end = PerformEnd::kLoopFailed;
      break;
    }
    if (running == 0) break;
    int wait_ms = kPollMs;
    if (head_limited && !head_seen) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(head_deadline - Clock::now()).count();
      if (left <= 0) {
        end = PerformEnd::kHeadLate;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(wait_ms, left));
    }
    curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  }
  CURLcode code = CURLE_OK;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == c) code = message->data.result;
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_multi_remove_handle(multi, c);
  m_easy = nullptr;
  if (!m_request.hls || m_text != nullptr) {
    std::lock_guard lock(m_mutex);
    if (status != 0) m_result.status = status;
  }
  code_out = static_cast<int>(code);
  return end;
}

HttpError HttpStream::Fetch(void* handle, const std::string& url, std::string* text, std::string& error_text) {
  CURL* c = static_cast<CURL*>(handle);
  m_error_buffer[0] = '\0';
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  m_text = text;
  int code = CURLE_OK;
  const PerformEnd end = Perform(c, code);
  m_text = nullptr;
  switch (end) {
    case PerformEnd::kCancelled:
      error_text = "cancelled";
      return HttpError::kCancelled;
    case PerformEnd::kHeadLate:
      error_text = "no reply head within " + std::to_string(m_request.connect_timeout_ms) + " ms";
      return HttpError::kConnect;
    case PerformEnd::kLoopFailed:
      error_text = "transfer loop failed";
      return HttpError::kTransfer;
    case PerformEnd::kDone:
      break;
  }
  if (code == CURLE_OK) return HttpError::kNone;
  curl_off_t connect_us = 0;
  curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connect_us);
  error_text = CurlErrorText(m_error_buffer, static_cast<CURLcode>(code));
  return HttpErrorFromCurl(static_cast<CURLcode>(code), connect_us > 0, false);
}

void HttpStream::Run() {
  if (m_request.hls) {
    RunHls();
    return;
  }
  CurlEasy easy(curl_easy_init());
  if (!easy) {
    Finish(HttpError::kTransfer, "curl_easy_init failed");
    return;
  }
  CURL* c = easy.get();
  const std::string no_proxy = NoProxyList();
  ApplyCommonOptions(c, m_request.url, m_error_buffer, true, m_request.proxy, no_proxy, m_request.user_agent);
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &HttpStream::OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &HttpStream::OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
  ApplyTimeouts(c, m_request.connect_timeout_ms, 0, m_request.stall_timeout_s);
  CurlList headers = CurlHeaderList(m_request.headers);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  std::string text;
  const HttpError error = Fetch(c, m_request.url, nullptr, text);
  Finish(error, text);
}

bool HttpStream::WaitCancelled(Clock::time_point until) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_until(lock, until, [this] { return m_cancelled; });
}

void HttpStream::RunHls() {
  CurlEasy easy(curl_easy_init());
  if (!easy) {
    Finish(HttpError::kTransfer, "curl_easy_init failed");
    return;
  }
  CURL* c = easy.get();
  const std::string no_proxy = NoProxyList();
  ApplyCommonOptions(c, m_request.url, m_error_buffer, true, m_request.proxy, no_proxy, m_request.user_agent);
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &HttpStream::OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &HttpStream::OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
  ApplyTimeouts(c, m_request.connect_timeout_ms, 0, m_request.stall_timeout_s);
  CurlList headers = CurlHeaderList(m_request.headers);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  std::int64_t next = -1;  // the sequence number of the next segment to send
  int failures = 0;        // in a row
  bool first = true;
  std::string error_text;
  for (;;) {
    const auto loaded_at = Clock::now();
    std::string text;
    const HttpError playlist_error = Fetch(c, m_request.url, &text, error_text);
    std::optional<HlsMediaPlaylist> playlist;
    if (playlist_error == HttpError::kNone) playlist = ParseHlsMediaPlaylist(text);
    if (playlist_error == HttpError::kCancelled) return Finish(playlist_error, error_text);
    if (playlist_error == HttpError::kNone && (!playlist || playlist->unsupported)) {
      return Finish(HttpError::kTransfer, "a playlist this reader does not follow");
    }
    if (playlist_error != HttpError::kNone) {
      if (first || ++failures >= kHlsFailuresToGiveUp) return Finish(playlist_error, error_text);
      if (WaitCancelled(Clock::now() + std::chrono::seconds(1))) return Finish(HttpError::kCancelled, "cancelled");
      continue;
    }
    first = false;
    // Segment addresses are relative to where the playlist came from, after redirects.
    char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string base = effective != nullptr ? effective : m_request.url;
    const double target_s = playlist->target_duration_s > 0 ? std::min(playlist->target_duration_s, 60.0) : 2.0;
    const auto& segments = playlist->segments;
    if (!segments.empty()) {
      // The first playlist says where to start, and so does one whose numbers started again (a
      // restarted packager); later ones pick up where the last segment was, or at the oldest one
      // listed when the list moved past it meanwhile.
      if (next < 0 || next > segments.back().sequence + 1) next = segments[HlsStartIndex(*playlist)].sequence;
      next = std::max(next, segments.front().sequence);
    }
    bool added = false;
    for (const HlsSegmentRef& segment : segments) {
      if (segment.sequence < next) continue;
      const std::string url = ResolveUrl(base, segment.uri);
      const HttpError error = url.empty() ? HttpError::kBadUrl : Fetch(c, url, nullptr, error_text);
      if (error == HttpError::kCancelled) return Finish(error, error_text);
      next = segment.sequence + 1;
      added = true;
      if (error == HttpError::kNone) {
        failures = 0;
      } else if (++failures >= kHlsFailuresToGiveUp) {
        // The list names segments its server does not give: the channel cannot be reached.
        return Finish(HttpError::kConnect, "segments failed: " + (url.empty() ? "bad address" : error_text));
      }
    }
    if (playlist->ended && !segments.empty() && next > segments.back().sequence) return Finish(HttpError::kNone, "");
    // A list that brought new segments is asked again after the target duration, one that did
    // not after half of it.
    const auto wait = std::chrono::duration<double>(added ? target_s : target_s / 2);
    if (WaitCancelled(loaded_at + std::chrono::duration_cast<Clock::duration>(wait))) {
      return Finish(HttpError::kCancelled, "cancelled");
    }
  }
}

}  // namespace zelq

#include "platform/http_client.h"

#include <memory>

#include "platform/curl_setup.h"

namespace zelq {
namespace {

// How long the transfer loop sleeps at most when libcurl names no earlier time of its own; a
// cancel wakes it before.
constexpr int kPollMs = 1000;

struct Transfer {
  std::string* body;
  std::size_t cap;
  bool too_large = false;
};

// An easy handle inside its multi handle for as long as this lives.
class Attached {
 public:
  Attached(CURLM* multi, CURL* easy) : m_multi(multi), m_easy(easy), m_ok(curl_multi_add_handle(multi, easy) == CURLM_OK) {}
  ~Attached() {
    if (m_ok) curl_multi_remove_handle(m_multi, m_easy);
  }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;
  bool Ok() const { return m_ok; }

 private:
  CURLM* m_multi;
  CURL* m_easy;
  bool m_ok;
};

// Drives one transfer to its end, or until `cancel` is given: the wait for the network is a
// curl_multi_poll that Cancel wakes. Returns the transfer's code; `cancelled` tells a cancel.
CURLcode Drive(CURLM* multi, CURL* easy, const CancelSignal* cancel, bool& cancelled) {
  const CancelSignal::Registration wake(cancel, [multi] { curl_multi_wakeup(multi); });
  for (;;) {
    if (cancel != nullptr && cancel->Cancelled()) {
      cancelled = true;
      return CURLE_ABORTED_BY_CALLBACK;
    }
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) return CURLE_FAILED_INIT;
    if (running == 0) break;
    // libcurl shortens the wait to its own next time-out.
    if (curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) return CURLE_FAILED_INIT;
  }
  CURLcode code = CURLE_FAILED_INIT;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) code = message->data.result;
  }
  return code;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->body->size() + n > t->cap) {
    t->too_large = true;
    return 0;  // makes libcurl stop with a write error
  }
  t->body->append(data, n);
  return n;
}

HttpError Classify(CURLcode code, const Transfer& t, const HttpRequest& request, bool connected, curl_off_t total_us) {
  if (t.too_large) return HttpError::kTooLarge;
  // Both limits end in the same libcurl code: the whole-transfer limit is the one that ran out
  // when the transfer lasted (about) that long; earlier, the stall guard fired.
  constexpr curl_off_t kSlackUs = 50'000;
  const bool total_ran_out =
      request.total_timeout_ms > 0 && total_us + kSlackUs >= static_cast<curl_off_t>(request.total_timeout_ms) * 1000;
  return HttpErrorFromCurl(code, connected, total_ran_out);
}

}  // namespace

const char* HttpErrorName(HttpError error) {
  switch (error) {
    case HttpError::kNone: return "none";
    case HttpError::kBadUrl: return "bad url";
    case HttpError::kResolve: return "resolve";
    case HttpError::kConnect: return "connect";
    case HttpError::kStalled: return "stalled";
    case HttpError::kTimeout: return "timeout";
    case HttpError::kTooLarge: return "too large";
    case HttpError::kCancelled: return "cancelled";
    case HttpError::kTransfer: return "transfer";
  }
  return "transfer";
}

HttpResponse HttpFetch(const HttpRequest& request, const CancelSignal* cancel) {
  CurlGlobalInit();
  HttpResponse response;
  const int attempts = request.connect_attempts < 1 ? 1 : request.connect_attempts;
  const std::string no_proxy = NoProxyList();

  for (int attempt = 1; attempt <= attempts; ++attempt) {
    response = HttpResponse{};
    response.attempts = attempt;
    CurlEasy curl(curl_easy_init());
    CurlMulti multi(curl_multi_init());
    if (!curl || !multi) {
      response.error = HttpError::kTransfer;
      response.error_text = "libcurl handle could not be made";
      return response;
    }
    CURL* c = curl.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    Transfer transfer{&response.body, request.max_body_bytes, false};

    ApplyCommonOptions(c, request.url, error_buffer, request.follow_redirects, request.proxy, no_proxy,
                       request.user_agent);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    ApplyTimeouts(c, request.connect_timeout_ms, request.total_timeout_ms, request.stall_timeout_s);
    CurlList headers = CurlHeaderList(request.headers);
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == "POST") {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    const Attached attached(multi.get(), c);
    if (!attached.Ok()) {
      response.error = HttpError::kTransfer;
      response.error_text = "curl_multi_add_handle failed";
      return response;
    }
    bool cancelled = false;
    const CURLcode code = Drive(multi.get(), c, cancel, cancelled);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    curl_off_t connect_us = 0;
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connect_us);
    curl_off_t total_us = 0;
    curl_easy_getinfo(c, CURLINFO_TOTAL_TIME_T, &total_us);
    if (cancelled) {
      response.error = HttpError::kCancelled;
      response.error_text = "cancelled";
      break;
    }
    response.error = Classify(code, transfer, request, connect_us > 0, total_us);
    if (response.error != HttpError::kNone) {
      response.error_text = transfer.too_large ? "body larger than " + std::to_string(request.max_body_bytes) + " bytes"
                                               : CurlErrorText(error_buffer, code);
    }
    if (response.error != HttpError::kConnect) break;
    if (cancel != nullptr && cancel->Cancelled()) break;
  }
  return response;
}

}  // namespace zelq

#include "platform/http_client.h"

#include <memory>

#include "platform/curl_setup.h"

namespace zelq {
namespace {

struct Transfer {
  std::string* body;
  std::size_t cap;
  bool too_large = false;
  const std::atomic<bool>* cancel;
};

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

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->cancel && t->cancel->load() ? 1 : 0;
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

HttpResponse HttpFetch(const HttpRequest& request, const std::atomic<bool>* cancel) {
  CurlGlobalInit();
  HttpResponse response;
  const int attempts = request.connect_attempts < 1 ? 1 : request.connect_attempts;
  const std::string no_proxy = NoProxyList();

  for (int attempt = 1; attempt <= attempts; ++attempt) {
    response = HttpResponse{};
    response.attempts = attempt;
    CurlEasy curl(curl_easy_init());
    if (!curl) {
      response.error = HttpError::kTransfer;
      response.error_text = "curl_easy_init failed";
      return response;
    }
    CURL* c = curl.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    Transfer transfer{&response.body, request.max_body_bytes, false, cancel};

    ApplyCommonOptions(c, request.url, error_buffer, request.follow_redirects, request.proxy, no_proxy,
                       request.user_agent);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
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

    const CURLcode code = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    curl_off_t connect_us = 0;
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connect_us);
    curl_off_t total_us = 0;
    curl_easy_getinfo(c, CURLINFO_TOTAL_TIME_T, &total_us);
    response.error = Classify(code, transfer, request, connect_us > 0, total_us);
    if (response.error != HttpError::kNone) {
      response.error_text = transfer.too_large ? "body larger than " + std::to_string(request.max_body_bytes) + " bytes"
                                               : CurlErrorText(error_buffer, code);
    }
    if (response.error != HttpError::kConnect) break;
    if (cancel && cancel->load()) break;
  }
  return response;
}

}  // namespace zelq

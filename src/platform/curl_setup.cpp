/*
 * Prepares libcurl handles for a transfer and translates the outcome into the program's own
 * errors. The error buffer links the two ends: ApplyCommonOptions hands it to libcurl, which
 * writes to it during the transfer, and CurlErrorText reads it afterwards, so it must stay alive
 * throughout.
 */
#include "platform/curl_setup.h"

#include <cstdlib>
#include <mutex>

#include "platform/http_client.h"

namespace zelq {

void CurlGlobalInit() {
  // curl_global_init is not thread-safe itself; once per process.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string NoProxyList() {
  std::string list;
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* v = std::getenv(name); v && *v) {
      list = v;
      break;
    }
  }
  // libcurl takes "*" as "no proxy for any host" only when it stands alone, so nothing may be
  // appended.
  if (list == "*") return list;
  if (!list.empty()) list += ",";
  return list + "localhost,127.0.0.0/8,::1";
}

CurlList CurlHeaderList(const std::vector<std::string>& headers) {
  CurlList list;
  for (const auto& h : headers) {
    curl_slist* grown = curl_slist_append(list.get(), h.c_str());
    // On failure the old list is untouched and still owned by `list`.
    if (!grown) break;
    // Appending to a non-empty list returns the same head; without the release, reset would free
    // the list it is about to hold.
    list.release();
    list.reset(grown);
  }
  return list;
}

void ApplyCommonOptions(CURL* c, const std::string& url, char* error_buffer, bool follow_redirects,
                        HttpProxy proxy, const std::string& no_proxy, const std::string& user_agent) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A transfer given up during name resolution leaves the resolver thread behind instead of
  // waiting for the system resolver to answer: a stop must not wait on a slow name server.
  curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  if (proxy == HttpProxy::kDirect) {
    // An empty string, unlike an unset option, also turns off proxies named in the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
  } else {
    curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
  }
  if (!user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
}

void ApplyTimeouts(CURL* c, long connect_ms, long total_ms, long stall_s) {
  if (connect_ms > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  if (total_ms > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, total_ms);
  if (stall_s > 0) {
    // Fewer than 1 byte per second over stall_s seconds ends the transfer, with the same code as
    // the other time limits.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall_s);
  }
}

HttpError HttpErrorFromCurl(CURLcode code, bool connected, bool total_limit) {
  switch (code) {
    case CURLE_OK: return HttpError::kNone;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return HttpError::kBadUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpError::kResolve;
    case CURLE_COULDNT_CONNECT: return HttpError::kConnect;
    case CURLE_ABORTED_BY_CALLBACK: return HttpError::kCancelled;
    // One code covers every time limit, so the flags decide. Without a connection it is kConnect,
    // even when total_limit is set.
    case CURLE_OPERATION_TIMEDOUT:
      if (!connected) return HttpError::kConnect;
      return total_limit ? HttpError::kTimeout : HttpError::kStalled;
    default: return HttpError::kTransfer;
  }
}

std::string CurlErrorText(const char* error_buffer, CURLcode code) {
  return error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
}

}  // namespace zelq

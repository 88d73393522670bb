// What every libcurl transfer of ours shares: the process-wide init, RAII handles, and the
// options that keep a transfer safe (http/https only, also after redirects; no signals;
// loopback never through a proxy). Internal to the platform folder.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/http_client.h"

namespace zelq {

struct CurlEasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// curl_global_init, once per process; any thread.
void CurlGlobalInit();

// The environment's no_proxy list with loopback added.
std::string NoProxyList();

// Header lines as a libcurl list; null when `headers` is empty.
CurlList CurlHeaderList(const std::vector<std::string>& headers);

// URL, error buffer, protocols, redirects (at most 5, when `follow_redirects`), proxy choice and
// user agent (none when empty). Also: no signals, and a cleanup that never waits for a name
// resolution still running (its thread is left to finish on its own). `no_proxy`, `url` and `user_agent` must outlive the transfer.
void ApplyCommonOptions(CURL* curl, const std::string& url, char* error_buffer, bool follow_redirects,
                        HttpProxy proxy, const std::string& no_proxy, const std::string& user_agent);

// Time limits, each off when 0: the connection (ms), the whole transfer (ms), and no byte moving
// for stall_s seconds.
void ApplyTimeouts(CURL* curl, long connect_ms, long total_ms, long stall_s);

// Our error for a finished transfer's code. `connected`: a connection was made (a time-out
// before it is a connection failure); `total_limit`: the whole-transfer limit ran out (a
// time-out after connecting is then that limit, else a stall).
HttpError HttpErrorFromCurl(CURLcode code, bool connected, bool total_limit);

// libcurl's own message: the error buffer when it says something, else the code's text.
std::string CurlErrorText(const char* error_buffer, CURLcode code);

}  // namespace zelq

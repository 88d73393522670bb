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
  if (list == "*") return list;
  if (!list.empty()) list += ",";
  return list + "localhost,127.0.0.0/8,::1";
}

CurlList CurlHeaderList(const std::vector<std::string>& headers) {
  CurlList list;
  for (const auto& h : headers) {
    curl_slist* grown = curl_slist_append(list.get(), h.c_str());
    if (!grown) break;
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
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  if (proxy == HttpProxy::kDirect) {
    curl_easy_setopt(c, CURLOPT_PROXY, "");
  } else {
    curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
  }
  if (!user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
}

}  // namespace zelq

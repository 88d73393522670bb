/*
 * Turns lines of text into form bodies and posts them. The parsed address goes into the transport;
 * SplitStatsBatches gives the batch texts, EncodeStatsBody wraps one into a body, and Post sends
 * that body with at most one HttpFetch per call. DecodeStatsBody undoes the encoding in reverse
 * order, so a change in one direction needs its match in the other. The functions share no state.
 */
#include "stats/stats_upload.h"

#include <curl/curl.h>

#include <memory>

#include "platform/http_client.h"
#include "support/config_cipher.h"
#include "support/hex_digits.h"
#include "support/text_converter.h"

namespace zelq {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Copies a URL part and releases curl's buffer, which belongs to the caller of curl_url_get. An
// absent part and a failed call both give an empty string.
std::string Part(CURLU* url, CURLUPart what, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, what, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string out = text;
  curl_free(text);
  return out;
}

// Knows the standard alphabet alone: '=' and '-' give -1, so padding and the swapped sign must be
// dealt with before the call.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

StatsServerAddress ParseStatsServerAddress(std::u16string_view text) {
  StatsServerAddress address;
  std::string url = Utf16ToUtf8(text);
  if (url.empty()) return address;
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return address;
  address.scheme = Part(handle.get(), CURLUPART_SCHEME);
  if (address.scheme != "http" && address.scheme != "https") return {};
  address.host = Part(handle.get(), CURLUPART_HOST);
  address.path = Part(handle.get(), CURLUPART_PATH);
  // With CURLU_DEFAULT_PORT an http URL that names no port yields 80.
  std::string port = Part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  long value = port.empty() ? 0 : std::strtol(port.c_str(), nullptr, 10);
  // A fresh object is returned because `address` already holds a host; with the host empty, Post
  // refuses to send.
  if (value <= 0 || value > 65535) return {};
  address.port = static_cast<std::uint16_t>(value);
  return address;
}

std::string EncodeStatsBody(std::string_view utf8_batch) {
  // Four characters for each started group of three bytes: 4 bytes need 4 * ((4 + 2) / 3) = 8.
  std::string base64(4 * ((utf8_batch.size() + 2) / 3), '\0');
  base64.resize(Base64Encode(utf8_batch.size(), reinterpret_cast<const uint8_t*>(utf8_batch.data()),
                             base64.data(), base64.size()));
  for (char& c : base64) {
    // '-' is not in the base64 alphabet, so the swap can be undone without loss.
    if (c == '+') c = '-';
  }
  return "mes=" + UrlEncode(base64);
}

std::vector<StatsBatch> SplitStatsBatches(const std::vector<std::u16string>& lines, std::size_t max_bytes) {
  std::vector<StatsBatch> batches;
  StatsBatch current;
  for (const auto& line : lines) {
    std::string utf8 = Utf16ToUtf8(line);
    // The 2 is the "^^" separator. With a limit of 10, three 4-byte lines give 4 + 2 + 4 = 10,
    // which still fits, then 16, which starts a second batch.
    const std::size_t joined = current.line_count == 0 ? utf8.size() : current.utf8.size() + 2 + utf8.size();
    if (current.line_count > 0 && joined > max_bytes) {
      batches.push_back(std::move(current));
      current = {};
    }
    if (current.line_count > 0) current.utf8 += "^^";
    current.utf8 += utf8;
    ++current.line_count;
  }
  // The count decides, not the text, since a batch may hold just an empty line.
  if (current.line_count > 0 || batches.empty()) batches.push_back(std::move(current));
  return batches;
}

bool HttpStatsTransport::Post(const std::string& body, const CancelSignal* cancel) {
  if (m_address.host.empty() || m_address.port == 0) return false;
  HttpRequest request;
  request.url = "http://" + m_address.host + ":" + std::to_string(m_address.port) + "/collected";
  request.method = "POST";
  request.headers = {"Content-Type: application/x-www-form-urlencoded"};
  request.body = body;
  request.connect_timeout_ms = kStatsConnectTimeoutMs;
  request.proxy = HttpProxy::kDirect;
  request.follow_redirects = false;
  // The reply is not read; a small cap keeps a misbehaving server from filling memory.
  request.max_body_bytes = 64 * 1024;
  request.total_timeout_ms = m_total_timeout_ms;
  HttpResponse response = HttpFetch(request, cancel);
  // A 200 head means the server took the records, whatever happens to its reply body.
  return response.status == 200;
}

}  // namespace zelq

namespace zelq {

std::optional<std::vector<std::string>> DecodeStatsBody(std::string_view body) {
  if (body.substr(0, 4) != "mes=") return std::nullopt;
  body.remove_prefix(4);
  std::string text;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '%') {
      text.push_back(body[i]);
      continue;
    }
    if (i + 2 >= body.size()) return std::nullopt;
    int hi = HexDigitValue(body[i + 1]);
    int lo = HexDigitValue(body[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    text.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  for (char& c : text) {
    // Runs after the percent pass, so "%2D" and a bare '-' both end as '+'.
    if (c == '-') c = '+';
  }
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    for (int k = 0; k < 4; ++k) v[k] = text[i + k] == '=' ? 0 : Base64Value(text[i + k]);
    const int pad = (text[i + 2] == '=') + (text[i + 3] == '=');
    // Padding may fill just the last one or two places of the final group: "QQ==" gives one byte,
    // "QUI=" two, and "QQ=A" is refused.
    if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[3] < 0 || text[i] == '=' || text[i + 1] == '=' ||
        (pad > 0 && i + 4 != text.size()) || (text[i + 2] == '=' && text[i + 3] != '=')) {
      return std::nullopt;
    }
    const unsigned triple = unsigned(v[0]) << 18 | unsigned(v[1]) << 12 | unsigned(v[2]) << 6 | unsigned(v[3]);
    bytes.push_back(static_cast<char>(triple >> 16));
    if (pad < 2) bytes.push_back(static_cast<char>(triple >> 8 & 0xFF));
    if (pad < 1) bytes.push_back(static_cast<char>(triple & 0xFF));
  }
  std::vector<std::string> lines;
  // Without this return, "mes=" alone would give one empty line.
  if (bytes.empty()) return lines;
  size_t start = 0;
  // Neighbouring separators keep the empty line between them: "a^^^^b" gives "a", "" and "b".
  for (size_t at; (at = bytes.find("^^", start)) != std::string::npos; start = at + 2) {
    lines.push_back(bytes.substr(start, at - start));
  }
  lines.push_back(bytes.substr(start));
  return lines;
}

}  // namespace zelq

// Statistics upload: the wire form of a batch and the HTTP POST that carries it.
//
// Body: "mes=" + UrlEncode(base64(UTF-8 batch) with every "+" turned into "-"), so "-" travels
// as %2D, "=" as %3D and "/" unchanged. A batch is record lines joined by "^^".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cancel_signal.h"

namespace zelq {

// The most UTF-8 bytes one request carries; more lines go in further requests.
inline constexpr std::size_t kStatsBatchMaxBytes = 102400;
inline constexpr long kStatsConnectTimeoutMs = 2000;
// One upload request in all, connection included: the 30 s that the stall guard allows, now
// also against a server that trickles.
inline constexpr long kStatsUploadTotalMs = 30000;

// The statistics server from the BIServer setting: an http URL split by curl's URL parser.
struct StatsServerAddress {
  std::string scheme;  // kept, not used
  std::string host;    // empty when the setting is empty or not a URL
  std::string path;    // kept, not used: the upload always goes to /collected
  std::uint16_t port = 0;
};

StatsServerAddress ParseStatsServerAddress(std::u16string_view url);

std::string EncodeStatsBody(std::string_view utf8_batch);

// The server's reverse of EncodeStatsBody: "%2D" back to "-", "-" back to "+", base64 back to
// bytes, split at "^^". For the stand-in server and tests. std::nullopt when `body` is not such
// a body ("mes=" missing, bad percent escapes or base64). "mes=" alone gives no lines.
std::optional<std::vector<std::string>> DecodeStatsBody(std::string_view body);

// Splits the lines, in order, into batches of whole lines whose joined UTF-8 form fits
// kStatsBatchMaxBytes (`max_bytes`); a single longer line travels alone. Each batch is the
// number of lines it takes and its joined UTF-8 text. No lines: one empty batch.
struct StatsBatch {
  std::size_t line_count = 0;
  std::string utf8;
};
std::vector<StatsBatch> SplitStatsBatches(const std::vector<std::u16string>& lines,
                                          std::size_t max_bytes = kStatsBatchMaxBytes);

// Carries one request body to the statistics server. Implementations are called from the
// recorder's worker thread only.
class StatsTransport {
 public:
  virtual ~StatsTransport() = default;
  // True only when the server answered 200. Returns at once when `cancel` (never null) is
  // given; a cancelled request counts as not answered.
  virtual bool Post(const std::string& body, const CancelSignal* cancel) = 0;
};

// POST http://host:port/collected, direct (no proxy), connect time-out 2000 ms, the whole
// request within `total_timeout_ms`, the form content type; success is status 200. An empty
// host fails without a request.
class HttpStatsTransport : public StatsTransport {
 public:
  explicit HttpStatsTransport(StatsServerAddress address, long total_timeout_ms = kStatsUploadTotalMs)
      : m_address(std::move(address)), m_total_timeout_ms(total_timeout_ms) {}
  bool Post(const std::string& body, const CancelSignal* cancel) override;

 private:
  StatsServerAddress m_address;
  long m_total_timeout_ms;
};

}  // namespace zelq

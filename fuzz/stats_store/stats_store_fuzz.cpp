// bi.dat may be damaged or written by anyone: any bytes must load without harm, and the
// collector's body decoder must take any body.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "stats/stats_store.h"
#include "stats/stats_upload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  size_t line_feeds = 0;
  for (char c : bytes) line_feeds += c == '\n';
  auto lines = zelq::ParseStatsStore(bytes);
  if (lines.size() > line_feeds) std::abort();
  for (const auto& line : lines) {
    if (line.empty()) std::abort();
  }
  zelq::DecodeStatsBody(bytes);
  return 0;
}

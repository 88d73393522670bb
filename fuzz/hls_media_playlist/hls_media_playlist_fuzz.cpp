// A live playlist comes from any server a channel names: any bytes must parse or be refused,
// and what parses must be a list a reader can walk.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/hls_media_playlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto playlist = zelq::ParseHlsMediaPlaylist(text);
  if (!playlist) return 0;
  if (playlist->segments.size() > size) std::abort();
  for (size_t i = 1; i < playlist->segments.size(); ++i) {
    // In sequence order, as the reader relies on.
    if (playlist->segments[i].sequence <= playlist->segments[i - 1].sequence) std::abort();
  }
  const size_t start = zelq::HlsStartIndex(*playlist);
  if (!playlist->segments.empty() && start >= playlist->segments.size()) std::abort();
  return 0;
}

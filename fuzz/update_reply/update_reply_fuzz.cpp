// The update server's datagram is outside input: any bytes must parse to an answer.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/update_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zelq::UpdateReply reply = zelq::ParseUpdateReply(bytes);
  if (reply.notice.size() > zelq::kUpdateReplyMaxChars) std::abort();
  if (reply.answer == zelq::UpdateAnswer::kMalformed && !reply.notice.empty()) std::abort();
  return 0;
}

// Directory replies from a server: any bytes, decoded as the client decodes them, must parse
// without crashing, and the lists must keep their invariants.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "directory/channel_directory.h"
#include "support/text_converter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto lists = zelq::ParseDirectoryReply(zelq::Utf8ToUtf16(bytes));
  if (lists.accepted != !lists.channels.empty()) std::abort();
  std::unordered_set<std::u16string> group_ids;
  for (const auto& g : lists.groups) {
    if (g->id.empty() || g->name.empty()) std::abort();
    group_ids.insert(g->id);
  }
  for (const auto& c : lists.channels) {
    if (!group_ids.count(c->group_id)) std::abort();
  }
  std::unordered_set<std::u16string> names;
  for (const auto& c : lists.distinct) {
    if (!names.insert(c->name).second) std::abort();
  }
  if (lists.distinct.size() > lists.channels.size()) std::abort();
  return 0;
}

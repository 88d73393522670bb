/*
 * Takes the pretty name from the given file or the default lookup and converts it from UTF-8 to
 * UTF-16.
 */
#include "stats/os_display_name.h"

#include "platform/os_release.h"
#include "support/text_converter.h"

namespace zelq {

std::optional<std::u16string> OsDisplayName(const std::optional<std::filesystem::path>& os_release) {
  std::optional<std::string> name = os_release ? ReadOsPrettyName(*os_release) : OsPrettyName();
  if (!name) return std::nullopt;
  return Utf8ToUtf16(*name);
}

}  // namespace zelq

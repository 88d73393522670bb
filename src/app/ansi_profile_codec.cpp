/*
 * Hands both directions to TextConverter and turns a lossy encoding into std::nullopt, so a caller
 * of Encode never receives bytes with substituted characters in them.
 */
#include "app/ansi_profile_codec.h"

#include "support/text_converter.h"

namespace zelq {

const AnsiProfileCodec& AnsiProfileCodec::Shared() {
  static const AnsiProfileCodec* codec = new AnsiProfileCodec();
  return *codec;
}

std::u16string AnsiProfileCodec::Decode(std::string_view bytes) const {
  return TextConverter::AnsiToUtf16(bytes);
}

std::optional<std::string> AnsiProfileCodec::Encode(std::u16string_view text) const {
  bool replaced = false;
  std::string bytes = TextConverter::Utf16ToAnsi(text, &replaced);
  if (replaced) return std::nullopt;
  return bytes;
}

}  // namespace zelq

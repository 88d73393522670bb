// The code page of our profile files (config.ini, setting.ini): the ANSI code page, CP936,
// converted by TextConverter. Stateless; any thread.
#pragma once

#include "platform/profile_file.h"

namespace zelq {

class AnsiProfileCodec : public ProfileCodec {
 public:
  // The one instance the settings files use; never destroyed.
  static const AnsiProfileCodec& Shared();

  std::u16string Decode(std::string_view bytes) const override;
  // std::nullopt for text CP936 lacks; the profile layer then keeps the file in UTF-16LE.
  std::optional<std::string> Encode(std::u16string_view text) const override;
};

}  // namespace zelq

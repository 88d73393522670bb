// A stand-in for CP936 in tests of the profile layer, with the same shape: ASCII bytes stand
// alone, a lead byte 0x81-0xFE and a trail byte 0x40-0xFE form one character. The pair maps to
// the UTF-16 unit lead * 256 + trail, so every valid byte text round-trips and the trail byte
// may be 0x5D ("]") or 0x5B ("[") as in GBK. Characters outside that shape cannot be encoded.
#pragma once

#include "platform/profile_file.h"

namespace zelq::testing {

class PairCodePageCodec : public ProfileCodec {
 public:
  std::u16string Decode(std::string_view bytes) const override {
    std::u16string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      auto b = static_cast<unsigned char>(bytes[i]);
      if (b < 0x80) {
        out.push_back(b);
      } else if (b <= 0xFE && b >= 0x81 && i + 1 < bytes.size() && IsTrail(bytes[i + 1])) {
        out.push_back(static_cast<char16_t>(b << 8 | static_cast<unsigned char>(bytes[i + 1])));
        ++i;
      } else {
        out.push_back(u'\uFFFD');
      }
    }
    return out;
  }

  std::optional<std::string> Encode(std::u16string_view text) const override {
    std::string out;
    for (char16_t c : text) {
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else if ((c >> 8) >= 0x81 && (c >> 8) <= 0xFE && IsTrail(static_cast<char>(c & 0xFF))) {
        out.push_back(static_cast<char>(c >> 8));
        out.push_back(static_cast<char>(c & 0xFF));
      } else {
        return std::nullopt;
      }
    }
    return out;
  }

 private:
  static bool IsTrail(char byte) {
    auto b = static_cast<unsigned char>(byte);
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
  }
};

}  // namespace zelq::testing

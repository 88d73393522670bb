// Arbitrary texts through Decipher and Encipher. An odd first byte gives one UTF-16 unit per
// byte (mostly digit-like texts); an even one reads the rest as little-endian UTF-16 units.
// Checks: a deciphered text fits the cipher's limit, and whatever Encipher makes, Decipher
// accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/config_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  if (size > 0 && (data[0] & 1) != 0) {
    for (size_t i = 1; i < size; ++i) text.push_back(static_cast<char16_t>(data[i]));
  } else {
    for (size_t i = 1; i + 1 < size; i += 2) {
      text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
  }
  const zelq::ConfigCipher& cipher = zelq::ConfigCipher::Shared();
  const std::u16string plain = cipher.Decipher(text);
  if (plain.size() > zelq::ConfigCipher::kMaxPlainBytes) std::abort();

  const std::u16string enciphered = cipher.Encipher(text);
  if (!enciphered.empty()) {
    if (enciphered.size() % 16 != 0 || enciphered.size() > zelq::ConfigCipher::kMaxCipherDigits) {
      std::abort();
    }
    if (cipher.Decipher(enciphered).empty()) std::abort();
  }
  return 0;
}

// The settings cipher: a short text <-> uppercase hexadecimal digits.
//
// The text is converted to the ANSI code page (CP936), zero-padded to whole 8-byte blocks and
// wrapped with AES-128 key wrap (initial value eight bytes 0xA6, six rounds). The one point where
// our wrap differs from RFC 3394: only the low 8 bits of the step counter t = n*j + i are XORed,
// into the last byte of A. For texts up to 42 blocks (336 bytes) the two agree; every stored
// cipher text of longer texts depends on our rule, so it must not change.
//
// Key: 16 bytes, built afresh for each operation from the environment variable ZELQ_CONFIG_KEY
// (32 hex digits) when it is set and valid, else from the build's default
// zelq::build::kDefaultConfigKeyHex. The key is wiped after use and never logged.
//
// Results (never an exception):
//  - Encipher: "" for an empty text, for a text whose ANSI form is empty (it starts with U+0000)
//    and for a text of more than kMaxPlainBytes ANSI bytes; otherwise 16 * (n + 1) digits
//    "0"-"9", "A"-"F" for n = ceil(L / 8) blocks. Characters the code page lacks become "?".
//  - Decipher: "" for an empty text, for fewer than 32 characters, and when the integrity check
//    fails (a plain value, damaged digits, another key). Lower-case digits are accepted;
//    characters after the last complete group of 16 are ignored.
//
// Thread-safety: no state; calls from any thread need no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelq {

class ConfigCipher {
 public:
  // Longest plain text in ANSI bytes (62 blocks); the cipher text is then 1008 digits.
  static constexpr std::size_t kMaxPlainBytes = 496;
  static constexpr std::size_t kMaxCipherDigits = 16 * (kMaxPlainBytes / 8 + 1);

  // The process-wide instance, created on first use, never destroyed.
  static const ConfigCipher& Shared();

  std::u16string Encipher(std::u16string_view text) const;
  std::u16string Decipher(std::u16string_view cipher_text) const;
};

using CipherKey = std::array<uint8_t, 16>;

// The key in force now: ZELQ_CONFIG_KEY when it holds exactly 32 hex digits, else the default.
// Callers wipe it when done (WipeKey).
CipherKey CurrentCipherKey();
void WipeKey(CipherKey& key);

// The key-wrap steps on raw bytes, for tests and tools. `plain` must be a non-empty multiple of
// 8 bytes; the result is 8 bytes longer. Unwrap gives false (and no bytes) when `wrapped` is not
// a multiple of 8 of at least 16 bytes or the integrity check fails.
std::vector<uint8_t> KeyWrap(const CipherKey& key, const std::vector<uint8_t>& plain);
bool KeyUnwrap(const CipherKey& key, const std::vector<uint8_t>& wrapped,
               std::vector<uint8_t>& plain);

// RFC 4648 base64 of `count` bytes into `out`. Returns the length of the encoding,
// 4 * ceil(count / 3); the characters are written only when `capacity` is at least that length.
// No terminator is written.
std::size_t Base64Encode(std::size_t count, const uint8_t* bytes, char* out, std::size_t capacity);

// Percent-encoding: ASCII digits, ASCII letters, "/" and "." stay; every other byte becomes
// "%" and two uppercase hexadecimal digits.
std::string UrlEncode(std::string_view bytes);

}  // namespace zelq

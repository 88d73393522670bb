/*
 * Turns short settings texts into hexadecimal cipher texts and back, with base64 and percent
 * encoding as separate helpers. Enciphering converts UTF-16 to ANSI bytes, pads them with zeros,
 * wraps them and writes digits; deciphering takes the same steps backwards. The key is fetched
 * anew for each operation and held in a guard that wipes it at the end. A failure in OpenSSL or in
 * the integrity check travels up as false or an empty result.
 */
#include "support/config_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/hex_digits.h"
#include "support/text_converter.h"
#include "zelq/build_config.h"

namespace zelq {
namespace {

constexpr uint8_t kInitialValue = 0xA6;
constexpr int kRounds = 6;
// The ANSI form of a cipher text is held in 1024 bytes, one of them the terminator.
constexpr std::size_t kAnsiBufferBytes = 1023;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// One AES-128 context for one operation, ECB without padding: we feed it single blocks.
class AesBlock {
 public:
  // Failure leaves m_ok false instead of throwing, so callers must test Ok() before Run(), which
  // uses the context unchecked. ECB takes no IV, hence the last null.
  AesBlock(const CipherKey& key, bool encrypt) : m_ctx(EVP_CIPHER_CTX_new()) {
    if (!m_ctx) return;
    int ok = encrypt ? EVP_EncryptInit_ex(m_ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr)
                     : EVP_DecryptInit_ex(m_ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
    // With padding on, decryption would hold back the last full block, and Run() would see a
    // length of 0 and fail.
    m_ok = ok == 1 && EVP_CIPHER_CTX_set_padding(m_ctx.get(), 0) == 1;
    m_encrypt = encrypt;
  }
  bool Ok() const { return m_ok; }
  bool Run(uint8_t block[16]) {
    uint8_t out[32];
    int len = 0;
    int ok = m_encrypt ? EVP_EncryptUpdate(m_ctx.get(), out, &len, block, 16)
                       : EVP_DecryptUpdate(m_ctx.get(), out, &len, block, 16);
    if (ok != 1 || len != 16) return false;
    std::memcpy(block, out, 16);
    OPENSSL_cleanse(out, sizeof(out));
    return true;
  }

 private:
  CtxPtr m_ctx;
  bool m_ok = false;
  bool m_encrypt = true;
};

// A null text, which getenv gives for an unset variable, is an ordinary failure. Bytes are stored
// as they are parsed, so a bad digit late in the text leaves the key partly overwritten and the
// caller must fill it again.
bool ParseKey(const char* hex, CipherKey& key) {
  if (hex == nullptr || std::strlen(hex) != 32) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = HexDigitValue(hex[2 * i]);
    int lo = HexDigitValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

// Keeps the key in force for one operation and wipes it on every way out.
class ScopedKey {
 public:
  ScopedKey() : m_key(CurrentCipherKey()) {}
  ~ScopedKey() { WipeKey(m_key); }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  const CipherKey& Get() const { return m_key; }

 private:
  CipherKey m_key;
};

}  // namespace

CipherKey CurrentCipherKey() {
  CipherKey key{};
  if (ParseKey(std::getenv("ZELQ_CONFIG_KEY"), key)) return key;
  // The build checks the default; a broken one gives an all-zero key rather than a crash.
  if (!ParseKey(build::kDefaultConfigKeyHex, key)) key.fill(0);
  return key;
}

void WipeKey(CipherKey& key) { OPENSSL_cleanse(key.data(), key.size()); }

std::vector<uint8_t> KeyWrap(const CipherKey& key, const std::vector<uint8_t>& plain) {
  if (plain.empty() || plain.size() % 8 != 0) return {};
  const std::size_t n = plain.size() / 8;
  AesBlock aes(key, true);
  if (!aes.Ok()) return {};
  std::vector<uint8_t> out(8 + plain.size());
  uint8_t* a = out.data();
  std::memset(a, kInitialValue, 8);
  std::memcpy(out.data() + 8, plain.data(), plain.size());
  uint8_t block[16];
  for (int j = 0; j < kRounds; ++j) {
    // Each step encrypts A joined with one 8-byte block, keeps the first half as the new A and
    // puts the second half back in place. A thus depends on every block and ends up as the first 8
    // bytes of the result.
    for (std::size_t i = 1; i <= n; ++i) {
      uint8_t* r = out.data() + 8 * i;
      std::memcpy(block, a, 8);
      std::memcpy(block + 8, r, 8);
      if (!aes.Run(block)) {
        OPENSSL_cleanse(out.data(), out.size());
        return {};
      }
      std::memcpy(a, block, 8);
      // n * j + i numbers the steps from 1. With n = 62 the last step is 62 * 5 + 62 = 372, whose
      // low byte is 116. KeyUnwrap must compute the same value.
      a[7] ^= static_cast<uint8_t>((n * j + i) & 0xFF);
      std::memcpy(r, block + 8, 8);
    }
  }
  OPENSSL_cleanse(block, sizeof(block));
  return out;
}

bool KeyUnwrap(const CipherKey& key, const std::vector<uint8_t>& wrapped,
               std::vector<uint8_t>& plain) {
  plain.clear();
  if (wrapped.size() < 16 || wrapped.size() % 8 != 0) return false;
  const std::size_t n = wrapped.size() / 8 - 1;
  AesBlock aes(key, false);
  if (!aes.Ok()) return false;
  std::vector<uint8_t> work(wrapped);
  uint8_t* a = work.data();
  uint8_t block[16];
  // The steps run in exactly the reverse order, and the counter is XORed out before the decryption
  // because KeyWrap XORed it in after the encryption.
  for (int j = kRounds - 1; j >= 0; --j) {
    for (std::size_t i = n; i >= 1; --i) {
      uint8_t* r = work.data() + 8 * i;
      a[7] ^= static_cast<uint8_t>((n * j + i) & 0xFF);
      std::memcpy(block, a, 8);
      std::memcpy(block + 8, r, 8);
      if (!aes.Run(block)) {
        OPENSSL_cleanse(work.data(), work.size());
        return false;
      }
      std::memcpy(a, block, 8);
      std::memcpy(r, block + 8, 8);
    }
  }
  OPENSSL_cleanse(block, sizeof(block));
  bool intact = true;
  for (int k = 0; k < 8; ++k) intact = intact && a[k] == kInitialValue;
  if (intact) plain.assign(work.begin() + 8, work.end());
  OPENSSL_cleanse(work.data(), work.size());
  return intact;
}

const ConfigCipher& ConfigCipher::Shared() {
  static const ConfigCipher* instance = new ConfigCipher();
  return *instance;
}

std::u16string ConfigCipher::Encipher(std::u16string_view text) const {
  if (text.empty()) return {};
  std::string ansi = TextConverter::Utf16ToAnsi(text);
  // The text ends at its first zero byte.
  const std::size_t length = std::min(ansi.find('\0'), ansi.size());
  if (length == 0 || length > kMaxPlainBytes) return {};
  // Rounds up to whole blocks: 10 bytes give n = 2, 16 padded bytes, 24 wrapped bytes and 48
  // digits.
  const std::size_t n = (length + 7) / 8;
  std::vector<uint8_t> plain(8 * n, 0);
  std::memcpy(plain.data(), ansi.data(), length);
  OPENSSL_cleanse(ansi.data(), ansi.size());

  ScopedKey key;
  std::vector<uint8_t> wrapped = KeyWrap(key.Get(), plain);
  OPENSSL_cleanse(plain.data(), plain.size());
  std::u16string out;
  out.reserve(wrapped.size() * 2);
  for (uint8_t b : wrapped) {
    out.push_back(static_cast<char16_t>(kUpperHexDigits[b >> 4]));
    out.push_back(static_cast<char16_t>(kUpperHexDigits[b & 0xF]));
  }
  return out;
}

std::u16string ConfigCipher::Decipher(std::u16string_view cipher_text) const {
  if (cipher_text.empty()) return {};
  std::string ansi = TextConverter::Utf16ToAnsi(cipher_text);
  // The cut still leaves 63 whole groups of 16 digits, 1008 in all, which is the longest text
  // Encipher produces.
  if (ansi.size() > kAnsiBufferBytes) ansi.resize(kAnsiBufferBytes);
  const std::size_t length = std::min(ansi.find('\0'), ansi.size());
  if (length < 32) return {};
  // The length check above keeps n at 1 or more; without it the unsigned subtraction could wrap
  // around.
  const std::size_t n = length / 16 - 1;
  std::vector<uint8_t> wrapped(8 * (n + 1));
  for (std::size_t k = 0; k < wrapped.size(); ++k) {
    // A character that is not a hex digit is not rejected here: its byte is meaningless and
    // the integrity check fails.
    int hi = HexDigitValue(ansi[2 * k]);
    int lo = HexDigitValue(ansi[2 * k + 1]);
    wrapped[k] = static_cast<uint8_t>((hi & 0xF) << 4 | (lo & 0xF));
  }
  ScopedKey key;
  std::vector<uint8_t> plain;
  if (!KeyUnwrap(key.Get(), wrapped, plain)) return {};
  // Stopping at the first zero byte drops the padding; a text that filled its last block has none,
  // and end reaches the full size.
  std::size_t end = 0;
  while (end < plain.size() && plain[end] != 0) ++end;
  std::u16string out =
      TextConverter::AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(plain.data()), end));
  OPENSSL_cleanse(plain.data(), plain.size());
  return out;
}

std::size_t Base64Encode(std::size_t count, const uint8_t* bytes, char* out, std::size_t capacity) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // 4 * ceil(count / 3), without overflowing for absurd counts.
  const std::size_t groups = count / 3 + (count % 3 != 0 ? 1 : 0);
  if (groups > static_cast<std::size_t>(-1) / 4) return 0;
  const std::size_t needed = 4 * groups;
  // Too small a capacity or a null pointer writes nothing but still returns the length, so a
  // caller can ask for the size first and call again with a buffer.
  if (needed == 0 || capacity < needed || out == nullptr || bytes == nullptr) return needed;
  std::size_t o = 0;
  std::size_t i = 0;
  for (; i + 2 < count; i += 3) {
    uint32_t v = static_cast<uint32_t>(bytes[i]) << 16 | static_cast<uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 0x3F];
    out[o++] = kAlphabet[(v >> 12) & 0x3F];
    out[o++] = kAlphabet[(v >> 6) & 0x3F];
    out[o++] = kAlphabet[v & 0x3F];
  }
  // One or two bytes are left. A single 0x4D gives the sextets 19 and 16, then two pad characters:
  // "TQ==".
  if (i < count) {
    uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
    if (i + 1 < count) v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    out[o++] = kAlphabet[(v >> 18) & 0x3F];
    out[o++] = kAlphabet[(v >> 12) & 0x3F];
    out[o++] = i + 1 < count ? kAlphabet[(v >> 6) & 0x3F] : '=';
    out[o++] = '=';
  }
  return needed;
}

std::string UrlEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    // Where char is signed, a byte such as 0xE9 would be negative and could not index the digit
    // table; as unsigned it gives "%E9".
    const auto b = static_cast<uint8_t>(ch);
    const bool keep = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                      b == '/' || b == '.';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kUpperHexDigits[b >> 4]);
      out.push_back(kUpperHexDigits[b & 0xF]);
    }
  }
  return out;
}

}  // namespace zelq

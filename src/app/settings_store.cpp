/*
 * Reads and writes the values of one ini section, with an optional user file laid over the main
 * one. Read prefers the user file's value, cuts it and deciphers it on request. Write enciphers,
 * drops both caches and tries the main file first, then the user file. m_mutex covers the caches
 * and the file accesses of both.
 */
#include "app/settings_store.h"

#include "app/ansi_profile_codec.h"
#include "platform/profile_file.h"
#include "platform/program_paths.h"
#include "support/config_cipher.h"

namespace zelq {

// With `max_units` 3, two letters followed by a surrogate pair are cut to three units, then to
// two, as the third is the pair's first half.
std::u16string CutToUnits(std::u16string text, std::size_t max_units) {
  if (text.size() <= max_units) return text;
  text.resize(max_units);
  // A high surrogate without its partner is not a character.
  if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
  return text;
}

SettingsStore& SettingsStore::Shared() {
  static SettingsStore* store = new SettingsStore(ProgramFolder() / kFileName, DataFolder() / kFileName);
  return *store;
}

SettingsStore::SettingsStore(std::filesystem::path file, std::filesystem::path user_file)
    : SettingsStore(std::move(file), ConfigCipher::Shared(), std::move(user_file)) {}

SettingsStore::SettingsStore(std::filesystem::path file, const ConfigCipher& cipher, std::filesystem::path user_file)
    : m_file(std::move(file)),
      m_user_file(std::move(user_file)),
      m_cipher(cipher),
      m_file_cache(m_file, AnsiProfileCodec::Shared(), kMaxFileBytes),
      m_user_file_cache(m_user_file, AnsiProfileCodec::Shared(), kMaxFileBytes) {}

std::optional<std::u16string> SettingsStore::ReadUserFile(std::u16string_view key) const {
  if (m_user_file.empty()) return std::nullopt;
  return m_user_file_cache.Get(kSection, key);
}

std::u16string SettingsStore::Read(std::u16string_view key, bool decipher) const {
  std::u16string value;
  {
    std::lock_guard lock(m_mutex);
    auto user_value = ReadUserFile(key);
    // Presence decides, not content: an empty value found in the user file still hides the main
    // file's.
    value = user_value ? std::move(*user_value) : m_file_cache.Get(kSection, key).value_or(u"");
  }
  // The cut comes before deciphering, so for an enciphered value the limit counts units of cipher
  // text.
  value = CutToUnits(std::move(value), kMaxValueUnits);
  return decipher ? m_cipher.Decipher(value) : value;
}

int SettingsStore::Write(std::u16string_view key, std::u16string_view plain_value) {
  std::lock_guard lock(m_mutex);
  const std::u16string cipher_text = m_cipher.Encipher(plain_value);
  if (cipher_text.empty()) return 0;
  // A file replaced twice within the file system's clock step could come back with an old
  // inode, size and time: what this store writes it reads afresh.
  m_file_cache.Invalidate();
  m_user_file_cache.Invalidate();
  const auto& codec = AnsiProfileCodec::Shared();
  if (WriteProfileString(m_file, kSection, key, cipher_text, codec)) {
    if (ReadUserFile(key)) WriteProfileString(m_user_file, kSection, key, cipher_text, codec);
    return 1;
  }
  if (m_user_file.empty()) return 0;
  std::error_code ignored;
  // The error can be ignored: if the folder is still missing, the write below fails and gives 0.
  std::filesystem::create_directories(m_user_file.parent_path(), ignored);
  return WriteProfileString(m_user_file, kSection, key, cipher_text, codec) ? 1 : 0;
}

}  // namespace zelq

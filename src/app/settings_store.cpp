#include "app/settings_store.h"

#include "app/ansi_profile_codec.h"
#include "platform/profile_file.h"
#include "platform/program_paths.h"
#include "support/config_cipher.h"

namespace zelq {

std::u16string CutToUnits(std::u16string text, std::size_t max_units) {
  if (text.size() <= max_units) return text;
  text.resize(max_units);
  // A high surrogate without its partner is not a character.
  if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
  return text;
}

SettingsStore& SettingsStore::Shared() {
  static SettingsStore* store = new SettingsStore(ProgramFolder() / kFileName);
  return *store;
}

SettingsStore::SettingsStore(std::filesystem::path file)
    : SettingsStore(std::move(file), ConfigCipher::Shared()) {}

SettingsStore::SettingsStore(std::filesystem::path file, const ConfigCipher& cipher)
    : m_file(std::move(file)), m_cipher(cipher) {}

std::u16string SettingsStore::Read(std::u16string_view key, bool decipher) const {
  std::u16string value;
  {
    std::lock_guard lock(m_mutex);
    value = ReadProfileString(m_file, kSection, key, u"", AnsiProfileCodec::Shared());
  }
  value = CutToUnits(std::move(value), kMaxValueUnits);
  return decipher ? m_cipher.Decipher(value) : value;
}

int SettingsStore::Write(std::u16string_view key, std::u16string_view plain_value) {
  std::lock_guard lock(m_mutex);
  const std::u16string cipher_text = m_cipher.Encipher(plain_value);
  if (cipher_text.empty()) return 0;
  return WriteProfileString(m_file, kSection, key, cipher_text, AnsiProfileCodec::Shared()) ? 1 : 0;
}

}  // namespace zelq

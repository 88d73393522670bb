/*
 * Reads the engine's settings from the program and data folders and joins them into one parameter
 * string. BuildEngineStartText gathers the values and deciphers the server, then hands them to
 * ComposeEngineStartText, which does no reading and escapes nothing.
 */
#include "playback/engine_start_text.h"

#include "app/ansi_profile_codec.h"
#include "app/cache_path_setting.h"
#include "app/settings_store.h"
#include "platform/profile_file.h"
#include "support/config_cipher.h"

namespace zelq {

std::u16string ComposeEngineStartText(std::u16string_view auth_server, std::u16string_view allinfo,
                                      std::u16string_view client_key, std::u16string_view cache_path) {
  std::u16string key(client_key);
  // A 30-character key gets two zeros; the length is counted in UTF-16 units.
  if (key.size() < kEngineClientKeyChars) key.append(kEngineClientKeyChars - key.size(), u'0');
  std::u16string text = u"address_server_ip=";
  text += auth_server;
  // No separator is added, so a non-empty allinfo has to bring its own leading "&".
  text += allinfo;
  text += u"&key=";
  text += key;
  text += u"&appid=";
  text += kEngineAppId;
  // Stays last, because a folder name may itself hold "&" or "=".
  text += u"&cache_path=";
  text += cache_path;
  return text;
}

std::u16string BuildEngineStartText(const std::filesystem::path& program_folder,
                                    const std::filesystem::path& data_folder,
                                    std::u16string_view client_key) {
  const auto config = program_folder / kEngineConfigFile;
  const auto& codec = AnsiProfileCodec::Shared();
  auto read = [&](std::u16string_view key) {
    return CutToUnits(ReadProfileString(config, kEngineConfigSection, key, u"", codec),
                      SettingsStore::kMaxValueUnits);
  };
  // The length cut in read applies to the enciphered text, before deciphering.
  const std::u16string auth_server = ConfigCipher::Shared().Decipher(read(u"auth_server_ip"));
  return ComposeEngineStartText(auth_server, read(u"allinfo"), client_key,
                                CachePathSetting::Read(data_folder));
}

}  // namespace zelq

// The streaming engine's start text, built once per run:
//   "address_server_ip=" <auth server> <allinfo> "&key=" <client key padded with "0" to 32>
//   "&appid=PC-K5817364&cache_path=" <cache folder>
// The authorisation server comes enciphered from ppp.conf [section1] auth_server_ip, the further
// engine parameters as they stand from [section1] allinfo (already "&name=value" pairs), the cache
// folder from setting.ini [path] cache in the data folder. Each value is cut to 1023 UTF-16 units;
// a missing file or key contributes nothing. Qt-free; any thread; never fails.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zelq {

inline constexpr char16_t kEngineAppId[] = u"PC-K5817364";
inline constexpr char kEngineConfigFile[] = "ppp.conf";
inline constexpr char16_t kEngineConfigSection[] = u"section1";
inline constexpr std::size_t kEngineClientKeyChars = 32;

// Joins the parts; a client key shorter than 32 characters is padded on the right with "0",
// a longer one is used unchanged.
std::u16string ComposeEngineStartText(std::u16string_view auth_server, std::u16string_view allinfo,
                                      std::u16string_view client_key, std::u16string_view cache_path);

// Reads program_folder/ppp.conf and data_folder/setting.ini and composes the text.
// `client_key` is the ClientFingerprint text (or empty).
std::u16string BuildEngineStartText(const std::filesystem::path& program_folder,
                                    const std::filesystem::path& data_folder,
                                    std::u16string_view client_key);

}  // namespace zelq

// SettingsStore: the values of section [ZELQ] of config.ini in the program folder.
//
// Most values are stored enciphered with ConfigCipher: Write always enciphers, Read deciphers on
// request (two values, "HomePage" and "FeedbackMail", are stored plain and read without it).
// Every read asks whether the file changed (ProfileFileCache: one stat) and parses it only
// then, so a value written by one thread, or by anyone who replaced the file, is seen by the
// next read on any thread, while a read of an unchanged file costs no parsing. A file larger
// than kMaxFileBytes reads as a missing one: its one parse at the cap stays within a GUI frame
// budget (about 45 ms for 2 MiB of short sections), and a deployment's file is a few hundred
// bytes. A lock serialises each file access; deciphering runs after it is released,
// enciphering while it is held. The file is replaced atomically on each write (temporary file +
// rename), so a crash never leaves a half-written config.ini.
//
// A store may have a user file over it (config.ini in the data folder): an installed program
// folder is usually not the user's to write. A write that the program folder's file cannot take
// goes to the user file, and a key the user file holds is read from there; a write the program
// folder's file did take is copied to the user file when that holds the key, so neither file
// keeps a stale value that reads would find.
//
// Thread-safety: all members may be called from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/profile_file.h"

namespace zelq {

class ConfigCipher;

// Keys of config.ini.
namespace settings_key {
inline constexpr char16_t kServerUrl[] = u"ServerUrl";          // enciphered
inline constexpr char16_t kBiServer[] = u"BIServer";            // enciphered
inline constexpr char16_t kHomePage[] = u"HomePage";            // plain
inline constexpr char16_t kFeedbackMail[] = u"FeedbackMail";    // plain
inline constexpr char16_t kWebTvAdRight[] = u"WEB_TV_AD_RIGHT"; // enciphered
inline constexpr char16_t kWebTvAdApp[] = u"WEB_TV_AD_APP";     // enciphered
inline constexpr char16_t kWebTvAdPop[] = u"WEB_TV_AD_POP";     // enciphered
}  // namespace settings_key

class SettingsStore {
 public:
  static constexpr char16_t kSection[] = u"ZELQ";
  static constexpr char kFileName[] = "config.ini";
  // Values are read into a buffer of 1024 UTF-16 units with its terminator: longer values are
  // cut to their first 1023 units.
  static constexpr std::size_t kMaxValueUnits = 1023;
  static constexpr std::size_t kMaxFileBytes = 2u << 20;

  // The process-wide store for ProgramFolder()/config.ini with DataFolder()/config.ini over it,
  // created on first use and never destroyed. The folders are taken once, at creation.
  static SettingsStore& Shared();

  // A store for `file` (and `user_file` over it, when not empty) using `cipher` (which must
  // outlive the store). Tests make their own.
  explicit SettingsStore(std::filesystem::path file, std::filesystem::path user_file = {});
  SettingsStore(std::filesystem::path file, const ConfigCipher& cipher, std::filesystem::path user_file = {});
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The value of `key` (at most kMaxValueUnits units), deciphered when `decipher` is set. A
  // missing file or key gives ""; a value that does not decipher gives what ConfigCipher gives
  // for it (""). Never fails.
  std::u16string Read(std::u16string_view key, bool decipher) const;

  // Enciphers `plain_value` and stores it under `key`. Returns 1 when written; 0 when the
  // enciphered form is empty (an empty value, or one longer than the cipher takes), in which
  // case the files are untouched, and 0 when neither file could be written.
  int Write(std::u16string_view key, std::u16string_view plain_value);

  const std::filesystem::path& FilePath() const { return m_file; }
  const std::filesystem::path& UserFilePath() const { return m_user_file; }

 private:
  // The raw value of `key` in the user file, if that holds it. Called with m_mutex held.
  std::optional<std::u16string> ReadUserFile(std::u16string_view key) const;

  const std::filesystem::path m_file;
  const std::filesystem::path m_user_file;
  const ConfigCipher& m_cipher;
  mutable std::mutex m_mutex;
  mutable ProfileFileCache m_file_cache;       // under m_mutex
  mutable ProfileFileCache m_user_file_cache;  // under m_mutex
};

// `text` cut to at most `max_units` UTF-16 units, without leaving half a surrogate pair at the
// end.
std::u16string CutToUnits(std::u16string text, std::size_t max_units);

}  // namespace zelq

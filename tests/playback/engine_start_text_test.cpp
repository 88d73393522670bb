/*
 * Checks the parameter string handed to the engine at start. BuildEngineStartText gathers the
 * server and the allinfo text from the config file in the program folder and the cache path from
 * the data folder; ComposeEngineStartText covers the joining alone. The tests write those sources
 * into temporary folders first, then compare the entire string, so the order of the fields matters
 * as well.
 */
#include "playback/engine_start_text.h"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>

#include "app/ansi_profile_codec.h"
#include "app/cache_path_setting.h"
#include "common/temp_folder.h"
#include "platform/profile_file.h"
#include "support/config_cipher.h"

namespace zelq {
namespace {

// An unset optional means the setting is never written, which differs from writing an empty one.
struct StartTextCase {
  std::string title;
  std::optional<std::u16string> auth_server;  // enciphered into ppp.conf when set
  std::optional<std::u16string> allinfo;
  std::u16string client_key;
  std::optional<std::u16string> cache;
  std::u16string expected;
};
std::ostream& operator<<(std::ostream& out, const StartTextCase& c) { return out << c.title; }

class EngineStartTextTest : public ::testing::TestWithParam<StartTextCase> {};

TEST_P(EngineStartTextTest, Builds) {
  // New folders for each case, so a setting left out is really absent and not left over from
  // another case.
  testing::TempFolder program;
  testing::TempFolder data;
  const auto& c = GetParam();
  const auto conf = program.Path() / kEngineConfigFile;
  const auto& codec = AnsiProfileCodec::Shared();
  if (c.auth_server) {
    // Only the server address is stored enciphered; allinfo is written as plain text.
    ASSERT_TRUE(WriteProfileString(conf, kEngineConfigSection, u"auth_server_ip",
                                   ConfigCipher::Shared().Encipher(*c.auth_server), codec));
  }
  if (c.allinfo) {
    ASSERT_TRUE(WriteProfileString(conf, kEngineConfigSection, u"allinfo", *c.allinfo, codec));
  }
  if (c.cache) {
    ASSERT_TRUE(CachePathSetting::WriteValue(data.Path(), *c.cache));
  }
  EXPECT_EQ(BuildEngineStartText(program.Path(), data.Path(), c.client_key), c.expected);
}

const std::u16string kMac = u"00-1B-21-3C-4D-5E";

// The allinfo text follows the server with no separator, so it has to bring its own leading
// ampersand; the case with 1500 x characters shows them directly after the server, cut to 1023. A
// key longer than 32 characters is passed on whole.
INSTANTIATE_TEST_SUITE_P(
    Sources, EngineStartTextTest,
    ::testing::Values(
        StartTextCase{"Full", u"10.0.0.5:8080", u"&tracker=t1&max_peers=30", kMac, u"/home/v/.local/share/ZELQ",
                      u"address_server_ip=10.0.0.5:8080&tracker=t1&max_peers=30&key=00-1B-21-3C-4D-5E000000000000000"
                      u"&appid=PC-K5817364&cache_path=/home/v/.local/share/ZELQ"},
        StartTextCase{"AllinfoMissing", u"auth.example", std::nullopt, kMac, u"/c",
                      u"address_server_ip=auth.example&key=00-1B-21-3C-4D-5E000000000000000"
                      u"&appid=PC-K5817364&cache_path=/c"},
        StartTextCase{"NothingConfigured", std::nullopt, std::nullopt, u"", std::nullopt,
                      u"address_server_ip=&key=00000000000000000000000000000000&appid=PC-K5817364&cache_path="},
        StartTextCase{"LongKeyUnchanged", u"a", u"", std::u16string(40, u'F'), u"/c",
                      u"address_server_ip=a&key=" + std::u16string(40, u'F') + u"&appid=PC-K5817364&cache_path=/c"},
        StartTextCase{"ValuesCutTo1023Units", u"a", std::u16string(1500, u'x'), kMac, u"/c",
                      u"address_server_ip=a" + std::u16string(1023, u'x') +
                          u"&key=00-1B-21-3C-4D-5E000000000000000&appid=PC-K5817364&cache_path=/c"}),
    [](const auto& info) { return info.param.title; });

TEST(EngineStartText, PlainAuthServerValueDoesNotDecipher) {
  testing::TempFolder program;
  testing::TempFolder data;
  ASSERT_TRUE(WriteProfileString(program.Path() / kEngineConfigFile, kEngineConfigSection, u"auth_server_ip",
                                 u"10.0.0.5", AnsiProfileCodec::Shared()));
  // A value that does not decipher leaves the server empty; the raw text is not used in its place.
  EXPECT_EQ(BuildEngineStartText(program.Path(), data.Path(), kMac),
            u"address_server_ip=&key=00-1B-21-3C-4D-5E000000000000000&appid=PC-K5817364&cache_path=");
}

TEST(EngineStartText, KeyIsPaddedTo32) {
  std::u16string text = ComposeEngineStartText(u"", u"", kMac, u"");
  // Skips the five characters of "&key=" to land on the first character of the key.
  auto key_at = text.find(u"&key=") + 5;
  // The address has 17 characters, so 15 zeros on the right bring it to 32.
  EXPECT_EQ(text.substr(key_at, text.find(u"&appid=") - key_at), kMac + std::u16string(15, u'0'));
}

}  // namespace
}  // namespace zelq

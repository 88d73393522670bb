// The program composes the engine start text and the player control takes it apart: the two
// sides must agree on every field, whatever the settings hold.
#include "playback/engine_start_text.h"
#include "player/engine_start_params.h"

#include <gtest/gtest.h>

#include <ostream>

namespace zelq {
namespace {

// Inputs are UTF-16 as the composing side takes them; the key has an expected value of its own
// because it does not come back as it went in.
struct RoundTripCase {
  // Used unchanged as the test's name, so only letters, digits and underscores, and no duplicates.
  const char* name;
  std::u16string auth_server;
  std::u16string allinfo;
  std::u16string client_key;
  std::u16string cache_path;
  // The client key filled up with zeros on the right to 32 characters: 12 characters get 20 zeros,
  // an empty key becomes 32 zeros.
  QString expected_key;
  // Counts accepted options only: network-timeout=5 with unknown=1 gives 1.
  int expected_options;
};
std::ostream& operator<<(std::ostream& out, const RoundTripCase& c) { return out << c.name; }

class EngineStartRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Compares the parsed fields with the inputs, never with the text between, so a format change made
// on both sides alike still passes.
TEST_P(EngineStartRoundTrip, PlayerReadsWhatTheProgramWrites) {
  const auto& c = GetParam();
  const std::u16string text = ComposeEngineStartText(c.auth_server, c.allinfo, c.client_key, c.cache_path);
  const EngineStartParams params = ParseEngineStartText(QString::fromStdU16String(text));
  EXPECT_EQ(params.auth_server, QString::fromStdU16String(c.auth_server));
  EXPECT_EQ(params.key, c.expected_key);
  // No length is passed, so kEngineAppId has to end with a zero.
  EXPECT_EQ(params.app_id, QString::fromUtf16(kEngineAppId));
  EXPECT_EQ(params.cache_path, QString::fromStdU16String(c.cache_path));
  EXPECT_EQ(static_cast<int>(params.engine_options.size()), c.expected_options);
}

// The forged row expects the client key and the program's app id to win over those in allinfo,
// with neither counted as an option.
INSTANTIATE_TEST_SUITE_P(
    Settings, EngineStartRoundTrip,
    ::testing::Values(
        RoundTripCase{"plain", u"10.1.2.3:8080", u"", u"001122334455", u"/home/v/.cache/zelq",
                      "00112233445500000000000000000000", 0},
        RoundTripCase{"allinfo_options", u"auth.example", u"&network-timeout=5&unknown=1",
                      u"AABBCCDDEEFF", u"/tmp/c", "AABBCCDDEEFF00000000000000000000", 1},
        RoundTripCase{"allinfo_tries_to_replace_the_key", u"a", u"&key=forged&appid=forged",
                      u"0123456789abcdefg", u"/c", "0123456789abcdefg000000000000000", 0},
        RoundTripCase{"cache_folder_with_separators", u"a", u"", u"", u"/媒体/a&b=c",
                      "00000000000000000000000000000000", 0},
        RoundTripCase{"no_cache_folder", u"a", u"", u"K", u"", "K0000000000000000000000000000000", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelq

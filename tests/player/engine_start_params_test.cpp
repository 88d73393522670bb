/*
 * Checks how an engine start text is split into fields, which engine options are let through and
 * how a header value is cleaned. Two tables drive most of it: each row reaches its TEST_P body
 * through GetParam, goes through one call of the parser or the option check, and is compared with
 * the expectations in the same row. The tests share no changing state, so they can run in any
 * order, and a new case is normally just a new row.
 */
#include "player/engine_start_params.h"

#include <gtest/gtest.h>

#include <ostream>

namespace zelq {
namespace {

// The rows fill this by position and five neighbouring fields are QStrings, so swapping two of
// those would still compile and silently compare the wrong values.
struct StartTextCase {
  const char* label;
  QString text;
  QString auth_server;
  QString key;
  QString app_id;
  QString cache_path;
  // Compared as a whole vector, so order counts: the pairs stand as they come in the text.
  std::vector<std::pair<QString, QString>> options;
  // Names only, in text order: a refused network-timeout=abc is listed as network-timeout, without
  // its value.
  std::vector<QString> ignored;
};
// GoogleTest prints a failing row through this; without it the message would show raw bytes.
std::ostream& operator<<(std::ostream& out, const StartTextCase& c) { return out << c.label; }

class EngineStartTextTest : public ::testing::TestWithParam<StartTextCase> {};

TEST_P(EngineStartTextTest, TakesTheTextApart) {
  const StartTextCase& c = GetParam();
  const EngineStartParams params = ParseEngineStartText(c.text);
  // QString's == treats null and empty alike, so a QString() in a row matches either result.
  EXPECT_EQ(params.auth_server, c.auth_server);
  EXPECT_EQ(params.key, c.key);
  EXPECT_EQ(params.app_id, c.app_id);
  EXPECT_EQ(params.cache_path, c.cache_path);
  EXPECT_EQ(params.engine_options, c.options);
  EXPECT_EQ(params.ignored, c.ignored);
}

// Seventeen characters filled up with zeros to 32.
const QString kKey = QStringLiteral("00-1A-2B-3C-4D-5E000000000000000");

// Two rules hang on position. The cache path runs to the end of the text, so /tmp/a&b=c/d stays
// whole, and a repeated key or appid takes its later value: key=evil followed by key=good gives
// good. A refused option does not stop the parsing, as cache-secs=5 is still taken after four of
// them.
INSTANTIATE_TEST_SUITE_P(
    Texts, EngineStartTextTest,
    ::testing::Values(
        StartTextCase{"full",
                      QStringLiteral("address_server_ip=10.1.2.3:8080&network-timeout=7&hwdec=no&key=") + kKey +
                          QStringLiteral("&appid=PC-K5817364&cache_path=/var/cache/zelq"),
                      QStringLiteral("10.1.2.3:8080"), kKey, QStringLiteral("PC-K5817364"),
                      QStringLiteral("/var/cache/zelq"),
                      {{QStringLiteral("network-timeout"), QStringLiteral("7")},
                       {QStringLiteral("hwdec"), QStringLiteral("no")}},
                      {}},
        StartTextCase{"no allinfo, empty address and cache",
                      QStringLiteral("address_server_ip=&key=") + kKey + QStringLiteral("&appid=PC-K5817364&cache_path="),
                      QString(), kKey, QStringLiteral("PC-K5817364"), QString(), {}, {}},
        StartTextCase{"cache folder keeps ampersands and equals signs",
                      QStringLiteral("address_server_ip=a&key=k&appid=x&cache_path=/tmp/a&b=c/d"),
                      QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("x"),
                      QStringLiteral("/tmp/a&b=c/d"), {}, {}},
        StartTextCase{"the program's key and app id win over allinfo's",
                      QStringLiteral("address_server_ip=a&key=evil&appid=evil&key=good&appid=PC-K5817364&cache_path=c"),
                      QStringLiteral("a"), QStringLiteral("good"), QStringLiteral("PC-K5817364"), QStringLiteral("c"),
                      {}, {}},
        StartTextCase{"unknown and unsafe engine options are ignored",
                      QStringLiteral("address_server_ip=a&script=/tmp/x.lua&vo=gpu&network-timeout=abc"
                                     "&demuxer-max-bytes=999999999999&cache-secs=5&key=k&appid=i&cache_path=c"),
                      QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("i"), QStringLiteral("c"),
                      {{QStringLiteral("cache-secs"), QStringLiteral("5")}},
                      {QStringLiteral("script"), QStringLiteral("vo"), QStringLiteral("network-timeout"),
                       QStringLiteral("demuxer-max-bytes")}},
        StartTextCase{"empty text", QString(), QString(), QString(), QString(), QString(), {}, {}}),
    [](const auto& info) {
      // GoogleTest wants unique names of letters, digits and underscores, so labels that differ
      // only in punctuation would collide here.
      std::string name = info.param.label;
      for (char& c : name) {
        // isalnum is undefined for negative values, which a plain char may hold.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

struct OptionCase {
  const char* name;
  const char* value;
  bool accepted;
};
std::ostream& operator<<(std::ostream& out, const OptionCase& c) {
  // PrintToString quotes and escapes the value, so the line break in the user-agent row stays
  // visible on one line.
  return out << c.name << "=" << ::testing::PrintToString(std::string(c.value));
}

class EngineOptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(EngineOptionTest, ChecksNameAndValue) {
  const OptionCase& c = GetParam();
  EXPECT_EQ(IsAcceptedEngineOption(QString::fromLatin1(c.name), QString::fromUtf8(c.value)), c.accepted)
      << c.name << "=" << c.value;
}

// The rows lie on both sides of a limit without fixing it: for network-timeout 10 passes and 601
// fails. No name generator is given, so the tests are numbered by position.
INSTANTIATE_TEST_SUITE_P(
    Options, EngineOptionTest,
    ::testing::Values(OptionCase{"network-timeout", "10", true}, OptionCase{"network-timeout", "601", false},
                      OptionCase{"network-timeout", "-1", false}, OptionCase{"cache-secs", "2.5", true},
                      OptionCase{"demuxer-max-bytes", "16MiB", true}, OptionCase{"demuxer-max-bytes", "2048MiB", false},
                      OptionCase{"demuxer-max-bytes", "1GiB", false}, OptionCase{"demuxer-lavf-probesize", "31", false},
                      OptionCase{"user-agent", "ZELQ/3.0.6", true}, OptionCase{"user-agent", "a\r\nX: y", false},
                      OptionCase{"hwdec", "auto-safe", true}, OptionCase{"hwdec", "vaapi-copy", false},
                      OptionCase{"script", "/tmp/x.lua", false}, OptionCase{"include", "/etc/passwd", false},
                      OptionCase{"vo", "gpu", false}));

TEST(SanitizedHeaderValue, DropsControlCharactersSoNoHeaderCanBeAdded) {
  // Only the line break goes; the text after it stays and joins the same value.
  EXPECT_EQ(SanitizedHeaderValue(QStringLiteral("abc\r\nX-Evil: 1")), QStringLiteral("abcX-Evil: 1"));
  EXPECT_EQ(SanitizedHeaderValue(QStringLiteral(" 00-1A-2B \t")), QStringLiteral("00-1A-2B"));
  EXPECT_EQ(SanitizedHeaderValue(QString()), QString());
}

}  // namespace
}  // namespace zelq

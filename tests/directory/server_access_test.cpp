/*
 * Checks how a directory finds a usable server: splitting the stored list, choosing an entry by
 * index, resolving and pinging its host, and building and reading the handshake. The index is
 * shared by the whole process rather than held by a directory, so tests that depend on it set it
 * before creating one. Creating a ChannelDirectory already runs Load, which is why fakes for the
 * pinger and the resolver must be in place beforehand. Two tests destroy a directory while a
 * background reload is stuck, and bound the time that takes.
 */
#include "directory/server_access.h"

#include <gtest/gtest.h>

#include <ostream>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/settings_store.h"
#include "common/recording_message_target.h"
#include "common/refusing_port.h"
#include "support/text_converter.h"

#include "directory/ack_rule.h"
#include "directory/channel_directory.h"
#include "directory/directory_http.h"

namespace zelq {
namespace {

// The name becomes part of the generated test's name through the lambda at the end of the table,
// so it has to be unique there and made of letters, digits and underscores.
struct ListCase {
  const char* name;
  std::u16string value;
  std::vector<std::u16string> expected;
};
std::ostream& operator<<(std::ostream& out, const ListCase& c) { return out << c.name; }

class ServerListText : public ::testing::TestWithParam<ListCase> {};

TEST_P(ServerListText, Splits) { EXPECT_EQ(ParseServerList(GetParam().value), GetParam().expected); }

// An entry counts only when a separator follows it, so text after the last separator is lost and a
// list with no separator is empty. An empty entry ends the reading, even if good ones follow. At
// most three entries are kept.
INSTANTIATE_TEST_SUITE_P(
    Values, ServerListText,
    ::testing::Values(
        ListCase{"four_give_three", u"http://a/<EOF>http://b/<EOF>http://c/<EOF>http://d/<EOF>",
                 {u"http://a/", u"http://b/", u"http://c/"}},
        ListCase{"last_without_separator", u"http://a/<EOF>http://b/", {u"http://a/"}},
        ListCase{"single_without_separator", u"http://a/", {}},
        ListCase{"starts_with_separator", u"<EOF>http://a/<EOF>", {}},
        ListCase{"empty", u"", {}},
        ListCase{"empty_entry_stops", u"http://a/<EOF><EOF>http://b/<EOF>", {u"http://a/"}},
        ListCase{"two", u"http://a:81/x/<EOF>http://b/<EOF>", {u"http://a:81/x/", u"http://b/"}},
        ListCase{"separator_is_case_sensitive", u"http://a/<eof>", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerListSetting, ReadsTheDecipheredValue) {
  // The process id in the name keeps test runs going on at the same time from sharing a file.
  const auto file = std::filesystem::temp_directory_path() / ("zelq-serverlist-" + std::to_string(getpid()) + ".ini");
  {
    SettingsStore store(file);
    ASSERT_EQ(store.Write(settings_key::kServerUrl, u"http://a:8080/<EOF>http://b/<EOF>"), 1);
    EXPECT_EQ(ParseServerList(store), (std::vector<std::u16string>{u"http://a:8080/", u"http://b/"}));
  }
  // The first store has gone out of scope by now, and removing its file lets the second one show
  // that a missing file reads as an empty list.
  std::filesystem::remove(file);
  SettingsStore missing(file);
  EXPECT_TRUE(ParseServerList(missing).empty());
}

// Being forbidden to send is kept apart from silence because CheckServer treats them differently:
// silence fails the server, while a missing permission lets it pass.
enum class EchoAnswer { kAnswers, kSilent, kNotPermitted };

// A pinger that answers, stays silent or may send nothing, as told; counting calls.
class FakePinger : public IcmpEchoSender {
 public:
  explicit FakePinger(bool answers) : m_echo(answers ? EchoAnswer::kAnswers : EchoAnswer::kSilent) {}
  // A scoped enum does not convert to bool, so this constructor and the bool one cannot be
  // confused.
  explicit FakePinger(EchoAnswer echo) : m_echo(echo) {}
  IcmpEchoResult Echo(const std::string& ipv4, std::string_view payload, int timeout_ms) override {
    ++calls;
    last_address = ipv4;
    last_payload = std::string(payload);
    last_timeout_ms = timeout_ms;
    IcmpEchoResult r;
    r.replied = m_echo == EchoAnswer::kAnswers;
    if (m_echo == EchoAnswer::kSilent) r.error = "timeout";
    if (m_echo == EchoAnswer::kNotPermitted) {
      r.error = "Operation not permitted";
      r.not_permitted = true;
    }
    return r;
  }
  // These fields have no lock. The tests read them after the constructor, Load or CheckServer has
  // returned.
  int calls = 0;
  std::string last_address, last_payload;
  int last_timeout_ms = 0;

 private:
  EchoAnswer m_echo;
};

// Services with `pinger`, and a failed echo's pause kept short: these tests count checks, not time.
ChannelDirectory::Services QuickServices(std::shared_ptr<IcmpEchoSender> pinger) {
  ChannelDirectory::Services services;
  services.pinger = std::move(pinger);
  services.failed_echo_pause_ms = 10;
  return services;
}

// A directory whose creation Load fails at once (no server list), for driving the functions.
std::unique_ptr<ChannelDirectory> EmptyDirectory(std::vector<std::u16string> list, std::shared_ptr<IcmpEchoSender> pinger) {
  // Must come before the creation, whose Load would otherwise start from the index an earlier test
  // left behind.
  SetServerIndex(0);
  ChannelDirectory::Services services = QuickServices(std::move(pinger));
  // Creation runs Load; with an unreachable list it must fail fast, so give it none and
  // hand the list to a second directory instead.
  return std::make_unique<ChannelDirectory>(u"1", nullptr, 1725, std::move(list), std::move(services));
}

TEST(ServerIndex, SelectFoldsBackPastTheEnd) {
  auto directory = EmptyDirectory({}, std::make_shared<FakePinger>(true));
  EXPECT_FALSE(SelectServer(*directory));  // empty list
  // With no entries there is nothing to fold back to, so an index of 5 has to survive the failed
  // selection.
  SetServerIndex(5);
  EXPECT_FALSE(SelectServer(*directory));
  EXPECT_EQ(ServerIndex(), 5u);  // unchanged when the list is empty
}

TEST(ServerIndex, RotationOverThreeEntries) {
  auto pinger = std::make_shared<FakePinger>(false);
  SetServerIndex(0);
  const ChannelDirectory::Services services = QuickServices(pinger);
  // Every server check fails (the pinger never answers): each Load moves to the next entry.
  ChannelDirectory directory(u"1", nullptr, 1725, {u"http://127.0.0.1:9/a/", u"http://127.0.0.1:9/b/", u"http://127.0.0.1:9/c/"},
                             services);
  EXPECT_EQ(directory.CurrentServerUrl(), u"http://127.0.0.1:9/a/");
  EXPECT_EQ(ServerIndex(), 1u);
  EXPECT_FALSE(directory.Load());
  EXPECT_EQ(directory.CurrentServerUrl(), u"http://127.0.0.1:9/b/");
  SetServerIndex(5);
  EXPECT_TRUE(SelectServer(directory));
  EXPECT_EQ(directory.CurrentServerUrl(), u"http://127.0.0.1:9/a/");
  EXPECT_EQ(ServerIndex(), 0u);
  EXPECT_EQ(pinger->last_payload, "abcdef");
  EXPECT_EQ(pinger->last_timeout_ms, 1000);
  // The pinger is handed the bare IPv4 address, without scheme, port or path.
  EXPECT_EQ(pinger->last_address, "127.0.0.1");
  EXPECT_EQ(directory.ServerAddress(), u"127.0.0.1");
  EXPECT_FALSE(directory.Loaded());
}

// A name resolution that does not answer until released: the reload's server check waits on it
// when the directory is destroyed, and the destruction must not wait with it.
TEST(ServerCheckStop, DestructionAbandonsAHangingNameResolution) {
  // Shared between the test and the resolver. The lambda holds its own shared_ptr, so the mutex
  // and flags stay alive even if an abandoned resolver thread is still using them after the test
  // has returned.
  struct Hang {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool released = false;
    int entered = 0;
  };
  auto hang = std::make_shared<Hang>();
  testing::RefusingPort refusing;
  SetServerIndex(0);
  ChannelDirectory::Services services;
  services.pinger = std::make_shared<FakePinger>(true);
  services.resolve_ipv4 = [hang](const std::string&) -> std::string {
    std::unique_lock lock(hang->mutex);
    // Unarmed, the resolver answers at once, so the check made during creation gets through; only
    // the later reload hangs.
    if (!hang->armed) return "127.0.0.1";
    ++hang->entered;
    hang->changed.notify_all();
    // Waiting releases the mutex, which lets the test see `entered` and later set `released`. The
    // 20 s limit lets the thread end even if the release never comes.
    hang->changed.wait_for(lock, std::chrono::seconds(20), [&] { return hang->released; });
    return "127.0.0.1";
  };
  auto window = std::make_shared<testing::RecordingMessageTarget>();
  // The host has to be a name here, so that its address comes from the resolver above.
  const std::u16string url = u"http://hang.zelq.test:" + Utf8ToUtf16(std::to_string(refusing.Port())) + u"/";
  auto directory = std::make_unique<ChannelDirectory>(u"1", window, 1725, std::vector{url}, services);
  EXPECT_FALSE(directory->Loaded());  // the port refuses
  {
    std::lock_guard lock(hang->mutex);
    hang->armed = true;
  }
  ASSERT_TRUE(directory->Reload());
  {
    std::unique_lock lock(hang->mutex);
    // Waits until the reload is really inside the resolver; destroying the directory earlier might
    // never meet the hang.
    ASSERT_TRUE(hang->changed.wait_for(lock, std::chrono::seconds(20), [&] { return hang->entered > 0; }));
  }
  const auto start = std::chrono::steady_clock::now();
  directory.reset();
  const auto took = std::chrono::steady_clock::now() - start;
  {
    // Released only after the time has been taken, so the release cannot be what let the
    // destructor return.
    std::lock_guard lock(hang->mutex);
    hang->released = true;
  }
  hang->changed.notify_all();
  // The resolver holds the name for 20 s; only a stop that abandons it returns this soon.
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_TRUE(window->Messages().empty());
}

// The pause after a failed echo ends with the directory: a reload waiting in it does not hold
// up the destruction.
TEST(ServerCheckStop, DestructionEndsTheFailedEchoPause) {
  // Answers until told to fall silent; then counts the echoes that got no reply.
  class FallingSilentPinger : public IcmpEchoSender {
   public:
    IcmpEchoResult Echo(const std::string&, std::string_view, int) override {
      std::lock_guard lock(mutex);
      IcmpEchoResult r;
      r.replied = !silent;
      if (silent) ++unanswered;
      changed.notify_all();
      return r;
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool silent = false;
    int unanswered = 0;
  };
  auto pinger = std::make_shared<FallingSilentPinger>();
  testing::RefusingPort refusing;
  SetServerIndex(0);
  ChannelDirectory::Services services = QuickServices(pinger);
  // Far beyond the bound below: only a stop that ends the pause returns in time.
  services.failed_echo_pause_ms = 60000;
  const std::u16string url = u"http://127.0.0.1:" + Utf8ToUtf16(std::to_string(refusing.Port())) + u"/";
  auto directory = std::make_unique<ChannelDirectory>(u"1", nullptr, 1725, std::vector{url}, services);
  EXPECT_FALSE(directory->Loaded());  // the echo answered, the port refuses
  {
    std::lock_guard lock(pinger->mutex);
    pinger->silent = true;
  }
  ASSERT_TRUE(directory->Reload());
  {
    std::unique_lock lock(pinger->mutex);
    // The count rises just before Echo returns, so from here on the reload is in its pause or
    // about to enter it. The 60 s pause is far longer than the 5 s allowed for destruction.
    ASSERT_TRUE(pinger->changed.wait_for(lock, std::chrono::seconds(20), [&] { return pinger->unanswered > 0; }));
  }
  const auto start = std::chrono::steady_clock::now();
  directory.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// `pings` is the number of echoes expected: 0 shows that a URL was turned down before anything was
// sent, 1 that there was no second try.
struct CheckCase {
  const char* name;
  std::u16string url;
  EchoAnswer echo;
  bool ok;
  std::u16string address;
  int pings;
};
std::ostream& operator<<(std::ostream& out, const CheckCase& c) { return out << c.name; }

class ServerCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ServerCheck, ResolvesAndPings) {
  const auto& c = GetParam();
  auto pinger = std::make_shared<FakePinger>(c.echo);
  // An empty list means creation sends no echo, so the pinger counts only those of the CheckServer
  // call below.
  auto directory = EmptyDirectory({}, pinger);
  directory->SetCurrentServerUrl(c.url);
  EXPECT_EQ(CheckServer(*directory), c.ok);
  EXPECT_EQ(directory->ServerAddress(), c.address);
  EXPECT_EQ(pinger->calls, c.pings);
}

// The resolved address is stored even when the check fails, as the silent and broadcast rows show.
// The broadcast address is refused without an echo, and that holds even where a missing permission
// would let another address pass. A URL that yields no host leaves the address empty.
INSTANTIATE_TEST_SUITE_P(
    Urls, ServerCheck,
    ::testing::Values(CheckCase{"answers", u"http://127.0.0.1:8080/x/", EchoAnswer::kAnswers, true, u"127.0.0.1", 1},
                      CheckCase{"silent", u"http://127.0.0.3/", EchoAnswer::kSilent, false, u"127.0.0.3", 1},
                      // The system forbids this user echoes: the handshake is left to tell.
                      CheckCase{"not_permitted", u"http://127.0.0.3/", EchoAnswer::kNotPermitted, true, u"127.0.0.3", 1},
                      CheckCase{"not_permitted_broadcast", u"http://255.255.255.255/", EchoAnswer::kNotPermitted, false,
                                u"255.255.255.255", 0},
                      CheckCase{"broadcast", u"http://255.255.255.255/", EchoAnswer::kAnswers, false, u"255.255.255.255", 0},
                      CheckCase{"empty", u"", EchoAnswer::kAnswers, false, u"", 0},
                      CheckCase{"no_host", u"not a url", EchoAnswer::kAnswers, false, u"", 0},
                      CheckCase{"localhost", u"http://localhost:1/", EchoAnswer::kAnswers, true, u"127.0.0.1", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// `markers` tells whether both the start and the end marker of the id were found, in whatever
// order; `session` is the text taken from between them.
struct ReplyCase {
  const char* name;
  std::u16string body;
  bool markers;
  std::u16string session;
  bool result_ok;
};
std::ostream& operator<<(std::ostream& out, const ReplyCase& c) { return out << c.name; }

class HandshakeReplyText : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(HandshakeReplyText, Reads) {
  const auto& c = GetParam();
  auto r = ReadHandshakeReply(c.body);
  EXPECT_EQ(r.markers, c.markers);
  EXPECT_EQ(r.session_id, c.session);
  EXPECT_EQ(r.result_ok, c.result_ok);
}

// The body is searched as plain text, so junk around the markers does no harm. Without both
// markers the result counts as not ok even if it is 1. An end before the start gives an empty id,
// and a repeated start marker is cut out of the id: "a<Uuid>b" becomes "ab".
INSTANTIATE_TEST_SUITE_P(
    Bodies, HandshakeReplyText,
    ::testing::Values(
        ReplyCase{"anywhere", u"junk<Uuid>abc-1</Uuid>more<Result>1</Result>", true, u"abc-1", true},
        ReplyCase{"result_first", u"<r><Result>1</Result><Uuid>s</Uuid></r>", true, u"s", true},
        ReplyCase{"other_result", u"<Uuid>abc</Uuid><Result>0</Result>", true, u"abc", false},
        ReplyCase{"no_start", u"abc</Uuid><Result>1</Result>", false, u"", false},
        ReplyCase{"no_end", u"<Uuid>abc<Result>1</Result>", false, u"", false},
        ReplyCase{"end_before_start", u"</Uuid>x<Uuid><Result>1</Result>", true, u"", true},
        ReplyCase{"repeated_start", u"<Uuid>a<Uuid>b</Uuid><Result>1</Result>", true, u"ab", true},
        ReplyCase{"case_sensitive", u"<uuid>a</uuid><Result>1</Result>", false, u"", false},
        ReplyCase{"error_page", u"<html><body><h1>404</h1></body></html>", false, u"", false},
        ReplyCase{"empty_id", u"<Uuid></Uuid><Result>1</Result>", true, u"", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HandshakeUrl, ParametersJoinedWithoutSeparators) {
  auto directory = EmptyDirectory({}, std::make_shared<FakePinger>(true));
  directory->SetCurrentServerUrl(u"http://s.example:8080/p/");
  const auto ack = MakeAck(42);
  // The path is appended directly to the server URL, so the list entry has to bring its own
  // trailing slash. The ack goes in exactly as MakeAck returned it, without percent-encoding.
  EXPECT_EQ(HandshakeUrl(*directory, ack), "http://s.example:8080/p/opszelq/auth.action?type=1&ack=" + ack);
  EXPECT_EQ(ack.size(), 28u);
}

// Letters, digits and "-", "_", ".", "~" pass through. Anything else is written as its UTF-8
// bytes, so the one Chinese character becomes three escapes, and an "&" inside an id cannot begin
// a new parameter.
TEST(QueryValue, PlainIdsStayAsTheyAreOthersCannotAddParameters) {
  EXPECT_EQ(QueryValue(u"3f2a9c-AB_x.y~"), "3f2a9c-AB_x.y~");
  EXPECT_EQ(QueryValue(u"a&type=2"), "a%26type%3D2");
  EXPECT_EQ(QueryValue(u"a b#c"), "a%20b%23c");
  EXPECT_EQ(QueryValue(u"频"), "%E9%A2%91");
}

struct DecimalCase {
  std::u16string text;
  std::int32_t value;
};
// A std::ostream has no text output for UTF-16 strings, so gtest's own printer turns the value
// into something readable.
std::ostream& operator<<(std::ostream& out, const DecimalCase& c) { return out << ::testing::PrintToString(c.text); }

class Decimal : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(Decimal, ReadsLikeTheFields) { EXPECT_EQ(ReadDecimal32(GetParam().text), GetParam().value); }

// Leading white space and one sign are accepted, then digits up to the first other character, so
// "12a" is 12. "- 5" is 0 because no digit directly follows the sign. Values out of range stop at
// the nearest 32-bit limit instead of wrapping. The lowest one is spelled -2147483647 - 1 because
// 2147483648 does not fit a 32-bit int before the minus is applied.
INSTANTIATE_TEST_SUITE_P(Texts, Decimal,
                         ::testing::Values(DecimalCase{u"12", 12}, DecimalCase{u"12a", 12}, DecimalCase{u"  -7", -7},
                                           DecimalCase{u"+3", 3}, DecimalCase{u"abc", 0}, DecimalCase{u"", 0},
                                           DecimalCase{u"\n\t 9", 9}, DecimalCase{u"- 5", 0},
                                           DecimalCase{u"99999999999", 2147483647},
                                           DecimalCase{u"-99999999999", -2147483647 - 1},
                                           DecimalCase{u"-2147483648", -2147483647 - 1}));

}  // namespace
}  // namespace zelq

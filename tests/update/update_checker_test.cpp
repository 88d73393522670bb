/*
 * Drives an UpdateChecker against a UDP socket on the loopback address that plays the update
 * server. The checker starts its work on construction: the test receives the request, sends a
 * reply, and reads what the recording window was given. Because a worker does the checking,
 * messages are read only after WaitDone() or WaitFor() has returned. A valid answer ends the
 * check, while a malformed one or silence leads to another request. Further tests cover replies
 * from a foreign port, stopping during either wait, and addresses that cannot be used.
 */
#include "update/update_checker.h"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>

#include "common/recording_message_target.h"
#include "common/udp_peer.h"
#include "platform/messages.h"

namespace zelq {
namespace {

using namespace std::chrono_literals;
using testing::UdpPeer;

// The length is explicit because the request ends in a zero byte that a plain C-string constructor
// would drop: 16 visible characters plus the zero make 17.
const std::string kRequest("^001|1#3.0.6|cn$\0", 17);

// Only the address and port are set, so the waits keep their defaults unless a test shortens or
// lengthens them.
UpdateCheckOptions OptionsFor(const UdpPeer& peer) {
  UpdateCheckOptions options;
  options.server_address = "127.0.0.1";
  options.port = peer.Port();
  return options;
}

struct AnswerCase {
  std::string title;
  std::string reply;
  std::optional<WindowMessage> expected;  // none: the check ends without a message
};
// Lets GoogleTest print the case by its title.
std::ostream& operator<<(std::ostream& out, const AnswerCase& c) { return out << c.title; }

class UpdateCheckerAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(UpdateCheckerAnswerTest, ReportsTheAnswer) {
  UdpPeer server;
  auto window = std::make_shared<testing::RecordingMessageTarget>();
  UpdateChecker checker(window, OptionsFor(server));
  ASSERT_EQ(server.Receive(), kRequest);
  server.Reply(GetParam().reply);
  ASSERT_TRUE(checker.WaitDone(10s));
  auto messages = window->Messages();
  // WaitDone() has already succeeded, so an empty list means the check ended without a message,
  // not that one is still to come.
  if (!GetParam().expected) {
    EXPECT_TRUE(messages.empty());
    return;
  }
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].id, kMsgUpdateNotice);
  EXPECT_EQ(messages[0].wparam, GetParam().expected->wparam);
  EXPECT_EQ(messages[0].lparam, GetParam().expected->lparam);
  EXPECT_EQ(messages[0].text, GetParam().expected->text);
}

// In the notice, each inner # becomes a line break and the trailing one is dropped. The forced
// case expects lparam 1 and an empty text, although its reply carries "Upgrade now".
INSTANTIATE_TEST_SUITE_P(
    Answers, UpdateCheckerAnswerTest,
    ::testing::Values(
        AnswerCase{"None", "^0$", std::nullopt},
        AnswerCase{"Notice", "^1|3.0.7|A newer version#is ready#|0$",
                   WindowMessage{kMsgUpdateNotice, 0, 0, u"A newer version\nis ready"}},
        AnswerCase{"Forced", "^1|3.0.7|Upgrade now|1$", WindowMessage{kMsgUpdateNotice, 0, 1, u""}}),
    [](const auto& info) { return info.param.title; });

// The first reply has two bars where three are needed, and the second lacks the caret. Each must
// bring the same request again after the shortened pause, until the third, valid reply is reported
// as forced.
TEST(UpdateChecker, MalformedReplyIsFollowedByANewRequest) {
  UdpPeer server;
  auto window = std::make_shared<testing::RecordingMessageTarget>();
  UpdateCheckOptions options = OptionsFor(server);
  options.retry_pause = 20ms;
  UpdateChecker checker(window, options);
  ASSERT_EQ(server.Receive(), kRequest);
  server.Reply("^1|only|two$");
  ASSERT_EQ(server.Receive(), kRequest);
  server.Reply("1|v|no caret|1$");
  ASSERT_EQ(server.Receive(), kRequest);
  server.Reply("^1|v|finally|1$");
  ASSERT_TRUE(window->WaitFor(1, 10s));
  EXPECT_EQ(window->Messages()[0].lparam, 1);
}

TEST(UpdateChecker, SilentServerGetsRepeatedRequests) {
  UdpPeer server;
  auto window = std::make_shared<testing::RecordingMessageTarget>();
  UpdateCheckOptions options = OptionsFor(server);
  options.reply_wait = 50ms;
  options.retry_pause = 20ms;
  UpdateChecker checker(window, options);
  // No reply is sent inside the loop, so the second and third requests can come only from the
  // reply wait running out.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(server.Receive(), kRequest) << "request " << i;
  server.Reply("^0$");
  EXPECT_TRUE(checker.WaitDone(10s));
  EXPECT_TRUE(window->Messages().empty());
}

TEST(UpdateChecker, ReplyFromAnotherPortIsNeverSeen) {
  UdpPeer server;
  UdpPeer stranger;
  auto window = std::make_shared<testing::RecordingMessageTarget>();
  UpdateChecker checker(window, OptionsFor(server));
  ASSERT_EQ(server.Receive(), kRequest);
  // LastClient() is the checker's address as seen by the server, so a request must be received
  // first. The stranger sends before the server and asks for a forced upgrade; accepting it would
  // give lparam 1 instead of 0.
  stranger.SendTo("^1|v|from a stranger|1$", server.LastClient());
  server.Reply("^1|v|from the server|0$");
  ASSERT_TRUE(checker.WaitDone(10s));
  auto messages = window->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].lparam, 0);
  EXPECT_EQ(messages[0].text, u"from the server");
}

TEST(UpdateChecker, StopEndsTheLongWaitAtOnce) {
  UdpPeer server;
  auto window = std::make_shared<testing::RecordingMessageTarget>();
  UpdateCheckOptions options = OptionsFor(server);
  // Far beyond the test's time-out: a stop that did not interrupt the wait fails the test.
  options.reply_wait = std::chrono::minutes(30);
  UpdateChecker checker(window, options);
  ASSERT_EQ(server.Receive(), kRequest);
  checker.Stop();
  // A zero wait means the worker must already have finished when Stop() returns.
  EXPECT_TRUE(checker.WaitDone(0ms));
}

TEST(UpdateChecker, StopEndsTheRetryPauseAtOnce) {
  UdpPeer server;
  auto window = std::make_shared<testing::RecordingMessageTarget>();
  UpdateCheckOptions options = OptionsFor(server);
  options.retry_pause = std::chrono::minutes(30);
  // Held by pointer so that the test can destroy the checker in mid-pause and look at the window
  // afterwards.
  auto checker = std::make_unique<UpdateChecker>(window, options);
  ASSERT_EQ(server.Receive(), kRequest);
  server.Reply("garbage");
  // Give the worker the reply; then destroying the checker must end its pause.
  EXPECT_FALSE(checker->WaitDone(200ms));
  checker.reset();
  EXPECT_TRUE(window->Messages().empty());
}

TEST(UpdateChecker, WorkerKeepsItsOwnCopyOfTheParameters) {
  UdpPeer server;
  auto window = std::make_shared<testing::RecordingMessageTarget>();
  auto options = std::make_unique<UpdateCheckOptions>(OptionsFor(server));
  UpdateChecker checker(window, *options);
  // The caller's parameters go away while the worker waits, as the main window's do.
  options.reset();
  ASSERT_EQ(server.Receive(), kRequest);
  server.Reply("^1|v|still here|0$");
  ASSERT_TRUE(checker.WaitDone(10s));
  ASSERT_EQ(window->Messages().size(), 1u);
  EXPECT_EQ(window->Messages()[0].text, u"still here");
}

class UpdateCheckerBadAddressTest : public ::testing::TestWithParam<std::string> {};

// No server is set up here: the check must end by itself, without a message, instead of retrying.
TEST_P(UpdateCheckerBadAddressTest, EndsSilently) {
  auto window = std::make_shared<testing::RecordingMessageTarget>();
  UpdateCheckOptions options;
  options.server_address = GetParam();
  UpdateChecker checker(window, options);
  EXPECT_TRUE(checker.WaitDone(10s));
  EXPECT_TRUE(window->Messages().empty());
}

// These include a host name, a number above 255, a trailing space and an IPv6 address, so the
// accepted form is a strict dotted IPv4 address.
INSTANTIATE_TEST_SUITE_P(Addresses, UpdateCheckerBadAddressTest,
                         ::testing::Values("", "server.example", "300.1.1.1", "127.0.0.1 ", "::1"));

}  // namespace
}  // namespace zelq

// The update check against zelq-opsim's UDP update server in each of its reply modes.
#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <thread>

#include "common/opsim_process.h"
#include "common/recording_message_target.h"
#include "common/wait_until.h"
#include "platform/messages.h"
#include "update/update_checker.h"

namespace zelq {
namespace {

using namespace std::chrono_literals;

struct ModeCase {
  std::string mode;
  std::optional<WindowMessage> expected;
};
std::ostream& operator<<(std::ostream& out, const ModeCase& c) { return out << c.mode; }

class UpdateOpsimTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(UpdateOpsimTest, AnswersReachTheWindow) {
  testing::OpsimOptions options;
  options.extra_args = {"--update-reply", GetParam().mode};
  testing::OpsimProcess opsim(options);
  ASSERT_TRUE(opsim.Started()) << opsim.Error();
  auto window = std::make_shared<testing::RecordingMessageTarget>();
  UpdateCheckOptions check;
  check.server_address = "127.0.0.1";
  check.port = static_cast<std::uint16_t>(opsim.UdpPort());
  UpdateChecker checker(window, check);
  ASSERT_TRUE(checker.WaitDone(30s));
  auto messages = window->Messages();
  if (!GetParam().expected) {
    EXPECT_TRUE(messages.empty());
  } else {
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, kMsgUpdateNotice);
    EXPECT_EQ(messages[0].lparam, GetParam().expected->lparam);
    EXPECT_EQ(messages[0].text, GetParam().expected->text);
  }
  auto requests = opsim.Requests("update");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, std::string("^001|1#3.0.6|cn$\0", 17));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, UpdateOpsimTest,
    ::testing::Values(
        ModeCase{"none", std::nullopt},
        ModeCase{"notice", WindowMessage{kMsgUpdateNotice, 0, 0,
                                         u"\u53d1\u73b0\u65b0\u7248\u672c 3.0.7\n\u66f4\u5feb\u7684\u6362\u53f0"}},
        ModeCase{"forced", WindowMessage{kMsgUpdateNotice, 0, 1, u""}},
        // A forced-upgrade reply from another port is dropped; the server's own "^0$" ends the check.
        ModeCase{"stranger", std::nullopt}),
    [](const auto& info) { return info.param.mode; });

class UpdateOpsimRetryTest : public ::testing::TestWithParam<std::string> {};

TEST_P(UpdateOpsimRetryTest, AsksAgain) {
  testing::OpsimOptions options;
  options.extra_args = {"--update-reply", GetParam()};
  testing::OpsimProcess opsim(options);
  ASSERT_TRUE(opsim.Started()) << opsim.Error();
  auto window = std::make_shared<testing::RecordingMessageTarget>();
  UpdateCheckOptions check;
  check.server_address = "127.0.0.1";
  check.port = static_cast<std::uint16_t>(opsim.UdpPort());
  // Shorter than the product's 60 s of silence and 1 s pause: the test counts requests, not time.
  check.reply_wait = 100ms;
  check.retry_pause = 20ms;
  UpdateChecker checker(window, check);
  // Malformed answers and silence are followed by a new request after the pause, without
  // limit. The stand-in's log is a file: look at it until the third request is there.
  testing::WaitUntil([&] { return opsim.Requests("update").size() >= 3; }, 60000);
  EXPECT_GE(opsim.Requests("update").size(), 3u);
  EXPECT_FALSE(checker.WaitDone(0ms));
  checker.Stop();
  EXPECT_TRUE(window->Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, UpdateOpsimRetryTest, ::testing::Values("malformed", "silent"));

}  // namespace
}  // namespace zelq

/*
 * Tests finding a window by its title through a local socket. A WindowBeacon listens under a name
 * derived from user id and title; BringWindowForward and AskWindowForward derive the same name,
 * connect, and make the beacon run its callback. The tests count callbacks to see which beacon
 * reacted, and use raw connections to send what the normal client never would. They also cover the
 * beacon's lifetime, a second beacon with a taken title, and refusal of other users.
 */
#include "platform/window_locator.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

namespace zelq {
namespace {

// Titles unique to this process, so parallel test runs never answer each other.
std::u16string UniqueTitle(std::u16string_view base) {
  std::u16string title(base);
  for (char c : std::to_string(::getpid())) title += static_cast<char16_t>(c);
  return title;
}

// Connects to the beacon's socket without the client code, so a test can send partial or malformed
// requests. Returns a descriptor the caller must close, or -1 if nothing listens under that title.
int ConnectRaw(std::u16string_view title) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = WindowBeaconName(title, ::geteuid());
  // The first byte of sun_path stays zero, which on Linux puts the name in the abstract namespace:
  // no file is created, and the name goes away with its socket.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // Abstract names are not zero-terminated, so the length must end exactly after the name. For
  // user 1000 it is 2 + 1 + 33 = 36; passing sizeof address would name a different socket.
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(WindowLocator, NameDependsOnUserAndTitle) {
  const std::u16string title = u"ZELQ故障检测";
  const std::string name = WindowBeaconName(title, 1000);
  EXPECT_EQ(name.rfind("zelq-window-1000-", 0), 0u) << name;
  // The title adds 16 characters to the prefix, not its own text, which keeps the name well within
  // sun_path.
  EXPECT_EQ(name.size(), std::string("zelq-window-1000-").size() + 16);
  EXPECT_EQ(name, WindowBeaconName(title, 1000));
  EXPECT_NE(name, WindowBeaconName(title, 1001));
  EXPECT_NE(name, WindowBeaconName(u"ZELQ故障检查", 1000));
  EXPECT_NE(name, WindowBeaconName(u"", 1000));
}

TEST(WindowLocator, TitleIsEncodedAsUtf8) {
  EXPECT_EQ(WindowTitleUtf8(u"ZELQ故障检测"), "ZELQ\xE6\x95\x85\xE9\x9A\x9C\xE6\xA3\x80\xE6\xB5\x8B");
  // A surrogate pair must be joined into one code point of four bytes, while the unpaired
  // surrogate below becomes a single question mark.
  EXPECT_EQ(WindowTitleUtf8(u"\U0001F4FA"), "\xF0\x9F\x93\xBA");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(WindowTitleUtf8(lone), "a?b");
}

TEST(WindowLocator, EachBeaconAnswersForItsOwnTitleOnly) {
  const auto first_title = UniqueTitle(u"ZELQ故障检测-");
  const auto second_title = UniqueTitle(u"托盘菜单-");
  // Atomic, because a callback can run while the test's own thread is blocked waiting for the
  // answer.
  std::atomic<int> first_calls{0}, second_calls{0};
  WindowBeacon first(first_title, [&] { ++first_calls; });
  WindowBeacon second(second_title, [&] { ++second_calls; });
  ASSERT_TRUE(first.IsListening());
  ASSERT_TRUE(second.IsListening());

  EXPECT_TRUE(BringWindowForward(first_title));
  // Read straight after the request returns, so the beacon has to finish its callback before it
  // answers.
  EXPECT_EQ(first_calls, 1);
  EXPECT_EQ(second_calls, 0);
  EXPECT_TRUE(BringWindowForward(second_title));
  EXPECT_TRUE(BringWindowForward(second_title));
  EXPECT_EQ(first_calls, 1);
  EXPECT_EQ(second_calls, 2);
}

TEST(WindowLocator, WrongTitleFindsNothing) {
  std::atomic<int> calls{0};
  WindowBeacon beacon(UniqueTitle(u"ZELQ故障检测-"), [&] { ++calls; });
  ASSERT_TRUE(beacon.IsListening());
  // Differs from the beacon's title only by a space before the hyphen: titles match exactly, not
  // loosely.
  EXPECT_FALSE(BringWindowForward(UniqueTitle(u"ZELQ故障检测 -")));
  EXPECT_FALSE(BringWindowForward(u""));
  EXPECT_EQ(calls, 0);
}

TEST(WindowLocator, GoneBeaconFindsNothingAndFreesTheTitle) {
  const auto title = UniqueTitle(u"gone-");
  std::atomic<int> calls{0};
  {
    WindowBeacon beacon(title, [&] { ++calls; });
    ASSERT_TRUE(beacon.IsListening());
  }
  EXPECT_FALSE(BringWindowForward(title));
  // The destructor must have released the name by the time it returns, or this second beacon could
  // not listen.
  WindowBeacon again(title, [&] { ++calls; });
  EXPECT_TRUE(again.IsListening());
  EXPECT_TRUE(BringWindowForward(title));
  EXPECT_EQ(calls, 1);
}

TEST(WindowLocator, SecondBeaconWithTheSameTitleStaysInertAndTheFirstKeepsAnswering) {
  const auto title = UniqueTitle(u"twice-");
  std::atomic<int> first_calls{0}, second_calls{0};
  WindowBeacon first(title, [&] { ++first_calls; });
  WindowBeacon second(title, [&] { ++second_calls; });
  EXPECT_TRUE(first.IsListening());
  // Losing the name is reported through IsListening, not by an exception from the constructor.
  EXPECT_FALSE(second.IsListening());
  EXPECT_TRUE(BringWindowForward(title));
  EXPECT_EQ(first_calls, 1);
  EXPECT_EQ(second_calls, 0);
}

TEST(WindowLocator, DestructionWhileASilentClientIsConnectedReturns) {
  const auto title = UniqueTitle(u"silent-");
  std::atomic<int> calls{0};
  // Held by pointer so that the test can choose the moment of destruction.
  auto beacon = std::make_unique<WindowBeacon>(title, [&] { ++calls; });
  ASSERT_TRUE(beacon->IsListening());
  const int fd = ConnectRaw(title);
  ASSERT_GE(fd, 0);
  // Half a request: the beacon is now inside its read, waiting for the rest.
  ASSERT_EQ(::send(fd, "rai", 3, MSG_NOSIGNAL), 3);
  beacon.reset();  // must not wait for the client
  char byte;
  EXPECT_LE(::recv(fd, &byte, 1, 0), 0);  // closed (or reset) without an answer
  ::close(fd);
  EXPECT_EQ(calls, 0);
}

TEST(WindowLocator, GarbageRequestGetsNoAnswerAndTheBeaconKeepsServing) {
  const auto title = UniqueTitle(u"garbage-");
  std::atomic<int> calls{0};
  WindowBeacon beacon(title, [&] { ++calls; });
  const int fd = ConnectRaw(title);
  ASSERT_GE(fd, 0);
  // Far longer than a real request and without a newline. The send does not block if the beacon
  // stops reading, and a closed peer gives an error instead of SIGPIPE.
  const std::string junk(8192, 'x');
  ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  char byte;
  // This blocks until the beacon closes its end, so a connection left open would hang the test.
  EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
  ::close(fd);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(BringWindowForward(title));
  EXPECT_EQ(calls, 1);
}

TEST(WindowLocator, AnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const auto title = UniqueTitle(u"other-user-");
  std::atomic<int> calls{0};
  WindowBeacon beacon(title, [&] { ++calls; });
  ASSERT_TRUE(beacon.IsListening());
  // Built before the fork with root's id; the child's own id would lead to another name. The child
  // then also needs no allocation for it.
  const std::string name = WindowBeaconName(title, ::geteuid());
  const std::string request = "raise\n" + WindowTitleUtf8(title) + "\n";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it never runs the parent's test cleanup. Its codes are 0
  // for no answer, 1 for an answer, 3 for failing to change user and 4 for failing to connect. The
  // group is changed first, because after setuid the right to do so is gone.
  if (child == 0) {
    // As "nobody", connect to root's beacon name directly and send a well-formed request.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) ::_exit(4);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char answer[8];
    const ssize_t got = ::recv(fd, answer, sizeof answer, 0);
    ::_exit(got > 0 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user got an answer (or could not run)";
  EXPECT_EQ(calls, 0);
}

// A window whose program is ending says so, with its process, and is not moved.
TEST(WindowLocator, EndingBeaconAnswersEndingWithoutCallingBack) {
  const auto title = UniqueTitle(u"ending-");
  std::atomic<int> calls{0};
  WindowBeacon beacon(title, [&] { ++calls; });
  ASSERT_TRUE(beacon.IsListening());
  EXPECT_EQ(AskWindowForward(title).answer, WindowAnswer::kRaised);
  beacon.SetEnding();
  // AskWindowForward tells an ending window from a raised one and gives its process id;
  // BringWindowForward reduces ending to false.
  const WindowReply reply = AskWindowForward(title);
  EXPECT_EQ(reply.answer, WindowAnswer::kEnding);
  EXPECT_EQ(reply.pid, ::getpid());
  EXPECT_FALSE(BringWindowForward(title));
  // The one call comes from the raise before SetEnding.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace zelq

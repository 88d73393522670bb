#include "platform/window_locator.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "support/text_converter.h"

namespace zelq {
namespace {

constexpr std::string_view kRequestVerb = "raise\n";
constexpr std::string_view kAnswer = "ok\n";
constexpr std::string_view kEndingAnswer = "ending\n";
// How long a connected client may take to send its request before the beacon drops it.
constexpr int kServeTimeoutMs = 2000;

socklen_t MakeAddress(const std::string& name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // Abstract namespace: a leading NUL, then the name; nothing is left behind in the file system.
  const std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

bool PeerIsSameUser(int fd, pid_t* pid = nullptr) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  if (pid != nullptr) *pid = credentials.pid;
  return size == sizeof credentials && credentials.uid == ::geteuid();
}

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::string WindowTitleUtf8(std::u16string_view title) { return Utf16ToUtf8(title); }

std::string WindowBeaconName(std::u16string_view title, unsigned uid) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (unsigned char byte : WindowTitleUtf8(title)) {
    hash ^= byte;
    hash *= 0x100000001B3ULL;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return "zelq-window-" + std::to_string(uid) + "-" + hex;
}

WindowBeacon::WindowBeacon(std::u16string title, std::function<void()> on_bring_forward)
    : m_title(std::move(title)),
      m_title_utf8(WindowTitleUtf8(m_title)),
      m_on_bring_forward(std::move(on_bring_forward)) {
  UniqueFd listen_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listen_fd.Valid()) return;
  sockaddr_un address;
  const socklen_t size = MakeAddress(WindowBeaconName(m_title, ::geteuid()), address);
  // Binding fails with EADDRINUSE while another window of this user holds the title.
  if (::bind(listen_fd.Get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listen_fd.Get(), 8) != 0) {
    return;
  }
  UniqueFd stop_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_fd.Valid()) return;
  m_listen_fd = std::move(listen_fd);
  m_stop_fd = std::move(stop_fd);
  m_thread = std::thread([this] { Run(); });
}

WindowBeacon::~WindowBeacon() {
  if (m_thread.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(m_stop_fd.Get(), &one, sizeof one);
    m_thread.join();
  }
}

void WindowBeacon::Run() {
  for (;;) {
    pollfd fds[2] = {{m_listen_fd.Get(), POLLIN, 0}, {m_stop_fd.Get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int client = ::accept4(m_listen_fd.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) continue;  // EAGAIN after a client gave up, or a transient error
    const UniqueFd guard(client);
    Serve(client);
  }
}

void WindowBeacon::Serve(int client_fd) {
  // The abstract namespace has no file permissions, so anyone could connect: only our own user
  // may move our windows.
  if (!PeerIsSameUser(client_fd)) return;

  const std::string expected = std::string(kRequestVerb) + m_title_utf8 + "\n";
  if (expected.size() > kMaxWindowRequestBytes) return;
  std::string request;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kServeTimeoutMs);
  char buffer[512];
  while (request.size() < expected.size()) {
    pollfd fds[2] = {{client_fd, POLLIN, 0}, {m_stop_fd.Get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[1].revents) return;
    const std::size_t want = std::min(sizeof buffer, expected.size() - request.size());
    const ssize_t got = ::recv(client_fd, buffer, want, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return;
    request.append(buffer, static_cast<std::size_t>(got));
    // Stop reading at the first byte that cannot lead to our request.
    if (expected.compare(0, request.size(), request) != 0) return;
  }
  if (m_ending.load()) {
    ::send(client_fd, kEndingAnswer.data(), kEndingAnswer.size(), MSG_NOSIGNAL);
    return;
  }
  if (m_on_bring_forward) m_on_bring_forward();
  ::send(client_fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
}

bool BringWindowForward(std::u16string_view title, int timeout_ms) {
  return AskWindowForward(title, timeout_ms).answer == WindowAnswer::kRaised;
}

WindowReply AskWindowForward(std::u16string_view title, int timeout_ms) {
  const WindowReply none;
  const std::string title_utf8 = WindowTitleUtf8(title);
  const std::string request = std::string(kRequestVerb) + title_utf8 + "\n";
  if (request.size() > kMaxWindowRequestBytes) return none;

  const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.Valid()) return none;
  sockaddr_un address;
  const socklen_t size = MakeAddress(WindowBeaconName(title, ::geteuid()), address);
  // Connecting to a listening Unix socket completes at once (or fails with ECONNREFUSED when
  // no beacon has the name); only the answer needs a time-out.
  if (::connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), size) != 0) return none;
  // Someone else may have taken the name first; never talk to another user's socket.
  pid_t peer = 0;
  if (!PeerIsSameUser(socket.Get(), &peer)) return none;

  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::size_t sent = 0;
  while (sent < request.size()) {
    pollfd p{socket.Get(), POLLOUT, 0};
    const int ready = ::poll(&p, 1, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return none;
    const ssize_t n = ::send(socket.Get(), request.data() + sent, request.size() - sent,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return none;
    sent += static_cast<std::size_t>(n);
  }

  // One line, read up to its end: the answers differ in length.
  std::string answer;
  char buffer[16];
  while (answer.empty() || answer.back() != '\n') {
    if (answer.size() >= kEndingAnswer.size()) return none;
    pollfd p{socket.Get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return none;
    const ssize_t n = ::recv(socket.Get(), buffer, kEndingAnswer.size() - answer.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return none;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  if (answer == kAnswer) return {WindowAnswer::kRaised, peer};
  if (answer == kEndingAnswer) return {WindowAnswer::kEnding, peer};
  return none;
}

}  // namespace zelq

/*
 * Runs one update check on a worker thread, so the caller never waits for the network. RunCheck
 * sends a request, then loops: it waits for the socket, parses what arrives, and either ends or
 * pauses and asks again. Both kinds of waiting go through Wait, which also watches an eventfd that
 * a stop request writes to, so Stop can break off either one. When RunCheck returns, the worker
 * sets the flag that WaitDone waits for.
 */
#include "update/update_checker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stop_token>

#include "platform/messages.h"
#include "support/unique_fd.h"
#include "update/update_reply.h"

namespace zelq {
namespace {

enum class WaitResult { kReadable, kTimeout, kStopped, kFailed };

// Waits until `fd` is readable, `stop_fd` is signalled or `timeout` has passed.
// fd < 0 waits only for the stop signal (an interruptible pause).
WaitResult Wait(int fd, int stop_fd, std::chrono::milliseconds timeout) {
  // Fixed once, before the loop, so a poll interrupted by a signal resumes with the time left
  // rather than the full timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, POLLIN, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    int rc = ::poll(fds, fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return WaitResult::kFailed;
    }
    // Tested first, so a stop wins over data that arrived at the same moment.
    if (fds[0].revents) return WaitResult::kStopped;
    if (rc == 0) return WaitResult::kTimeout;
    // Error events count as readable too: the recv that follows then fetches the socket's error,
    // such as ECONNREFUSED.
    if (fd >= 0 && fds[1].revents) return WaitResult::kReadable;
  }
}

bool SendRequest(int sock, const std::string& request) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    ssize_t sent = ::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(request.size())) return true;
    // A port-unreachable report from an earlier request surfaces here once; it says nothing
    // about this send.
    if (sent < 0 && (errno == ECONNREFUSED || errno == EINTR)) continue;
    return false;
  }
  return false;
}

void RunCheck(std::stop_token stop, const UpdateCheckOptions& options, MessageTarget* window) {
  // Nothing reads this descriptor, so once written it stays signalled and each later Wait returns
  // kStopped at once.
  UniqueFd stop_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_fd.Valid()) return;
  // Declared after stop_fd, so it is unregistered before the descriptor closes. If the stop was
  // requested earlier, the callback runs right here in the constructor.
  std::stop_callback on_stop(stop, [&] {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_fd.Get(), &one, sizeof one);
  });

  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(options.port);
  if (::inet_pton(AF_INET, options.server_address.c_str(), &server.sin_addr) != 1) return;

  UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.Valid()) return;
  if (::connect(sock.Get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) return;

  const std::string request = BuildUpdateRequest(options.version);
  if (!SendRequest(sock.Get(), request)) return;

  auto pause_and_resend = [&] {
    if (Wait(-1, stop_fd.Get(), options.retry_pause) == WaitResult::kStopped) return false;
    return SendRequest(sock.Get(), request);
  };

  auto deadline = std::chrono::steady_clock::now() + options.reply_wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    switch (Wait(sock.Get(), stop_fd.Get(), left)) {
      case WaitResult::kStopped:
      case WaitResult::kFailed:
        return;
      case WaitResult::kTimeout:
        if (!pause_and_resend()) return;
        // A new request starts a new full round; the errors tolerated after recv below leave the
        // deadline alone.
        deadline = std::chrono::steady_clock::now() + options.reply_wait;
        continue;
      case WaitResult::kReadable:
        break;
    }

    char buffer[kUpdateReplyMaxBytes] = {};
    ssize_t got = ::recv(sock.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0) {
      // No listener on the port yet is the same as a silent server: keep waiting for the
      // rest of this round instead of giving up the check for the whole run.
      if (errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR) continue;
      return;
    }

    // An empty datagram gives got == 0, parses as malformed and so leads to a new request.
    UpdateReply reply = ParseUpdateReply(std::string_view(buffer, static_cast<size_t>(got)));
    switch (reply.answer) {
      case UpdateAnswer::kNoUpdate:
        return;
      case UpdateAnswer::kForced:
        // The 1 marks a forced upgrade, and the parsed notice is not passed on; a plain notice
        // sends 0 with its text.
        window->Send(WindowMessage{kMsgUpdateNotice, 0, 1, {}});
        return;
      case UpdateAnswer::kNotice:
        window->Send(WindowMessage{kMsgUpdateNotice, 0, 0, std::move(reply.notice)});
        return;
      case UpdateAnswer::kMalformed:
        if (!pause_and_resend()) return;
        deadline = std::chrono::steady_clock::now() + options.reply_wait;
        continue;
    }
  }
}

}  // namespace

UpdateChecker::UpdateChecker(std::shared_ptr<MessageTarget> window, UpdateCheckOptions options)
    : m_window(std::move(window)) {
  // Started in the body, when all the members MarkDone uses exist. Without a window the check is
  // skipped, but the worker still reports itself done.
  m_worker = std::jthread([this, window = m_window, options = std::move(options)](
                              std::stop_token stop) {
    if (window) RunCheck(stop, options, window.get());
    MarkDone();
  });
}

UpdateChecker::~UpdateChecker() { Stop(); }

void UpdateChecker::Stop() {
  // The worker may be waiting in Send for the very thread that joins it here.
  if (m_window) m_window->Close();
  if (m_worker.joinable()) {
    // Runs the stop callback on this thread, which wakes Wait; the join would otherwise last until
    // the current wait ran out.
    m_worker.request_stop();
    m_worker.join();
  }
}

bool UpdateChecker::WaitDone(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  return m_done_changed.wait_for(lock, timeout, [&] { return m_done; });
}

void UpdateChecker::MarkDone() {
  {
    // Setting the flag under the mutex keeps a WaitDone caller from missing the change between
    // testing it and going to sleep.
    std::lock_guard lock(m_mutex);
    m_done = true;
  }
  m_done_changed.notify_all();
}

}  // namespace zelq

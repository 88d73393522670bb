/*
 * Asks a server for its time over a raw socket and turns the answer into a clock offset.
 * FetchServerClockOffset resolves, connects and sends the text from ServerTimeRequest; the raw
 * reply then passes through ServerTimeBody and ServerClockOffsetFromBody. Those three helpers do
 * no network work, so they run on plain strings. The socket is non-blocking only while it
 * connects.
 */
#include "directory/server_time.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>

#include "directory/directory_http.h"
#include "support/unique_fd.h"

namespace zelq {
namespace {

constexpr size_t kMaxHostBytes = 63;
constexpr size_t kChunk = 1024;
// Header block plus the body we keep; a reply beyond this is not read further.
constexpr size_t kMaxReply = 8192 + kServerTimeMaxBody;

struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// Reads the current flags first so that only O_NONBLOCK changes and the other status flags
// survive.
bool SetBlocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  return fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// Clamped at 0 because poll takes a negative timeout as "wait without limit", which a passed
// deadline must not become.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

std::string ServerTimeRequest(std::string_view official_host, std::uint16_t port) {
  char request[1024];
  // The host is a view that need not end in a zero byte, hence the explicit length.
  std::snprintf(request, sizeof request,
                "GET /getTime HTTP/1.0\r\nAccept: */*\r\nCache-Control: no-cache\r\nConnection: close\r\n"
                "Host: %.*s:%d\r\nUser-Agent: xxx\r\n\r\n",
                static_cast<int>(official_host.size()), official_host.data(), static_cast<int>(port));
  return request;
}

std::string ServerTimeBody(std::string_view reply) {
  // The header block ends at the first blank line of the whole reply, however the reply was
  // split into reads.
  const auto end = reply.find("\r\n\r\n");
  std::string_view body = end == std::string_view::npos ? reply : reply.substr(end + 4);
  return std::string(body.substr(0, kServerTimeMaxBody));
}

std::int64_t ServerClockOffsetFromBody(std::string_view body, std::time_t t0) {
  if (body.empty()) return 0;
  const std::int64_t ms = ReadDecimal64(body);
  if (ms == 0) return 0;
  // A positive result means the server is ahead: body "1700000123456" with t0 1700000100 gives
  // 1700000123 - 1700000100 = 23.
  return ms / 1000 - static_cast<std::int64_t>(t0);
}

std::int64_t FetchServerClockOffset(const std::string& host, std::uint16_t port) {
  const UniqueFd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.Valid()) return 0;
  if (host.empty() || host.size() > kMaxHostBytes) return 0;

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  // Makes the resolver fill ai_canonname in the first entry; that name, not the one asked for,
  // goes into the Host header.
  hints.ai_flags = AI_CANONNAME;
  addrinfo* raw = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &raw) != 0 || !raw) return 0;
  std::unique_ptr<addrinfo, AddrInfoDeleter> info(raw);
  const std::string official = info->ai_canonname ? info->ai_canonname : host;
  const addrinfo* first = info.get();
  while (first && first->ai_family != AF_INET) first = first->ai_next;
  if (!first) return 0;
  sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(first->ai_addr);
  address.sin_port = htons(port);

  // Non-blocking, so connect returns at once with EINPROGRESS and the poll below sets the limit on
  // the wait.
  if (!SetBlocking(sock.Get(), false)) return 0;
  if (connect(sock.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return 0;
    pollfd pfd{sock.Get(), POLLOUT, 0};
    int rc;
    do {
      rc = poll(&pfd, 1, kServerTimeConnectMs);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) return 0;
    // A failed connect also makes the socket writable; only SO_ERROR tells the two apart.
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(sock.Get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return 0;
  }
  // The send loop takes any error but EINTR as failure, so a full buffer must block instead of
  // giving EAGAIN.
  if (!SetBlocking(sock.Get(), true)) return 0;

  const std::string request = ServerTimeRequest(official, port);
  // Read before the request goes out, so the time until the server reads its own clock counts into
  // the offset.
  const std::time_t t0 = std::time(nullptr);
  size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would by default
    // end the process.
    const ssize_t n = send(sock.Get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    sent += static_cast<size_t>(n);
  }

  // Read until the peer closes, an error, the byte bound, or the time limit.
  std::string reply;
  // One deadline for the whole loop: a server that trickles bytes cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerTimeReceiveMs);
  char chunk[kChunk];
  while (reply.size() < kMaxReply) {
    pollfd pfd{sock.Get(), POLLIN, 0};
    const int rc = poll(&pfd, 1, RemainingMs(deadline));
    if (rc < 0 && errno == EINTR) continue;
    // A time-out or error only ends the reading; what has arrived so far is still parsed.
    if (rc <= 0) break;
    const ssize_t n = recv(sock.Get(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(chunk, static_cast<size_t>(n));
  }
  return ServerClockOffsetFromBody(ServerTimeBody(reply), t0);
}

}  // namespace zelq

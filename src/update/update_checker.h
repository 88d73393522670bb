// The once-per-run version check: one UDP datagram to the directory server, then a wait for its
// answer. A notice or a forced upgrade is reported to the main window with Send (message 1325);
// "no update" and socket failures end the check silently; a malformed answer or 60 s of
// silence is followed, after a 1 s pause, by a new request, without limit.
//
// The socket is connect()ed to the server's address and port, so the kernel drops datagrams
// from any other sender: only the server we asked can answer.
//
// Threads: the constructor starts the worker and returns at once. The worker owns a copy of
// its parameters and shares ownership of the target, so it never touches anything the window
// frees. Stop() (or the destructor) closes the target, which answers a Send in progress with
// false at once, ends any wait or pause at once and joins the worker; so the window's thread may
// stop the checker while the worker is sending to it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/message_target.h"
#include "zelq/build_config.h"

namespace zelq {

inline constexpr std::uint16_t kUpdatePort = 35000;
inline constexpr const char* kProgramVersion = build::kProgramVersion;

struct UpdateCheckOptions {
  std::string server_address;  // IPv4 dotted decimal; empty or invalid: the check ends at once
  std::uint16_t port = kUpdatePort;
  std::string version = kProgramVersion;
  std::chrono::milliseconds reply_wait{60000};
  std::chrono::milliseconds retry_pause{1000};
};

class UpdateChecker {
 public:
  UpdateChecker(std::shared_ptr<MessageTarget> window, UpdateCheckOptions options);
  ~UpdateChecker();
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;

  // Ends the check, closes the target and waits for the worker. Idempotent; not from the worker
  // itself.
  void Stop();

  // True once the worker has ended (answer, socket failure or stop); waits up to `timeout`.
  bool WaitDone(std::chrono::milliseconds timeout);

 private:
  void MarkDone();

  std::mutex m_mutex;
  std::condition_variable m_done_changed;
  bool m_done = false;
  std::shared_ptr<MessageTarget> m_window;
  std::jthread m_worker;  // last: stopped and joined before the members above go
};

}  // namespace zelq

// Finding a running top-level window by its title and asking it to come forward.
//
// A window that wants to be findable owns a WindowBeacon: a Unix-domain stream socket in the
// abstract namespace whose name is derived from the user id and the title, so only windows of
// the same user with exactly that title answer. Another process (or thread) calls
// BringWindowForward(title); the beacon checks that the caller runs as the same user, checks
// the title carried in the request, calls its callback and answers "ok".
//
// Wire format: the client sends "raise\n" followed by the UTF-8 title and "\n" (at most
// kMaxWindowRequestBytes); the beacon answers "ok\n" or closes without answer.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "support/unique_fd.h"

namespace zelq {

inline constexpr std::size_t kMaxWindowRequestBytes = 4096;

// The abstract socket name (without the leading NUL) for `title` and user `uid`:
// "zelq-window-<uid>-<16 hex digits of a 64-bit FNV-1a hash of the UTF-8 title>".
std::string WindowBeaconName(std::u16string_view title, unsigned uid);

// UTF-16 to UTF-8 as the rest of the program converts it (an unpaired surrogate becomes "?").
std::string WindowTitleUtf8(std::u16string_view title);

class WindowBeacon {
 public:
  // Starts listening for `title`. `on_bring_forward` runs on the beacon's own thread, once per
  // accepted request, before the answer is sent; it must only hand the work over (post to the
  // GUI thread) and return. When another beacon of this user already has the title, or the
  // socket cannot be made, the beacon stays inert: IsListening() is false and no thread runs.
  WindowBeacon(std::u16string title, std::function<void()> on_bring_forward);

  // Stops the thread promptly, also while a client is connected and silent, and joins it.
  // After the destructor returns the callback is never called again.
  ~WindowBeacon();

  WindowBeacon(const WindowBeacon&) = delete;
  WindowBeacon& operator=(const WindowBeacon&) = delete;

  bool IsListening() const { return m_listen_fd.Valid(); }
  const std::u16string& Title() const { return m_title; }

 private:
  void Run();
  void Serve(int client_fd);

  std::u16string m_title;
  std::string m_title_utf8;
  std::function<void()> m_on_bring_forward;
  UniqueFd m_listen_fd;
  UniqueFd m_stop_fd;  // eventfd: readable once the destructor wants the thread gone
  std::thread m_thread;
};

// Asks the window of this user titled `title` to come forward. True when such a window
// answered; false when none exists, the peer is another user, or it did not answer within
// `timeout_ms`. Blocking; any thread.
bool BringWindowForward(std::u16string_view title, int timeout_ms = 2000);

}  // namespace zelq

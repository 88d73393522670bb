// Finding a running top-level window by its title and asking it to come forward.
//
// A window that wants to be findable owns a WindowBeacon: a Unix-domain stream socket in the
// abstract namespace whose name is derived from the user id and the title, so only windows of
// the same user with exactly that title answer. Another process (or thread) calls
// BringWindowForward(title); the beacon checks that the caller runs as the same user, checks
// the title carried in the request, calls its callback and answers "ok". A beacon whose window
// is ending answers "ending" instead, without calling back, so a caller can wait for that
// process to end rather than take it for a running window.
//
// Wire format: the client sends "raise\n" followed by the UTF-8 title and "\n" (at most
// kMaxWindowRequestBytes); the beacon answers "ok\n", "ending\n" or closes without answer.
#pragma once

#include <sys/types.h>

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
  // From now on every request is answered "ending" and the callback is not called. Any thread.
  void SetEnding() { m_ending.store(true); }
  const std::u16string& Title() const { return m_title; }

 private:
  void Run();
  void Serve(int client_fd);

  std::u16string m_title;
  std::string m_title_utf8;
  std::function<void()> m_on_bring_forward;
  UniqueFd m_listen_fd;
  UniqueFd m_stop_fd;  // eventfd: readable once the destructor wants the thread gone
  std::atomic<bool> m_ending{false};
  std::thread m_thread;
};

enum class WindowAnswer {
  kNone,     // no window of this user has the title, or it did not answer in time
  kRaised,   // the window came forward
  kEnding,   // the window's program is ending
};
struct WindowReply {
  WindowAnswer answer = WindowAnswer::kNone;
  pid_t pid = 0;  // the answering process (from the socket's credentials) when answer != kNone
};

// Asks the window of this user titled `title` to come forward and says what it answered within
// `timeout_ms`. A peer of another user is never asked (kNone). Blocking; any thread.
WindowReply AskWindowForward(std::u16string_view title, int timeout_ms = 2000);

// AskWindowForward(...).answer == kRaised.
bool BringWindowForward(std::u16string_view title, int timeout_ms = 2000);

}  // namespace zelq

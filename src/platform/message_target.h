// Numbered window messages between the program's threads and its windows.
//
// Core services (Qt-free) report to windows through a MessageTarget. The toolkit implements it
// for its windows; tests use a recording double. A target whose window is gone drops messages
// and returns false; it never crashes.
//
// Closing: an owner that joins a worker on the window's thread must Close() the worker's target
// first. Otherwise a worker waiting in Send waits for the very thread that waits for it.
#pragma once

#include <cstdint>
#include <string>

namespace zelq {

struct WindowMessage {
  unsigned id = 0;
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = 0;
  // Text carried with the message (status text of 1524, notice text of 1325). Owned by the
  // message, so a posted message never points at a sender's freed buffer.
  std::u16string text;
};

class MessageTarget {
 public:
  virtual ~MessageTarget() = default;

  // Queues the message for the window's thread and returns at once.
  // Returns false when the window is gone (the message is dropped). Any thread.
  virtual bool Post(WindowMessage message) = 0;

  // Returns after the window has handled the message. Called from the window's own thread it
  // is handled directly. Returns false when the window is gone. Any thread.
  virtual bool Send(WindowMessage message) = 0;

  // Shuts this target for good: its messages still queued are dropped unhandled, every Send
  // waiting on it returns false at once, and later Post and Send return false. A message whose
  // handling already began finishes. Other targets of the same window stay open. Idempotent;
  // any thread, the window's own included.
  virtual void Close() = 0;
};

}  // namespace zelq

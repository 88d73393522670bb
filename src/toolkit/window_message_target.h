// The MessageTarget of a skinned window, for core workers on any thread.
//
// The window and its targets share a gate. The gate closes when the window is destroyed or
// calls CloseMessageGate(); each target can also be closed alone (MessageTarget::Close), which
// leaves the window's other targets open. Closed means: messages still queued are dropped
// unhandled when they come up, every Send waiting returns false at once, and later Post and
// Send return false.
//
// Post queues an event for the GUI thread; Send queues it and waits until the window handled it
// or the gate or the target closed, and is handled directly when called on the GUI thread. So a
// window that joins a worker first closes the worker's target (or its whole gate), and the
// worker's Send cannot hold the join.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/message_target.h"

class QEvent;

namespace zelq::toolkit {

class SkinnedWindow;
struct SendAnswer;

struct MessageGate {
  std::mutex mutex;
  // Signalled when a sent message was answered and when the gate or one of its targets closed.
  std::condition_variable changed;
  SkinnedWindow* window = nullptr;  // guarded by mutex; nullptr once the gate is closed

  // Closes the gate for every target; called by the window (any thread).
  void Close();
};

// A window calls this first in event(), before it looks at the event: under ThreadSanitizer it
// tells the tool that a message posted from another thread is now the window's (Qt's queue,
// not built with the tool, hides that hand-over). Does nothing otherwise.
void TakeOverPostedEvent(const QEvent* event);

class WindowMessageTarget : public MessageTarget {
 public:
  explicit WindowMessageTarget(std::shared_ptr<MessageGate> gate);
  ~WindowMessageTarget() override;
  WindowMessageTarget(const WindowMessageTarget&) = delete;
  WindowMessageTarget& operator=(const WindowMessageTarget&) = delete;

  bool Post(WindowMessage message) override;
  bool Send(WindowMessage message) override;
  void Close() override;

  // Sends through this target waiting for their answer right now (for tests that must know a
  // worker is blocked). Any thread.
  std::size_t WaitingSends() const;

  // What the target shares with the messages queued through it; guarded by the gate's mutex.
  struct State {
    bool closed = false;
    std::size_t waiting_sends = 0;
  };

 private:
  bool Queue(WindowMessage message, std::shared_ptr<SendAnswer> answer);

  std::shared_ptr<MessageGate> m_gate;
  std::shared_ptr<State> m_state;
};

}  // namespace zelq::toolkit

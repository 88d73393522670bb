// The MessageTarget of a skinned window, for core workers on any thread.
//
// The window and its targets share a gate: the window clears it when it is destroyed, so a
// worker holding a target after the window is gone gets false and the message is dropped.
// Post queues an event for the GUI thread; Send queues it and waits until the window handled
// it (or was destroyed), and is handled directly when called on the GUI thread. A Send from a
// worker must not be made while the GUI thread waits for that worker.
#pragma once

#include <memory>
#include <future>
#include <mutex>

#include "platform/message_target.h"

namespace zelq::toolkit {

class SkinnedWindow;

struct MessageGate {
  std::mutex mutex;
  SkinnedWindow* window = nullptr;  // guarded by mutex; nullptr once the window is destroyed
};

class WindowMessageTarget : public MessageTarget {
 public:
  explicit WindowMessageTarget(std::shared_ptr<MessageGate> gate) : m_gate(std::move(gate)) {}

  bool Post(WindowMessage message) override;
  bool Send(WindowMessage message) override;

 private:
  std::shared_ptr<MessageGate> m_gate;
};

// Queues `message` for the gate's window; `answered` (when given) is fulfilled with true after
// handling and false if the window goes away first. False when the window is gone already.
bool QueueWindowMessage(MessageGate& gate, WindowMessage message,
                        std::shared_ptr<std::promise<bool>> answered);

}  // namespace zelq::toolkit

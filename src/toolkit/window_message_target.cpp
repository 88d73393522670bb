#include "toolkit/window_message_target.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include "toolkit/skinned_window.h"

namespace zelq::toolkit {
namespace {

const QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

// The posted form of a window message. If Qt discards it (the window was destroyed first),
// the destructor still answers a waiting sender.
class MessageEvent : public QEvent {
 public:
  MessageEvent(WindowMessage message, std::shared_ptr<std::promise<bool>> answered)
      : QEvent(kMessageEvent), m_message(std::move(message)), m_answered(std::move(answered)) {}
  ~MessageEvent() override {
    if (m_answered) m_answered->set_value(false);
  }
  static QEvent::Type Type() { return kMessageEvent; }
  const WindowMessage& Message() const { return m_message; }
  void Done() {
    if (m_answered) m_answered->set_value(true);
    m_answered.reset();
  }

 private:
  WindowMessage m_message;
  std::shared_ptr<std::promise<bool>> m_answered;
};

QEvent::Type WindowMessageEventType() { return MessageEvent::Type(); }

bool HandleWindowMessageEvent(SkinnedWindow* window, QEvent* event) {
  if (event->type() != MessageEvent::Type()) return false;
  auto* message_event = static_cast<MessageEvent*>(event);
  window->DispatchMessage(message_event->Message());
  message_event->Done();
  return true;
}

bool QueueWindowMessage(MessageGate& gate, WindowMessage message,
                        std::shared_ptr<std::promise<bool>> answered) {
  std::lock_guard lock(gate.mutex);
  if (!gate.window) return false;
  // Under the lock the window cannot be destroyed before the event is queued; once queued,
  // Qt discards it with the window, and the event's destructor answers the sender.
  QCoreApplication::postEvent(gate.window, new MessageEvent(std::move(message), std::move(answered)));
  return true;
}

bool WindowMessageTarget::Post(WindowMessage message) {
  return QueueWindowMessage(*m_gate, std::move(message), nullptr);
}

bool WindowMessageTarget::Send(WindowMessage message) {
  SkinnedWindow* window = nullptr;
  {
    std::lock_guard lock(m_gate->mutex);
    window = m_gate->window;
    if (!window) return false;
    if (window->thread() != QThread::currentThread()) window = nullptr;
  }
  if (window) {
    // On the window's own thread the window cannot vanish under us: handle it directly.
    window->DispatchMessage(message);
    return true;
  }
  auto answered = std::make_shared<std::promise<bool>>();
  std::future<bool> result = answered->get_future();
  if (!QueueWindowMessage(*m_gate, std::move(message), std::move(answered))) return false;
  return result.get();
}

}  // namespace zelq::toolkit

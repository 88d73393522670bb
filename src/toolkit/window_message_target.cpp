#include "toolkit/window_message_target.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include "toolkit/skinned_window.h"

#if defined(__SANITIZE_THREAD__)
#define ZELQ_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZELQ_THREAD_SANITIZER 1
#endif
#endif
#ifdef ZELQ_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace zelq::toolkit {
namespace {

const QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The lock of Qt's event queue orders a posted event's construction on the sender's thread
// before its delivery and deletion on the window's; ThreadSanitizer cannot see it, as Qt is not
// built with it. These tell it.
void HandedOver([[maybe_unused]] const void* event) {
#ifdef ZELQ_THREAD_SANITIZER
  __tsan_release(const_cast<void*>(event));
#endif
}
void TakenOver([[maybe_unused]] const void* event) {
#ifdef ZELQ_THREAD_SANITIZER
  __tsan_acquire(const_cast<void*>(event));
#endif
}

}  // namespace

// What a waiting Send learns; guarded by the gate's mutex.
struct SendAnswer {
  enum class Result { kWaiting, kHandled, kDropped };
  Result result = Result::kWaiting;
};

void MessageGate::Close() {
  {
    std::lock_guard lock(mutex);
    window = nullptr;
  }
  changed.notify_all();
}

// The posted form of a window message. If Qt discards it (the window was destroyed first), the
// destructor still answers a waiting sender.
class MessageEvent : public QEvent {
 public:
  MessageEvent(std::shared_ptr<MessageGate> gate, std::shared_ptr<WindowMessageTarget::State> target,
               WindowMessage message, std::shared_ptr<SendAnswer> answer)
      : QEvent(kMessageEvent),
        m_gate(std::move(gate)),
        m_target(std::move(target)),
        m_message(std::move(message)),
        m_answer(std::move(answer)) {}
  ~MessageEvent() override {
    TakenOver(this);
    Answer(SendAnswer::Result::kDropped);
  }

  static QEvent::Type Type() { return kMessageEvent; }
  const WindowMessage& Message() const { return m_message; }

  // False once the gate or the sending target closed: the message is dropped unhandled.
  bool Open() const {
    TakenOver(this);
    std::lock_guard lock(m_gate->mutex);
    return m_gate->window && !m_target->closed;
  }

  void Answer(SendAnswer::Result result) {
    if (!m_answer) return;
    {
      std::lock_guard lock(m_gate->mutex);
      if (m_answer->result == SendAnswer::Result::kWaiting) m_answer->result = result;
    }
    m_gate->changed.notify_all();
    m_answer.reset();
  }

 private:
  std::shared_ptr<MessageGate> m_gate;
  std::shared_ptr<WindowMessageTarget::State> m_target;
  WindowMessage m_message;
  std::shared_ptr<SendAnswer> m_answer;
};

QEvent::Type WindowMessageEventType() { return MessageEvent::Type(); }

void TakeOverPostedEvent(const QEvent* event) { TakenOver(event); }

bool HandleWindowMessageEvent(SkinnedWindow* window, QEvent* event) {
  if (event->type() != MessageEvent::Type()) return false;
  auto* message_event = static_cast<MessageEvent*>(event);
  if (!message_event->Open()) {
    message_event->Answer(SendAnswer::Result::kDropped);
    return true;
  }
  window->DispatchMessage(message_event->Message());
  message_event->Answer(SendAnswer::Result::kHandled);
  return true;
}

WindowMessageTarget::WindowMessageTarget(std::shared_ptr<MessageGate> gate)
    : m_gate(std::move(gate)), m_state(std::make_shared<State>()) {}

// Messages queued through the target stay queued: only Close drops them.
WindowMessageTarget::~WindowMessageTarget() = default;

bool WindowMessageTarget::Queue(WindowMessage message, std::shared_ptr<SendAnswer> answer) {
  // Called with the gate's mutex held: the window cannot be destroyed before the event is
  // queued; once queued, Qt discards it with the window, and the event's destructor answers.
  if (!m_gate->window || m_state->closed) return false;
  auto* event = new MessageEvent(m_gate, m_state, std::move(message), std::move(answer));
  HandedOver(event);
  QCoreApplication::postEvent(m_gate->window, event);
  return true;
}

bool WindowMessageTarget::Post(WindowMessage message) {
  std::lock_guard lock(m_gate->mutex);
  return Queue(std::move(message), nullptr);
}

bool WindowMessageTarget::Send(WindowMessage message) {
  SkinnedWindow* window = nullptr;
  {
    std::lock_guard lock(m_gate->mutex);
    if (!m_gate->window || m_state->closed) return false;
    if (m_gate->window->thread() == QThread::currentThread()) window = m_gate->window;
  }
  if (window) {
    // On the window's own thread the window cannot vanish under us: handle it directly.
    window->DispatchMessage(message);
    return true;
  }
  auto answer = std::make_shared<SendAnswer>();
  std::unique_lock lock(m_gate->mutex);
  if (!Queue(std::move(message), answer)) return false;
  ++m_state->waiting_sends;
  m_gate->changed.wait(lock, [&] {
    return answer->result != SendAnswer::Result::kWaiting || !m_gate->window || m_state->closed;
  });
  --m_state->waiting_sends;
  return answer->result == SendAnswer::Result::kHandled;
}

void WindowMessageTarget::Close() {
  {
    std::lock_guard lock(m_gate->mutex);
    m_state->closed = true;
  }
  m_gate->changed.notify_all();
}

std::size_t WindowMessageTarget::WaitingSends() const {
  std::lock_guard lock(m_gate->mutex);
  return m_state->waiting_sends;
}

}  // namespace zelq::toolkit

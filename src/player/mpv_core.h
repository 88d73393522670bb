// The one libmpv handle of the run, owned. Internal to the player folder.
//
// Used and destroyed on the GUI thread; it may be made and started on another thread ahead of
// its player (MpvPlayerControl::PrepareEngine). The client API itself is thread-safe, so the
// engine start thread may set options through it while the GUI thread plays.
#pragma once

#include <mpv/client.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zelq {

struct MpvApi;

class MpvCore {
 public:
  // Creates the handle; Handle() is null when libmpv refused.
  // `on_wakeup` is called on any mpv thread when events wait; it must only notify. Without one,
  // nothing is called until WatchWakeups.
  explicit MpvCore(std::function<void()> on_wakeup = {});
  ~MpvCore();  // blocks until mpv's threads ended (a pending network open is aborted)
  MpvCore(const MpvCore&) = delete;
  MpvCore& operator=(const MpvCore&) = delete;

  mpv_handle* Handle() const { return m_handle; }

  // For a core made without a wake-up call: gives it one. Once, before the core is shared; events
  // that waited already are not announced by it.
  void WatchWakeups(std::function<void()> on_wakeup);

  // Before the engine is initialised only.
  bool SetOption(const char* name, const QString& value);
  // Starts the engine with the options set so far; its log lines of `log_level` and above then
  // come as events. False (the handle is then of no use) when there is no handle or the engine
  // refused an option.
  bool Initialize(const char* log_level);
  // Property changes of `name` come as MPV_EVENT_PROPERTY_CHANGE with `reply_id`.
  bool Observe(uint64_t reply_id, const char* name, mpv_format format);
  // The next waiting event, or null when none waits. GUI thread; the event stays valid until
  // the next call.
  mpv_event* NextEvent();

  // The GUI thread is the render thread: a call that waits for the engine's core can wait for
  // the video output, which waits for our next render. So everything the GUI thread does on a
  // running engine is asynchronous: these return at once, and the engine applies them in order.
  bool SetPropertyAsync(const char* name, const QString& value);
  bool SetFlagAsync(const char* name, bool value);
  bool SetDoubleAsync(const char* name, double value);
  // A string-list option given element by element, so no element is ever split at a comma.
  bool SetStringListAsync(const char* name, const std::vector<QString>& values);
  // The reply arrives as MPV_EVENT_GET_PROPERTY_REPLY with `reply_id`.
  bool GetNodeAsync(uint64_t reply_id, const char* name);
  bool CommandAsync(std::initializer_list<QString> args) { return CommandAsync(0, args); }
  // The reply arrives as MPV_EVENT_COMMAND_REPLY with `reply_id`, the command's result in it.
  bool CommandAsync(uint64_t reply_id, std::initializer_list<QString> args);

  // Blocking read, for tools and tests (not for the GUI thread while video plays).
  std::optional<QString> GetString(const char* name) const;

 private:
  static void Wakeup(void* self);
  const MpvApi* m_api = nullptr;
  mpv_handle* m_handle = nullptr;
  std::function<void()> m_on_wakeup;
};

}  // namespace zelq

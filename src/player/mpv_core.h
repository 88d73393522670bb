// The one libmpv handle of the run, owned. Internal to the player folder.
//
// Created and destroyed on the GUI thread. The client API itself is thread-safe, so the engine
// start thread may set options through it while the GUI thread plays.
#pragma once

#include <mpv/client.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace zelq {

class MpvCore {
 public:
  // Creates and initialises the handle; Handle() is null when libmpv refused.
  // `on_wakeup` is called on any mpv thread when events wait; it must only notify.
  explicit MpvCore(std::function<void()> on_wakeup);
  ~MpvCore();  // blocks until mpv's threads ended (a pending network open is aborted)
  MpvCore(const MpvCore&) = delete;
  MpvCore& operator=(const MpvCore&) = delete;

  mpv_handle* Handle() const { return m_handle; }

  bool SetOption(const char* name, const QString& value);
  bool SetProperty(const char* name, const QString& value);
  bool SetFlag(const char* name, bool value);
  bool SetDouble(const char* name, double value);
  std::optional<QString> GetString(const char* name) const;
  std::optional<double> GetDouble(const char* name) const;
  std::optional<int64_t> GetInt(const char* name) const;
  // A string-list option given element by element, so no element is ever split at a comma.
  bool SetStringList(const char* name, const std::vector<QString>& values);
  // Runs a command asynchronously (never blocks the GUI thread on network work).
  bool CommandAsync(std::initializer_list<QString> args);

 private:
  static void Wakeup(void* self);
  mpv_handle* m_handle = nullptr;
  std::function<void()> m_on_wakeup;
};

}  // namespace zelq

// ProgrammeReminders: "remind me" on the guide's programmes. The context menu of a programme of
// the upcoming list or a day list has one entry; choosing it keeps a reminder in the data
// folder's reminders file (ReminderStore). At the programme's start by the server's clock the
// tray shows a balloon with the channel name and the programme title, and a click on that
// balloon plays the channel.
//
// Timing: one single-shot timer aimed at the earliest reminder, aimed again whenever a reminder
// is added or fires and when the server clock offset becomes known. A wait longer than
// Options::longest_wait is cut there and the timer aimed again then, as the computer's clock may
// be set or the computer may sleep meanwhile. A reminder fires when the server clock reaches its
// start, never before; one that fell due while the program ran but the timer could not fire (a
// sleeping computer) fires as soon as it can. Reminders whose start passed while the program was
// closed are dropped when the file is loaded. The clock and the timer are options, so tests do
// not wait for real programmes.
//
// Threads: GUI thread only; the hooks are called on it (from the timer and from
// OnBalloonClicked). Ownership: the language table outlives the reminders; the menu is owned by
// the window given to OfferMenu and goes with the reminders.
#pragma once

#include <QPointer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/reminder_store.h"
#include "directory/guide_service.h"

class QMenu;
class QPoint;
class QWidget;

namespace zelq {
class LanguageTable;
}

namespace zelq::ui {

// A timer that fires once: Aim replaces any aim before it, Cancel drops it. The callback runs on
// the GUI thread, never inside Aim.
class SingleShotTimer {
 public:
  virtual ~SingleShotTimer() = default;
  virtual void Aim(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  virtual void Cancel() = 0;
};

// The program's timer: a precise QTimer.
std::unique_ptr<SingleShotTimer> MakeSingleShotTimer();

struct ProgrammeRemindersOptions {
  // The computer's clock. Default: the system clock.
  std::function<std::chrono::system_clock::time_point()> now;
  // Default: MakeSingleShotTimer.
  std::function<std::unique_ptr<SingleShotTimer>()> make_timer;
  std::chrono::milliseconds longest_wait{std::chrono::hours(1)};
};

class ProgrammeReminders {
 public:
  using Options = ProgrammeRemindersOptions;
  static constexpr const char* kMenuName = "ReminderMenu";

  struct Hooks {
    // Shows the tray balloon of a reminder (title, text).
    std::function<void(const QString& title, const QString& text)> show_balloon;
    // Brings the program forward and plays the channel.
    std::function<void(const std::u16string& channel_id)> play;
  };

  ProgrammeReminders(std::filesystem::path file, const LanguageTable& language, Hooks hooks, Options options = {});
  ~ProgrammeReminders();
  ProgrammeReminders(const ProgrammeReminders&) = delete;
  ProgrammeReminders& operator=(const ProgrammeReminders&) = delete;

  // The server clock offset (server minus local, seconds) is known. The first call loads the
  // file (a reminder added before it loads the file with the offset 0); every call aims the
  // timer again.
  void SetClockOffset(std::int64_t seconds);

  // Opens the programme's menu at `at` (global) over `window`, replacing one still open. The
  // entry is checked when the reminder is set already and disabled when the programme has
  // started. Nothing opens for a programme without a start date and time.
  void OfferMenu(const GuideListing& programme, const QPoint& at, QWidget* window);
  // Sets a reminder for the programme. False when it has no start, has started by the server's
  // clock, or is set already.
  bool Remind(const GuideListing& programme);

  // The balloon of the reminder that fired last was clicked: its channel plays (once).
  void OnBalloonClicked();

  const ReminderStore& Store() const { return m_store; }
  // The open menu, or nullptr.
  QMenu* Menu() const;
  // The server clock now, in milliseconds since 1970.
  std::int64_t ServerNowMs() const;

 private:
  void EnsureLoaded();
  void Aim();
  void Fire();

  const LanguageTable& m_language;
  Hooks m_hooks;
  Options m_options;
  ReminderStore m_store;
  std::unique_ptr<SingleShotTimer> m_timer;
  QPointer<QMenu> m_menu;
  std::int64_t m_offset_s = 0;
  bool m_loaded = false;
  std::u16string m_balloon_channel;  // the channel of the balloon shown last
};

}  // namespace zelq::ui

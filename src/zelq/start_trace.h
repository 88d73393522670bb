// StartTrace: timing lines for the program's benchmarks, written only when the environment
// variable ZELQ_TRACE names a file. Without it FromEnvironment returns null and nothing here
// runs (no timer, no filter, no file).
//
// The file gets one JSON object per line, appended and flushed per line; every line carries
// "ms", wall-clock milliseconds since 1970 to the microsecond, so a harness can set it against
// its own spawn time:
//   {"event":"trace","pid":P}                         the trace began (program start)
//   {"event":"splash"}                                the splash's first paint
//   {"event":"notice","text":"..."}                   the splash says what the start waits for
//   {"event":"main","listed":N,"channels":M}          the main window's first paint once the
//                                                     start showed it (at its end, or earlier when
//                                                     the servers kept it waiting); N channel list
//                                                     entries, M channels
//   {"event":"play","channel":"ID"}                   a channel list double-click played ID
//   {"event":"frame","address":A,"open_ms":..,"first_frame_ms":..}
//                                                     the player's phase times of an open (not of
//                                                     a reconnect); times since Open, -1 unreached
//   {"event":"controls","full_screen":F,"window":[x,y,w,h],"controls":{"NAME":[x,y,w,h],...}}
//                                                     where the visible named controls of the main
//                                                     window and its control bar are on the screen:
//                                                     after the first paint and whenever the window's
//                                                     place or the set of visible controls changed
//                                                     (looked at every 200 ms; tests click there);
//                                                     a list's entries as "LIST/ENTRY"
//   {"event":"status","text":"..."}                    the control bar's status text changed
//   {"event":"pane"}                                  a web pane's engine view first showed (looked
//                                                     at with the controls); where the engine runs
//                                                     in this process, the window system's window
//                                                     may be made again then
//   {"event":"gone"}                                  the main window was taken off the screen by
//                                                     the exit
//   {"event":"stall","phase":"start|run|exit","longest_ms":L,"longest_at":T,"longest_cpu_ms":C}
//                                                     the longest GUI-thread stall of a phase, the
//                                                     wall clock when it ended and the GUI thread's
//                                                     processor time during it (work, not a wait)
// Phases: "start" from the trace's start to 2 s after the main window's first paint; "run" from
// there to the main window's close event; "exit" from there to Finish. A stall is the lateness
// of a repeating 5 ms timer: how much later than due the GUI thread got round to it. The first
// tick is due 5 ms after construction, so "start" includes the synchronous set-up before the
// event loop runs.
//
// ZELQ_TRACE_WATCH=0 leaves the 5 ms timer out: no stall figures (a stall line's longest_ms is
// -1), status, controls or pane lines. A harness that times channel changes against a program
// without the trace sets it, so that the timer's 200 wake-ups a second are not counted against
// ZELQ.
//
// GUI thread only. The watched windows are not owned; a watched window destroyed first simply
// stops being watched. The trace must outlive the main window's browser (its played hook).
// A file that cannot be opened makes the trace silent; nothing here fails the program.
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace zelq::ui {
class ZelqPlayerWnd;
}

namespace zelq {

class StartTrace : public QObject {
 public:
  static constexpr int kTickMs = 5;
  static constexpr int kStartTailMs = 2000;  // "start" ends this long after the main window shows

  // Null unless ZELQ_TRACE is set and not empty.
  static std::unique_ptr<StartTrace> FromEnvironment();

  explicit StartTrace(const QString& file, bool watch = true);
  ~StartTrace() override;

  void WatchSplash(QWidget* splash);
  // Watches the window's first paint and close, the browser's list plays and the player's phases.
  void WatchMainWindow(ui::ZelqPlayerWnd* window);
  // The splash was given this notice.
  void SplashNotice(const QString& text);
  // Writes the longest stall of the phase still open; later calls do nothing.
  void Finish();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Write(QJsonObject line);
  void OnTick();
  void EndPhase(const char* next);
  void WriteControls();
  QString ControlsSignature() const;
  void WatchStatus();
  void WatchPane();

  QFile m_file;
  QTimer m_ticks;
  QElapsedTimer m_clock;
  qint64 m_last_tick_ns = 0;
  double m_last_tick_cpu_ms = 0;
  double m_longest_ms = 0;
  double m_longest_cpu_ms = 0;  // the GUI thread's processor time during the longest stall
  double m_longest_at = 0;
  const char* m_phase = "start";
  bool m_finished = false;
  bool m_watch = true;
  bool m_splash_painted = false;
  bool m_main_painted = false;
  QPointer<QWidget> m_splash;
  QPointer<ui::ZelqPlayerWnd> m_window;
  QPointer<QWidget> m_status;
  QString m_status_text;
  QString m_controls_signature;
  int m_ticks_since_controls = 0;
  bool m_pane_shown = false;
};

}  // namespace zelq

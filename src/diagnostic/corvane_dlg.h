// CCorvaneDlg: the diagnostic tool's dialog. Twenty status lines, three buttons, and a run of
// thirteen checks, one per 200 ms tick of timer 1, each writing its result, icon and colour
// into its own line.
//
// GUI thread only. The system checks run inside the timer handler. The checks that wait (the
// audio and browser checks, which ask the sound server and the browser, and the network checks
// 11 to 13, which wait for replies) run on the dialog's worker thread: the tick starts one and
// the timer pauses; its result comes back to the GUI thread, fills the line, and the next tick
// follows 200 ms later. So lines fill in step order while the dialog keeps repainting and
// answering. Closing or destroying the dialog stops the worker's check and joins it; the
// worker checks return at once when stopped (network_probes.h, system_facts.h).
#pragma once

#include "diagnostic/item_static.h"
#include "diagnostic/probe_result.h"
#include "platform/window_locator.h"

#include <QDialog>
#include <QTimer>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QPushButton;
class QTextBrowser;

namespace zelq {

inline constexpr int kCheckCount = 13;
inline constexpr int kTimerPeriodMs = 200;

// Status line colours and the x position of the status column.
inline constexpr QRgb kColorFailed = qRgb(255, 0, 0);
inline constexpr QRgb kColorAttention = qRgb(255, 150, 0);
inline constexpr QRgb kColorNormal = qRgb(102, 102, 102);
inline constexpr QRgb kColorHeading = qRgb(97, 131, 157);
inline constexpr QRgb kColorBlack = qRgb(0, 0, 0);
inline constexpr int kStatusX = 165;

inline constexpr int kBitmapHeader = 129;
inline constexpr int kBitmapHeaderSeparator = 130;
inline constexpr int kBitmapSection = 133;
inline constexpr int kBitmapRule = 141;
inline constexpr int kIconRunning = 140;
inline constexpr int kIconAttention = 142;
inline constexpr int kIconNormal = 143;
inline constexpr int kIconFailed = 144;
inline constexpr int kIconWaiting = 161;
inline constexpr BitmapRect kIconRect{6, 6, 16, 16};

inline constexpr int kLineProgress = 1019;

// One step of the run: the line it writes, the string of its label, and whether its probe runs
// on the worker thread (it waits on the network or on a program it asks) rather than in the
// tick.
struct CheckStep {
  int step;
  int line_id;
  int label_id;
  bool on_worker;
};
inline constexpr std::array<CheckStep, kCheckCount> kCheckSteps = {{
    {1, 1002, 135, false}, {2, 1003, 136, false}, {3, 1004, 137, false}, {4, 1005, 138, false},
    {5, 1006, 139, true}, {6, 1008, 141, true}, {7, 1010, 143, false}, {8, 1011, 144, false},
    {9, 1013, 146, false}, {10, 1014, 147, false}, {11, 1009, 142, true}, {12, 1016, 149, true},
    {13, 1017, 150, true},
}};

using ProbeSet = std::array<Probe, kCheckCount>;

class CCorvaneDlg : public QDialog {
  Q_OBJECT

 public:
  // `probes` are the thirteen checks in step order (an empty one cannot check); those of the
  // worker steps are called on the worker thread. The run starts at once. With `findable` the
  // dialog answers BringWindowForward() for its caption.
  explicit CCorvaneDlg(ProbeSet probes, bool findable = true, QWidget* parent = nullptr);
  ~CCorvaneDlg() override;

  // Button 1: clears every status, then runs the thirteen checks again. Ignored while a run
  // goes on.
  void RunChecks();
  // Button 3: opens ZELQhelper_cn/11.html from the program folder in the help window, or says
  // in a message box that it cannot.
  void ShowHelp();
  // Line 1019: "step n of 13" for n up to 13, the completion text after that.
  void ShowProgress(int n);
  // Timer 1: runs the step the counter names, or starts it on the worker thread. Does nothing
  // while a worker step is out or no run goes on.
  void OnTimerTick();

  CItemStatic* Line(int id) const;
  QPushButton* Button(int id) const;
  // From start-up or RunChecks until step 13's result is shown or the dialog closes.
  bool IsRunning() const { return m_running; }
  int StepCounter() const { return m_step; }
  QWidget* HelpWindow() const;

  static QString HelpTopicPath();

 public slots:
  void done(int result) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void LayOutLines();
  void SetIcon(CItemStatic* line, int bitmap_id);
  void BringForward();
  // Runs step `s` on the worker; it leaves its result in m_worker_result and wakes the GUI
  // thread with a queued call of TakeWorkerResult.
  void StartOnWorker(int s);
  Q_INVOKABLE void TakeWorkerResult();
  // Writes step `s`'s result into its line, moves the arrow, counts on; ends the run after 13.
  void ShowResult(int s, ProbeResult result, QString text);
  // Stops the timer and the worker's check (joined; it returns promptly once stopped).
  void StopRun();

  ProbeSet m_probes;
  std::map<int, CItemStatic*> m_lines;
  std::map<int, QPushButton*> m_buttons;
  QTimer m_timer;
  int m_step = 1;  // the step the next tick runs
  bool m_running = false;
  bool m_worker_busy = false;  // a worker step is out: ticks wait for its result
  std::uint64_t m_run = 0;     // counts runs: a result of a stopped run is dropped

  struct WorkerResult {
    std::uint64_t run;
    int step;
    ProbeResult result;
    QString text;
  };
  std::mutex m_worker_result_mutex;
  std::optional<WorkerResult> m_worker_result;  // guarded by m_worker_result_mutex
  std::jthread m_worker;  // the current worker step; stopped and joined by StopRun
  std::unique_ptr<QWidget> m_help;
  QTextBrowser* m_help_browser = nullptr;
  std::unique_ptr<WindowBeacon> m_beacon;  // last: gone before anything its callback touches
};

}  // namespace zelq

// ExitReaper: the exit's blocking ends (the statistics worker's last upload, the joins of
// cancelled transfers) run off the GUI thread, so the window goes at once and the event loop
// keeps running while they finish.
//
// Its threads are started with the reaper, long before the exit, and wait idle: a thread
// started while the playback engine's libraries load waits for the loader (hundreds of ms under
// load), and the exit often comes just then. Run hands the jobs to them: each free thread takes
// the next job, so a slow end (the last upload) never holds up the others. `done` is called
// once, on the GUI thread (through `context`'s event queue), when the last job has returned.
// The jobs own what they end (moved into them) and touch nothing of the GUI.
//
// Threads: construct, Run and destroy on the GUI thread; Finished from any thread. The
// destructor lets every job handed over run to its end and joins the threads. `context` must
// outlive the reaper.
#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zelq::ui {

class ExitReaper {
 public:
  explicit ExitReaper(int threads = 3);
  ~ExitReaper();
  ExitReaper(const ExitReaper&) = delete;
  ExitReaper& operator=(const ExitReaper&) = delete;

  // Once only: runs the jobs, then `done` on `context`'s thread.
  void Run(std::vector<std::function<void()>> jobs, QObject* context, std::function<void()> done);
  // True once Run was called and every job has returned.
  bool Finished() const;

 private:
  void Work();

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_jobs;
  int m_left = -1;  // jobs handed over and not yet returned; -1 before Run
  bool m_quit = false;
  QObject* m_context = nullptr;
  std::function<void()> m_done;
  std::vector<std::thread> m_threads;  // last: started when everything above exists
};

}  // namespace zelq::ui

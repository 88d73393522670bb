// ExitReaper: the exit's blocking ends (the statistics worker's last upload, the joins of
// cancelled transfers) run off the GUI thread, so the window goes at once and the event loop
// keeps running while they finish.
//
// Each job runs on a thread of its own, all at once: one slow end never delays another. `done`
// is called once, on the GUI thread (through `context`'s event queue), when the last job has
// returned. The jobs own what they end (moved into them) and touch nothing of the GUI.
//
// Threads: construct and destroy on the GUI thread; Finished from any thread. The destructor
// joins every job thread: it waits for a job still running. `context` must outlive the reaper.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace zelq::ui {

class ExitReaper {
 public:
  ExitReaper(std::vector<std::function<void()>> jobs, QObject* context, std::function<void()> done);
  ~ExitReaper();
  ExitReaper(const ExitReaper&) = delete;
  ExitReaper& operator=(const ExitReaper&) = delete;

  // True once every job has returned.
  bool Finished() const { return m_left->load() == 0; }

 private:
  std::shared_ptr<std::atomic<int>> m_left;
  std::vector<std::thread> m_threads;
};

}  // namespace zelq::ui

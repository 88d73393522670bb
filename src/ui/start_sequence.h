// The start sequence: steps run strictly in the order they were added, each on the thread it
// names. Blocking steps (network, files) run on one worker thread; GUI steps run on the GUI
// thread, which stays free meanwhile (the splash keeps animating, the window keeps painting).
//
// Hand-over: a worker step's effects are visible to the next GUI step and the other way round
// (each step starts after the previous one finished, through the worker's queue or the GUI
// thread's event queue). Steps therefore share plain state without locks, as long as nothing
// else touches it while the sequence runs.
//
// Stop: Abandon() runs no further step. A worker step already running cannot be interrupted;
// Abandon waits for it up to `wait`, and after that the worker is left to finish alone: it only
// holds what its step functions captured, so they must capture shared ownership of what they use,
// never the window. Create and use on the GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelq::ui {

class StartSequence {
 public:
  enum class Where { kWorker, kGui };

  // `gui`: the object whose thread is the GUI thread; GUI steps are dropped once it is gone.
  explicit StartSequence(QObject* gui);
  ~StartSequence();  // Abandon(default wait)
  StartSequence(const StartSequence&) = delete;
  StartSequence& operator=(const StartSequence&) = delete;

  void Add(std::string name, Where where, std::function<void()> step);

  // Calls `act` on the GUI thread `after` the start with the name of the step running then,
  // unless the sequence has finished or been abandoned by then. The steps go on meanwhile: this
  // is how a caller stops waiting on a slow step without giving it up. Before Start.
  void At(std::chrono::milliseconds after, std::function<void(const std::string& step)> act);
  // Called on the GUI thread as each step begins, with its name. Before Start.
  void OnStep(std::function<void(const std::string& step)> hook);

  // Runs the steps in order, then `done` on the GUI thread. Returns at once. Once only.
  void Start(std::function<void()> done = {});

  bool Finished() const { return m_finished; }
  bool Running() const { return m_started && !m_finished && !m_abandoned; }
  // The name of the step running now (or last run).
  std::string CurrentStep() const;

  // No further step runs. Waits up to `wait` for a worker step in progress; returns true when
  // the worker has ended (or never ran), false when it was left running.
  bool Abandon(std::chrono::milliseconds wait = std::chrono::milliseconds(200));

 private:
  struct Step {
    std::string name;
    Where where;
    std::function<void()> run;
  };
  // Shared with the worker, which may outlive the sequence after an abandon.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    bool quit = false;
    bool worker_busy = false;
    bool worker_ended = false;
    std::string current;
  };

  void RunFrom(size_t index);
  void RunOnWorker(size_t index);
  static void WorkerLoop(std::shared_ptr<Shared> shared);

  QPointer<QObject> m_gui;
  std::vector<Step> m_steps;
  std::function<void()> m_done;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void(const std::string&)>>> m_timed;
  std::function<void(const std::string&)> m_on_step;
  std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);  // GUI thread only
  std::thread m_worker;
  bool m_started = false;
  bool m_finished = false;
  bool m_abandoned = false;
};

}  // namespace zelq::ui

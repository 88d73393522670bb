/*
 * Runs a list of steps from the GUI thread. RunFrom calls GUI steps in a loop; at a worker step it
 * queues a job and returns, and the job, once its step is done, posts RunFrom for the next index
 * back to the GUI thread. The job queue, the current step's name and the stop flags sit under one
 * mutex in a block the worker co-owns, so they outlive the sequence if need be. A normal end and
 * Abandon both stop the worker through the quit flag.
 */
#include "ui/start_sequence.h"

#include <QMetaObject>
#include <QTimer>

namespace zelq::ui {

StartSequence::StartSequence(QObject* gui) : m_gui(gui) {}

StartSequence::~StartSequence() { Abandon(); }

void StartSequence::Add(std::string name, Where where, std::function<void()> step) {
  m_steps.push_back(Step{std::move(name), where, std::move(step)});
}

void StartSequence::At(std::chrono::milliseconds after, std::function<void(const std::string& step)> act) {
  m_timed.emplace_back(after, std::move(act));
}

void StartSequence::OnStep(std::function<void(const std::string& step)> hook) { m_on_step = std::move(hook); }

void StartSequence::Start(std::function<void()> done) {
  if (m_started) return;
  m_started = true;
  m_done = std::move(done);
  for (auto& [after, act] : m_timed) {
    if (m_gui.isNull()) break;
    std::weak_ptr<bool> alive = m_alive;
    // The GUI object is the timer's context, so the callback runs on its thread and is dropped
    // when that object dies. The handle is tested before Running(), because `this` may be gone.
    QTimer::singleShot(after, m_gui.data(), [this, alive, act = std::move(act)] {
      if (alive.expired() || !Running()) return;
      act(CurrentStep());
    });
  }
  m_timed.clear();
  bool needs_worker = false;
  for (const Step& step : m_steps) needs_worker = needs_worker || step.where == Where::kWorker;
  if (needs_worker) m_worker = std::thread(WorkerLoop, m_shared);
  RunFrom(0);
}

std::string StartSequence::CurrentStep() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->current;
}

void StartSequence::RunFrom(size_t index) {
  // GUI steps run back to back; a worker step hands over and the worker hands back.
  while (!m_abandoned && index < m_steps.size()) {
    Step& step = m_steps[index];
    {
      std::lock_guard lock(m_shared->mutex);
      m_shared->current = step.name;
    }
    if (m_on_step) m_on_step(step.name);
    // The hook may have ended the sequence (an exit from a window it showed).
    if (m_abandoned) return;
    if (step.where == Where::kWorker) {
      RunOnWorker(index);
      return;
    }
    step.run();
    ++index;
  }
  if (m_abandoned || m_finished) return;
  m_finished = true;
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->quit = true;
  }
  m_shared->changed.notify_all();
  if (m_worker.joinable()) m_worker.join();  // idle by now: it only had to see the quit
  if (m_done) m_done();
}

void StartSequence::RunOnWorker(size_t index) {
  // Copied out of the step, so the function survives if the sequence and its m_steps go while the
  // worker is still in it.
  std::function<void()> run = m_steps[index].run;
  QPointer<QObject> gui = m_gui;
  std::weak_ptr<bool> alive = m_alive;
  auto job = [this, run = std::move(run), gui, alive, index] {
    run();
    if (gui.isNull()) return;
    // Back on the GUI thread, unless the sequence is gone by then.
    QMetaObject::invokeMethod(
        gui.data(),
        [this, alive, index] {
          if (alive.expired()) return;
          RunFrom(index + 1);
        },
        Qt::QueuedConnection);
  };
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->jobs.push_back(std::move(job));
  }
  m_shared->changed.notify_all();
}

void StartSequence::WorkerLoop(std::shared_ptr<Shared> shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    shared->changed.wait(lock, [&] { return shared->quit || !shared->jobs.empty(); });
    if (shared->quit) break;
    std::function<void()> job = std::move(shared->jobs.front());
    shared->jobs.pop_front();
    shared->worker_busy = true;
    // Unlocked while the job runs, so that CurrentStep and Abandon can take the mutex meanwhile.
    lock.unlock();
    job();
    lock.lock();
    shared->worker_busy = false;
  }
  shared->worker_ended = true;
  shared->changed.notify_all();
}

bool StartSequence::Abandon(std::chrono::milliseconds wait) {
  if (!m_abandoned && !m_finished) m_abandoned = true;
  *m_alive = false;
  // Dropping the old flag expires the weak handles held by timers and posted hand-backs, which
  // then return without touching this object.
  m_alive = std::make_shared<bool>(false);
  if (!m_worker.joinable()) return true;
  std::unique_lock lock(m_shared->mutex);
  m_shared->quit = true;
  m_shared->jobs.clear();
  m_shared->changed.notify_all();
  const bool ended = m_shared->changed.wait_for(lock, wait, [&] { return m_shared->worker_ended; });
  lock.unlock();
  if (ended) {
    m_worker.join();
  } else {
    // The step in progress finishes alone; it holds only what it captured.
    m_worker.detach();
  }
  return ended;
}

}  // namespace zelq::ui

#include "ui/exit_reaper.h"

#include <QMetaObject>

namespace zelq::ui {

ExitReaper::ExitReaper(int threads) {
  for (int i = 0; i < threads; ++i) m_threads.emplace_back([this] { Work(); });
}

ExitReaper::~ExitReaper() {
  {
    std::lock_guard lock(m_mutex);
    m_quit = true;
  }
  m_changed.notify_all();
  for (std::thread& thread : m_threads) thread.join();
}

void ExitReaper::Run(std::vector<std::function<void()>> jobs, QObject* context, std::function<void()> done) {
  {
    std::lock_guard lock(m_mutex);
    if (m_left >= 0) return;
    m_context = context;
    m_done = std::move(done);
    m_left = static_cast<int>(jobs.size());
    for (auto& job : jobs) m_jobs.push_back(std::move(job));
  }
  m_changed.notify_all();
  if (jobs.empty()) {
    QMetaObject::invokeMethod(context, [done = m_done] { if (done) done(); }, Qt::QueuedConnection);
  }
}

bool ExitReaper::Finished() const {
  std::lock_guard lock(m_mutex);
  return m_left == 0;
}

void ExitReaper::Work() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    // Jobs handed over run even after the quit: the destructor waits for every end.
    m_changed.wait(lock, [this] { return m_quit || !m_jobs.empty(); });
    if (m_jobs.empty()) return;
    std::function<void()> job = std::move(m_jobs.front());
    m_jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what it owned goes before the count says so
    lock.lock();
    if (--m_left == 0) {
      // The destructor joins this thread before the context can go, so the context is alive.
      QMetaObject::invokeMethod(m_context, [done = m_done] { if (done) done(); }, Qt::QueuedConnection);
    }
  }
}

}  // namespace zelq::ui

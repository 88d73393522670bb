#include "ui/exit_reaper.h"

#include <QMetaObject>

namespace zelq::ui {

ExitReaper::ExitReaper(std::vector<std::function<void()>> jobs, QObject* context, std::function<void()> done)
    : m_left(std::make_shared<std::atomic<int>>(static_cast<int>(jobs.size()))) {
  // The last job to return hands `done` to the GUI thread; the destructor joins before the
  // context can go, so the context is alive whenever a job posts to it.
  auto finish = std::make_shared<std::function<void()>>(std::move(done));
  const auto post = [context, finish] {
    QMetaObject::invokeMethod(context, [finish] { if (*finish) (*finish)(); }, Qt::QueuedConnection);
  };
  if (jobs.empty()) {
    post();
    return;
  }
  m_threads.reserve(jobs.size());
  for (auto& job : jobs) {
    m_threads.emplace_back([job = std::move(job), left = m_left, post]() mutable {
      job();
      job = nullptr;  // what it owned goes before the count says so
      if (left->fetch_sub(1) == 1) post();
    });
  }
}

ExitReaper::~ExitReaper() {
  for (std::thread& thread : m_threads) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace zelq::ui

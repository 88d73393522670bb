/*
 * Delivers a stop request to registered wake functions; one mutex orders Cancel against
 * registrations, so a wake runs from Cancel or from the constructor, never from both.
 */
#include "platform/cancel_signal.h"

#include <algorithm>

namespace zelq {

void CancelSignal::Cancel() {
  std::lock_guard lock(m_mutex);
  if (m_cancelled.exchange(true, std::memory_order_acq_rel)) return;
  // Under the lock: a registration going away waits for its wake to have returned.
  for (const auto& [id, wake] : m_wakes) wake();
}

CancelSignal::Registration::Registration(const CancelSignal* signal, std::function<void()> wake) : m_signal(signal) {
  if (m_signal == nullptr || !wake) return;
  std::lock_guard lock(m_signal->m_mutex);
  if (m_signal->Cancelled()) {
    wake();
    return;
  }
  m_id = m_signal->m_next_id++;
  m_signal->m_wakes.emplace_back(m_id, std::move(wake));
}

CancelSignal::Registration::~Registration() {
  // Id 0 means nothing was stored: the wake was empty or already ran in the constructor. Real ids
  // start at 1.
  if (m_signal == nullptr || m_id == 0) return;
  std::lock_guard lock(m_signal->m_mutex);
  auto& wakes = m_signal->m_wakes;
  wakes.erase(std::remove_if(wakes.begin(), wakes.end(), [this](const auto& entry) { return entry.first == m_id; }),
              wakes.end());
}

}  // namespace zelq

// CallWithin: a blocking call that cannot be cancelled (name resolution, an echo wait) made
// on a thread of its own, waited for only until a deadline or a stop request.
//
// The thread owns `call` (and everything it captured) and the slot its value goes to; it
// touches nothing of the caller's. So the caller may leave early and the thread ends by itself
// whenever the call returns. Callers pass what the call needs by value or shared ownership,
// never by reference. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

namespace zelq {

// The value of `call()`, or std::nullopt when it has not returned by `deadline`, when `stop` is
// requested first, or when no thread could be started for it.
template <class T>
std::optional<T> CallWithin(std::function<T()> call, std::chrono::steady_clock::time_point deadline,
                            std::stop_token stop) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable_any done;
    std::optional<T> value;
  };
  auto slot = std::make_shared<Slot>();
  try {
    std::thread([slot, call = std::move(call)] {
      T value = call();
      std::lock_guard lock(slot->mutex);
      slot->value = std::move(value);
      slot->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lock(slot->mutex);
  slot->done.wait_until(lock, stop, deadline, [&] { return slot->value.has_value(); });
  return std::move(slot->value);
}

}  // namespace zelq

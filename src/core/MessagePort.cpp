/*
 * A mutex-guarded FIFO of messages. post appends a message and wakes waiters; tryTake and take
 * remove from the front; drain repeats tryTake until the queue is empty.
 */
#include "core/MessagePort.h"

namespace vantoro::core {

bool QueueMessagePort::post(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({msg, wParam, lParam});
  }
  // The notify happens after the lock is released, so a woken taker does not block on it straight
  // away.
  posted_.notify_all();
  return true;
}

std::optional<Message> QueueMessagePort::tryTake() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  Message m = queue_.front();
  queue_.pop_front();
  return m;
}

std::optional<Message> QueueMessagePort::take(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!posted_.wait_for(lock, timeout, [&] { return !queue_.empty(); })) return std::nullopt;
  Message m = queue_.front();
  queue_.pop_front();
  return m;
}

size_t QueueMessagePort::drain(const std::function<void(const Message&)>& handler) {
  size_t n = 0;
  // The lock is held only inside each tryTake and not while handler runs, so handler may post, and
  // those messages are taken by this same loop.
  while (auto m = tryTake()) {
    handler(*m);
    ++n;
  }
  return n;
}

size_t QueueMessagePort::size() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace vantoro::core

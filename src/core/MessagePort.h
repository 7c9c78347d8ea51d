#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace vantoro::core {

// A message for the user-interface thread: a number with two parameters, as the
// program's threads have always talked to its main window.
struct Message {
  uint32_t msg = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  bool operator==(const Message&) const = default;
};

// Posting side, callable from any thread. The desktop program delivers posted
// messages on its UI thread; tests and the command-line front use the queue.
class MessagePort {
 public:
  virtual ~MessagePort() = default;
  // False when the receiver is gone and the message was not queued.
  virtual bool post(uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;
};

class QueueMessagePort final : public MessagePort {
 public:
  bool post(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;

  std::optional<Message> tryTake();
  // Waits up to timeout for a message.
  std::optional<Message> take(std::chrono::milliseconds timeout);
  // Hands every queued message to handler, in order; messages posted by the
  // handler are delivered in the same call. Returns how many were handled.
  size_t drain(const std::function<void(const Message&)>& handler);
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Message> queue_;
};

}  // namespace vantoro::core

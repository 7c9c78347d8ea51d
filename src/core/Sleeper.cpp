/*
 * Two sleepers share the same stop-flag rules. SystemSleeper blocks on a condition variable until
 * the deadline or Stop, and ManualSleeper moves a manual clock forward instead of blocking.
 */
#include "core/Sleeper.h"

namespace vantoro::core {

bool SystemSleeper::SleepUntil(MonotonicClock::time_point until) {
  std::unique_lock lock(mutex_);
  // The monotonic point's time since epoch is reused as a steady_clock point for the wait.
  const auto deadline = std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(until.time_since_epoch()));
  // The predicate is checked before waiting, so a Stop made earlier returns false at once;
  // reaching the deadline without a stop returns true.
  wake_.wait_until(lock, deadline, [this] { return stopped_; });
  return !stopped_;
}

void SystemSleeper::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

void SystemSleeper::Reset() {
  std::lock_guard lock(mutex_);
  stopped_ = false;
}

bool ManualSleeper::SleepUntil(MonotonicClock::time_point until) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  const auto now = clock_.monotonic().now();
  // The clock only moves forward: a point already passed leaves it unchanged, and the call still
  // returns true.
  if (until > now) clock_.advance(until - now);
  return true;
}

void ManualSleeper::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
}

void ManualSleeper::Reset() {
  std::lock_guard lock(mutex_);
  stopped_ = false;
}

}  // namespace vantoro::core

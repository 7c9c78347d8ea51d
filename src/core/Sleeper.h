#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/Clock.h"

// Waits that a stop request cuts short: pacing, pauses between commands.
// Injected so that timed code runs instantly and exactly in tests.

namespace vantoro::core {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual const MonotonicClock& clock() const = 0;
  // Sleeps until the clock reaches the point or Stop is called; false when
  // stopped (also when Stop came before the call).
  virtual bool SleepUntil(MonotonicClock::time_point until) = 0;
  bool SleepFor(std::chrono::nanoseconds d) { return SleepUntil(clock().now() + d); }
  // Wakes every sleeper and makes later sleeps return false until Reset.
  virtual void Stop() = 0;
  virtual void Reset() = 0;
};

// Sleeps on the system's monotonic clock.
class SystemSleeper final : public Sleeper {
 public:
  const MonotonicClock& clock() const override { return SystemMonotonic(); }
  bool SleepUntil(MonotonicClock::time_point until) override;
  void Stop() override;
  void Reset() override;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
};

// Moves a manual clock forward to the point instead of waiting.
class ManualSleeper final : public Sleeper {
 public:
  explicit ManualSleeper(ManualClock& clock) : clock_(clock) {}
  const MonotonicClock& clock() const override { return clock_.monotonic(); }
  bool SleepUntil(MonotonicClock::time_point until) override;
  void Stop() override;
  void Reset() override;

 private:
  ManualClock& clock_;
  std::mutex mutex_;
  bool stopped_ = false;
};

}  // namespace vantoro::core

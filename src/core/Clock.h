#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vantoro::core {

// Monotonic time for timeouts, pacing and intervals. Injected so that timing
// logic is tested with a manual clock instead of sleeps.
class MonotonicClock {
 public:
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<std::chrono::steady_clock, duration>;
  virtual ~MonotonicClock() = default;
  virtual time_point now() const = 0;
};

// Calendar time for log stamps, EPG and timers.
class WallClock {
 public:
  using time_point = std::chrono::system_clock::time_point;
  virtual ~WallClock() = default;
  virtual time_point now() const = 0;
};

MonotonicClock& SystemMonotonic();
WallClock& SystemWall();

// A clock that only moves when told to. It offers both views, which move together.
class ManualClock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point wallStart = {})
      : monotonic_(*this), wall_(*this), wallStart_(wallStart) {}
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  void advance(std::chrono::nanoseconds d) { elapsed_.fetch_add(d.count()); }
  MonotonicClock& monotonic() { return monotonic_; }
  WallClock& wall() { return wall_; }

 private:
  struct Monotonic final : MonotonicClock {
    explicit Monotonic(const ManualClock& c) : clock(c) {}
    time_point now() const override {
      return time_point(std::chrono::nanoseconds(clock.elapsed_.load()));
    }
    const ManualClock& clock;
  };
  struct Wall final : WallClock {
    explicit Wall(const ManualClock& c) : clock(c) {}
    time_point now() const override {
      return clock.wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                    std::chrono::nanoseconds(clock.elapsed_.load()));
    }
    const ManualClock& clock;
  };

  Monotonic monotonic_;
  Wall wall_;
  std::chrono::system_clock::time_point wallStart_;
  std::atomic<int64_t> elapsed_{0};
};

}  // namespace vantoro::core

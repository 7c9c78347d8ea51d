/*
 * Supplies the real clocks behind MonotonicClock and WallClock. Each accessor returns a
 * function-local static that is built on the first call and shared by every later caller; the
 * steady clock's reading is cast to the nanosecond duration the interface uses.
 */
#include "core/Clock.h"

namespace vantoro::core {

namespace {

class SystemMonotonicClock final : public MonotonicClock {
 public:
  time_point now() const override {
    return std::chrono::time_point_cast<duration>(std::chrono::steady_clock::now());
  }
};

class SystemWallClock final : public WallClock {
 public:
  time_point now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

MonotonicClock& SystemMonotonic() {
  static SystemMonotonicClock clock;
  return clock;
}

WallClock& SystemWall() {
  static SystemWallClock clock;
  return clock;
}

}  // namespace vantoro::core

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/Clock.h"
#include "ts/SampleBuffer.h"

// The playback reference clock: a millisecond monotonic clock in 100 ns units,
// slewed in whole milliseconds towards the broadcaster's PCR so that a live
// stream neither underruns nor piles up in the queues, plus the timed
// notifications (advises) the presenters wait on.
//
// Threads: every public member may be called from any thread. OnPCR comes from
// the pushing thread, GetTime and the advises from the decoder and presenter
// threads. Advise callbacks run on the clock's own scheduler thread (or on the
// caller of ServeDue) without the clock's lock held: they must be quick, must
// not throw and must not destroy the clock.

namespace vantoro::ts {

// 100 ns units per millisecond of the time base.
inline constexpr int64_t kRefTimePerMs = 10000;
// The unset PCR, as the demultiplexer keeps it: statistics start over.
inline constexpr int64_t kPCRUnset = kSampleTimeUnset;
// A window needs at least this many PCRs before it counts.
inline constexpr int64_t kPCRWindowMinSamples = 100;
// Drift (100 ns) the clock tolerates before it is moved: 0.5 ms.
inline constexpr int64_t kPCRSlewThreshold = 5000;

struct TPCRRefClockOptions {
  // The "use DVB clock" setting: without it PCRs are ignored.
  bool useDVBClock = false;
  // How long PCR differences are averaged before the clock is compared.
  std::chrono::milliseconds window{10000};
  // Off in tests that drive ServeDue themselves.
  bool runScheduler = true;
};

// One read of the clock. `advanced` is false when the value is the previous
// read's because the clock has not moved past it (or was moved back).
struct TRefClockReading {
  int64_t time = 0;  // 100 ns
  bool advanced = false;
};

struct TPCRClockStats {
  bool referenceSet = false;
  int64_t referenceOffset = 0;  // 100 ns, PCR minus clock over the first window
  int64_t windowSamples = 0;
  int64_t adjustments = 0;        // how often the clock was moved
  int64_t totalAdjustmentMs = 0;  // signed sum of the moves
};

class TPCRRefClock {
 public:
  using Callback = std::function<void()>;
  // 0 is never a valid cookie.
  using Cookie = uint64_t;

  explicit TPCRRefClock(TPCRRefClockOptions options = {},
                        const core::MonotonicClock& clock = core::SystemMonotonic());
  // Stops the scheduler thread; pending advises are dropped unfired.
  ~TPCRRefClock();
  TPCRRefClock(const TPCRRefClock&) = delete;
  TPCRRefClock& operator=(const TPCRRefClock&) = delete;

  TRefClockReading GetTime();

  // Switching the setting either way starts the statistics over.
  void SetUseDVBClock(bool on);
  bool UseDVBClock() const;

  // A continuity-corrected PCR (27 MHz), or kPCRUnset after a stream change.
  void OnPCR(int64_t pcr27MHz);
  TPCRClockStats Stats() const;

  // Calls back once when the clock reaches `at` (100 ns); a time already
  // passed fires at once.
  Cookie AdviseTime(int64_t at, Callback callback);
  // Calls back at start, start + period, ... (100 ns); a period that came due
  // while the clock was moved forward still gets its call. 0 when period <= 0
  // or the callback is empty.
  Cookie AdvisePeriodic(int64_t start, int64_t period, Callback callback);
  // False for an unknown cookie. Once it returns, the request is not called
  // again; a call already running on another thread has finished.
  bool Unadvise(Cookie cookie);

  // Fires every request that is due, in time order, and answers when the next
  // one is due. The scheduler thread loops on it; call it yourself only with
  // the scheduler off.
  std::optional<int64_t> ServeDue();

 private:
  struct Request {
    int64_t due = 0;
    int64_t period = 0;  // 0 for a one-shot request
    // Shared so that a callback may unadvise itself while it runs.
    std::shared_ptr<const Callback> callback;
  };

  int64_t NowMsLocked() const;
  int64_t OwnTimeLocked() const;
  TRefClockReading ReadLocked();
  void ResetStatisticsLocked();
  Cookie AddLocked(Request request);
  void SchedulerLoop();

  const core::MonotonicClock& clock_;
  const int64_t windowMs_;

  mutable std::mutex mutex_;
  bool useDVBClock_;
  int64_t offsetMs_ = 0;  // every move of the clock since it was made
  int64_t lastRead_ = INT64_MIN;

  // The observation window. Differences are summed relative to the window's
  // first one so that long uptimes cannot overflow the sum.
  int64_t windowStartMs_ = 0;
  int64_t windowBase_ = 0;
  int64_t windowSum_ = 0;
  int64_t windowSamples_ = 0;
  std::optional<int64_t> reference_;
  int64_t adjustments_ = 0;
  int64_t totalAdjustmentMs_ = 0;

  std::map<Cookie, Request> requests_;
  Cookie nextCookie_ = 1;
  Cookie firingCookie_ = 0;
  std::thread::id firingThread_;
  std::condition_variable fired_;

  bool wakeScheduler_ = false;
  bool stopping_ = false;
  std::condition_variable schedulerWake_;
  std::thread scheduler_;
};

}  // namespace vantoro::ts

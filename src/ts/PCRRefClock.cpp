/*
 * Keeps a time in 100 ns units from a monotonic millisecond clock plus offsetMs_, and moves that
 * offset by whole milliseconds when the averaged PCR-minus-clock difference drifts from the first
 * window's average. Advise requests sit in a map keyed by cookie; ServeDue fires those due, and
 * the scheduler thread loops on it, sleeping until the next due time, a new request, a clock move
 * or shutdown. All state is under mutex_; callbacks run without it, and firingCookie_ with fired_
 * lets Unadvise wait out a running call.
 */
#include "ts/PCRRefClock.h"

#include <pthread.h>

namespace vantoro::ts {

TPCRRefClock::TPCRRefClock(TPCRRefClockOptions options, const core::MonotonicClock& clock)
    : clock_(clock), windowMs_(options.window.count()), useDVBClock_(options.useDVBClock) {
  if (options.runScheduler) {
    scheduler_ = std::thread([this] { SchedulerLoop(); });
    pthread_setname_np(scheduler_.native_handle(), "PCR clock");
  }
}

TPCRRefClock::~TPCRRefClock() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  schedulerWake_.notify_all();
  // stopping_ is set under the lock before the notify, so the scheduler cannot miss the wake
  // between its check and its wait.
  if (scheduler_.joinable()) scheduler_.join();
}

int64_t TPCRRefClock::NowMsLocked() const {
  return std::chrono::floor<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
}

int64_t TPCRRefClock::OwnTimeLocked() const { return (NowMsLocked() + offsetMs_) * kRefTimePerMs; }

TRefClockReading TPCRRefClock::ReadLocked() {
  const int64_t time = OwnTimeLocked();
  // Readings never go backwards: after the offset moves back, the last value is repeated with
  // advanced false until the clock passes it.
  if (time <= lastRead_) return {lastRead_, false};
  lastRead_ = time;
  return {time, true};
}

TRefClockReading TPCRRefClock::GetTime() {
  std::lock_guard lock(mutex_);
  return ReadLocked();
}

void TPCRRefClock::SetUseDVBClock(bool on) {
  std::lock_guard lock(mutex_);
  if (on == useDVBClock_) return;
  useDVBClock_ = on;
  ResetStatisticsLocked();
}

bool TPCRRefClock::UseDVBClock() const {
  std::lock_guard lock(mutex_);
  return useDVBClock_;
}

void TPCRRefClock::ResetStatisticsLocked() {
  windowSamples_ = 0;
  reference_.reset();
  adjustments_ = 0;
  totalAdjustmentMs_ = 0;
}

void TPCRRefClock::OnPCR(int64_t pcr27MHz) {
  std::lock_guard lock(mutex_);
  if (!useDVBClock_) return;
  // A new stream brings a new PCR base: the old reference means nothing there.
  if (pcr27MHz == kPCRUnset) {
    ResetStatisticsLocked();
    return;
  }
  const int64_t nowMs = NowMsLocked();
  // Times 10/27 turns 27 MHz ticks into 100 ns units: 27000000 ticks give 10000000.
  const int64_t difference = pcr27MHz * 10 / 27 - OwnTimeLocked();
  if (windowSamples_ == 0) {
    windowStartMs_ = nowMs;
    windowBase_ = difference;
    windowSum_ = 0;
  }
  windowSum_ += difference - windowBase_;
  ++windowSamples_;
  // A window closes only when both its duration and its minimum sample count are reached.
  if (nowMs - windowStartMs_ < windowMs_ || windowSamples_ < kPCRWindowMinSamples) return;

  const int64_t average = windowBase_ + windowSum_ / windowSamples_;
  windowSamples_ = 0;
  if (!reference_) {
    // Whatever the PCR's distance to our clock is at the start is fine; only
    // a change of it afterwards is drift.
    reference_ = average;
    return;
  }
  const int64_t drift = average - *reference_;
  if (drift >= -kPCRSlewThreshold && drift <= kPCRSlewThreshold) return;
  const int64_t half = drift > 0 ? kRefTimePerMs / 2 : -kRefTimePerMs / 2;
  // Rounds to the nearest millisecond, halves away from zero: a drift of 15000 (1.5 ms) moves the
  // clock by 2 ms, -7000 by -1 ms.
  const int64_t moveMs = (drift + half) / kRefTimePerMs;
  offsetMs_ += moveMs;
  ++adjustments_;
  totalAdjustmentMs_ += moveMs;
  // Requests may have become due, or due later, by the move.
  wakeScheduler_ = true;
  schedulerWake_.notify_all();
}

TPCRClockStats TPCRRefClock::Stats() const {
  std::lock_guard lock(mutex_);
  return {reference_.has_value(), reference_.value_or(0), windowSamples_, adjustments_, totalAdjustmentMs_};
}

TPCRRefClock::Cookie TPCRRefClock::AddLocked(Request request) {
  const Cookie cookie = nextCookie_++;
  requests_.emplace(cookie, std::move(request));
  wakeScheduler_ = true;
  schedulerWake_.notify_all();
  return cookie;
}

TPCRRefClock::Cookie TPCRRefClock::AdviseTime(int64_t at, Callback callback) {
  if (!callback) return 0;
  std::lock_guard lock(mutex_);
  return AddLocked({at, 0, std::make_shared<const Callback>(std::move(callback))});
}

TPCRRefClock::Cookie TPCRRefClock::AdvisePeriodic(int64_t start, int64_t period, Callback callback) {
  if (!callback || period <= 0) return 0;
  std::lock_guard lock(mutex_);
  return AddLocked({start, period, std::make_shared<const Callback>(std::move(callback))});
}

bool TPCRRefClock::Unadvise(Cookie cookie) {
  if (cookie == 0) return false;
  std::unique_lock lock(mutex_);
  const bool found = requests_.erase(cookie) > 0;
  // The caller may free what the callback uses as soon as we return. From
  // inside the callback itself there is nothing to wait for.
  const auto self = std::this_thread::get_id();
  fired_.wait(lock, [&] { return firingCookie_ != cookie || firingThread_ == self; });
  return found;
}

std::optional<int64_t> TPCRRefClock::ServeDue() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const int64_t now = ReadLocked().time;
    auto next = requests_.end();
    // A linear scan picks the earliest due time; among equal times the lowest cookie wins, since
    // the map iterates in cookie order.
    for (auto it = requests_.begin(); it != requests_.end(); ++it) {
      if (next == requests_.end() || it->second.due < next->second.due) next = it;
    }
    if (next == requests_.end()) return std::nullopt;
    if (next->second.due > now) return next->second.due;

    const Cookie cookie = next->first;
    const auto callback = next->second.callback;
    if (next->second.period > 0) {
      // A periodic request moves one period per call, so after a forward jump each missed period
      // fires on its own pass of this loop.
      next->second.due += next->second.period;
    } else {
      requests_.erase(next);
    }
    // Recorded before unlocking so that an Unadvise that erases this request meanwhile still waits
    // for the call to finish.
    firingCookie_ = cookie;
    firingThread_ = std::this_thread::get_id();
    // Without the lock, so that a callback may read the clock or advise again.
    lock.unlock();
    (*callback)();
    lock.lock();
    firingCookie_ = 0;
    fired_.notify_all();
  }
}

void TPCRRefClock::SchedulerLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // Cleared before serving, so a request added or a clock move during ServeDue leaves it set and
    // forces another pass instead of a sleep.
    wakeScheduler_ = false;
    lock.unlock();
    const std::optional<int64_t> next = ServeDue();
    lock.lock();
    const auto woken = [this] { return stopping_ || wakeScheduler_; };
    if (woken()) continue;
    if (!next) {
      schedulerWake_.wait(lock, woken);
      continue;
    }
    // The time base moves in whole milliseconds, so wait whole milliseconds.
    const int64_t ahead = *next - OwnTimeLocked();
    if (ahead <= 0) continue;
    // Rounds up: 15000 units ahead waits 2 ms, so the wait does not end before the request is due.
    schedulerWake_.wait_for(lock, std::chrono::milliseconds((ahead + kRefTimePerMs - 1) / kRefTimePerMs), woken);
  }
}

}  // namespace vantoro::ts

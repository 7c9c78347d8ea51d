/*
 * Keeps a 90 kHz presentation time under one mutex, taken either from the audio output's last
 * reported time or from a free-running anchor, which pairs a stream time with a base reading in
 * nanoseconds. Every public member locks, then uses the Locked helpers, which expect the mutex
 * held. Changing the source, the time base or resuming re-anchors at the current reading, so the
 * time carries on rather than jumping.
 */
#include "media/MediaClock.h"

#include <algorithm>

#include "ts/PCRRefClock.h"

namespace vantoro::media {

namespace {

// 90000 ticks per 1e9 ns reduces to 9/100000; multiplying first keeps precision, so 1 s (1e9 ns)
// gives 90000.
int64_t NsTo90k(int64_t ns) { return ns * 9 / 100000; }

int64_t MonotonicNs(core::MonotonicClock::time_point t) { return t.time_since_epoch().count(); }

}  // namespace

TMediaClock::TMediaClock(const core::MonotonicClock& clock, ts::TPCRRefClock* reference)
    : clock_(clock), reference_(reference) {}

int64_t TMediaClock::BaseNowLocked() const {
  // The reference reading times 100 is taken as nanoseconds, the unit the anchor uses.
  if (useDVBClock_ && reference_) return reference_->GetTime().time * 100;
  return MonotonicNs(clock_.now());
}

int64_t TMediaClock::NowLocked() const {
  if (paused_) return pausedAt_;
  if (source_ == TClockSource::Audio) {
    // Time since the last audio report, never negative and capped at the queued audio: a report of
    // pts 1000 with ahead 900, read 20 ms (1800 ticks) later, gives 1900.
    const int64_t since = std::max<int64_t>(0, NsTo90k(MonotonicNs(clock_.now()) - MonotonicNs(audio_.at)));
    return audio_.pts + std::min(since, audio_.ahead);
  }
  return anchorPts_ + NsTo90k(BaseNowLocked() - anchorBase_);
}

void TMediaClock::AnchorLocked(int64_t pts) {
  anchorPts_ = pts;
  anchorBase_ = BaseNowLocked();
}

void TMediaClock::OnAudioTime(const TAudioTime& time) {
  if (time.pts == kNoPts) return;
  std::lock_guard lock(mutex_);
  audio_ = time;
  source_ = TClockSource::Audio;
  // While paused, a new audio report still moves the frozen reading.
  if (paused_) pausedAt_ = time.pts;
}

void TMediaClock::AudioStopped() {
  std::lock_guard lock(mutex_);
  if (source_ != TClockSource::Audio) return;
  // Read before the source changes, so the free run continues from the audio position.
  const int64_t now = NowLocked();
  source_ = TClockSource::FreeRunning;
  AnchorLocked(now);
}

void TMediaClock::OnVideoFrame(int64_t pts) {
  if (pts == kNoPts) return;
  std::lock_guard lock(mutex_);
  // Only the first frame starts the clock; audio or a running clock ignores it.
  if (source_ != TClockSource::None) return;
  source_ = TClockSource::FreeRunning;
  // With pts 90000 and latency 45000 (500 ms), the clock starts at 45000, so that picture falls
  // due half a second later.
  AnchorLocked(pts - latency_);
  if (paused_) pausedAt_ = pts - latency_;
}

void TMediaClock::SetLatency(int64_t ticks) {
  std::lock_guard lock(mutex_);
  latency_ = std::max<int64_t>(0, ticks);
}

void TMediaClock::SetUseDVBClock(bool on) {
  std::lock_guard lock(mutex_);
  if (on == useDVBClock_) return;
  // The two time bases stand apart; carry on from the current reading.
  const int64_t now = NowLocked();
  useDVBClock_ = on;
  // While paused no anchor is needed: Resume anchors from pausedAt_.
  if (source_ == TClockSource::FreeRunning && !paused_) AnchorLocked(now);
}

bool TMediaClock::UseDVBClock() const {
  std::lock_guard lock(mutex_);
  return useDVBClock_;
}

void TMediaClock::Pause() {
  std::lock_guard lock(mutex_);
  if (paused_) return;
  pausedAt_ = NowLocked();
  paused_ = true;
}

void TMediaClock::Resume() {
  std::lock_guard lock(mutex_);
  if (!paused_) return;
  paused_ = false;
  if (source_ == TClockSource::FreeRunning) {
    AnchorLocked(pausedAt_);
  } else if (source_ == TClockSource::Audio) {
    // Until the device reports again, run on from the paused reading.
    audio_.ahead = std::max<int64_t>(0, audio_.ahead - (pausedAt_ - audio_.pts));
    audio_.pts = pausedAt_;
    audio_.at = clock_.now();
  }
}

bool TMediaClock::Paused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

void TMediaClock::Reset() {
  std::lock_guard lock(mutex_);
  source_ = TClockSource::None;
  // paused_ and the anchor stay; the next audio report or video frame restarts the clock.
  audio_ = {};
  pausedAt_ = 0;
}

std::optional<int64_t> TMediaClock::Now() const {
  std::lock_guard lock(mutex_);
  if (source_ == TClockSource::None) return std::nullopt;
  return NowLocked();
}

TClockSource TMediaClock::Source() const {
  std::lock_guard lock(mutex_);
  return source_;
}

}  // namespace vantoro::media

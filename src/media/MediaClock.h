#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "core/Clock.h"
#include "media/AudioOutput.h"

namespace vantoro::ts {
class TPCRRefClock;
}

// The presentation clock, in 90 kHz stream time. While audio plays, the
// sample being played sets it (between the sound device's callbacks it runs
// on the monotonic clock, never further than the queued audio reaches).
// Without audio it runs freely from the first video frame, on the monotonic
// clock or, with the "use DVB clock" setting, on the PCR-slewed reference
// clock so that a live stream's pace is the broadcaster's.
//
// Threads: every member may be called from any thread.

namespace vantoro::media {

enum class TClockSource { None, Audio, FreeRunning };

class TMediaClock {
 public:
  explicit TMediaClock(const core::MonotonicClock& clock = core::SystemMonotonic(),
                       ts::TPCRRefClock* reference = nullptr);

  // A reading from the audio output; ignored without a time stamp.
  void OnAudioTime(const TAudioTime& time);
  // Audio ended or was switched off: the clock runs on freely from where it is.
  void AudioStopped();
  // Starts the free-running clock at the frame's time (less the latency)
  // when nothing drives it.
  void OnVideoFrame(int64_t pts);
  // How far behind the first frame the free-running clock starts (90 kHz),
  // so pictures wait as long as the held-back sound.
  void SetLatency(int64_t ticks);

  // Takes effect only with a reference clock given.
  void SetUseDVBClock(bool on);
  bool UseDVBClock() const;

  void Pause();
  void Resume();
  bool Paused() const;
  // Forgets the stream, for a channel switch.
  void Reset();

  // Stream time now; nothing before the clock was started.
  std::optional<int64_t> Now() const;
  TClockSource Source() const;

 private:
  int64_t BaseNowLocked() const;  // ns on the free-running time base
  int64_t NowLocked() const;
  void AnchorLocked(int64_t pts);

  const core::MonotonicClock& clock_;
  ts::TPCRRefClock* const reference_;

  mutable std::mutex mutex_;
  TClockSource source_ = TClockSource::None;
  bool useDVBClock_ = false;
  int64_t latency_ = 0;
  bool paused_ = false;
  int64_t pausedAt_ = 0;
  TAudioTime audio_;
  // Free-running: stream time `anchorPts_` at `anchorBase_` (ns).
  int64_t anchorPts_ = 0;
  int64_t anchorBase_ = 0;
};

}  // namespace vantoro::media

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/Sleeper.h"
#include "media/AudioOutput.h"
#include "media/MediaClock.h"
#include "media/SoftwarePresenter.h"
#include "media/VideoScheduler.h"

// Real-time presentation of decoded frames: sound through the audio output,
// which drives the clock, and pictures shown by the scheduler when the clock
// says they are due. The decoder threads hand frames in (waiting while the
// queues are full); a presentation thread ticks the scheduler. The sound
// output is opened by the audio decoding thread on its first frame and
// started and stopped under the presentation's lock.

namespace vantoro::media {

struct TPresentationReport {
  uint64_t shown = 0;
  uint64_t dropped = 0;
  uint64_t underruns = 0;
  bool sound = false;          // the audio output ran
  std::string soundError;      // why there was none
  double avOffsetMs = 0;       // last shown picture minus the clock
};

class TPresentation {
 public:
  explicit TPresentation(const std::atomic<bool>& stop);
  ~TPresentation();

  // From the decoder threads; both wait while their queue is full.
  void VideoFrame(const AVFrame* frame, int64_t pts);
  void AudioFrame(const AVFrame* frame, int64_t pts);
  // The decoders are done: the presentation thread ends once everything
  // queued has been shown and heard.
  void EndOfStreams();
  // Ticks until the end or the stop flag; run on a thread of its own.
  void Run();
  TPresentationReport Report() const;

 private:
  bool WaitFor(const std::function<bool()>& done);

  const std::atomic<bool>& stop_;
  core::SystemSleeper sleeper_;
  TAudioOutput audio_;
  TMediaClock clock_;
  TSoftwarePresenter presenter_;
  TVideoScheduler scheduler_;
  mutable std::mutex mutex_;
  bool audioTried_ = false;
  bool audioOpen_ = false;
  std::string audioError_;
  std::atomic<bool> ended_{false};
};

}  // namespace vantoro::media

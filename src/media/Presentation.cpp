#include "media/Presentation.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vantoro::media {

namespace {

// How often the presentation thread looks at the clock: faster than any
// frame rate it shows.
constexpr auto kTick = std::chrono::milliseconds(5);
// How long a decoder thread waits before it looks again at a full queue.
constexpr auto kRetry = std::chrono::milliseconds(5);

}  // namespace

TPresentation::TPresentation(const std::atomic<bool>& stop) : stop_(stop), scheduler_(presenter_) {}

TPresentation::~TPresentation() { audio_.Close(); }

bool TPresentation::WaitFor(const std::function<bool()>& done) {
  while (!done()) {
    if (stop_ || !sleeper_.SleepFor(kRetry)) return false;
  }
  return true;
}

void TPresentation::VideoFrame(const AVFrame* frame, int64_t pts) {
  if (pts == kNoPts) return;
  clock_.OnVideoFrame(pts);
  WaitFor([&] { return scheduler_.Push(frame, pts); });
}

void TPresentation::AudioFrame(const AVFrame* frame, int64_t pts) {
  {
    std::lock_guard lock(mutex_);
    if (!audioTried_) {
      audioTried_ = true;
      audioOpen_ = audio_.Open(AudioFormatOf(frame));
      if (audioOpen_)
        audio_.Start();
      else
        audioError_ = audio_.LastError();
    }
    if (!audioOpen_) return;
  }
  WaitFor([&] { return audio_.Queue(frame, pts) != TQueueResult::Full; });
}

void TPresentation::EndOfStreams() { ended_ = true; }

void TPresentation::Run() {
  for (;;) {
    bool sound = false;
    {
      std::lock_guard lock(mutex_);
      sound = audioOpen_;
    }
    if (sound) {
      const TAudioTime t = audio_.PlayingTime();
      if (t.pts != kNoPts) clock_.OnAudioTime(t);
    }
    if (const auto now = clock_.Now()) scheduler_.Tick(*now);
    const bool drained = scheduler_.Queued() == 0 && (!sound || audio_.QueuedSamples() == 0);
    if (stop_ || (ended_ && drained)) break;
    if (!sleeper_.SleepFor(kTick)) break;
  }
  // Under the lock: a late audio frame may be opening the output right now.
  std::lock_guard lock(mutex_);
  if (audioOpen_) audio_.Stop();
}

TPresentationReport TPresentation::Report() const {
  TPresentationReport r;
  r.shown = scheduler_.Shown();
  r.dropped = scheduler_.Dropped();
  r.underruns = audio_.Underruns();
  std::lock_guard lock(mutex_);
  r.sound = audioOpen_;
  r.soundError = audioError_;
  if (const auto offset = scheduler_.AVOffset()) r.avOffsetMs = static_cast<double>(*offset) / 90.0;
  return r;
}

}  // namespace vantoro::media

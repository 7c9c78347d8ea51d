#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "media/FFmpegHolders.h"
#include "media/Presenter.h"

// Decides which decoded picture is shown when. The video decoder thread
// queues frames (a bounded queue, in presentation order); the presentation
// thread calls Tick with the clock's time at each display refresh and the
// scheduler hands the picture that is due to the presenter: the newest due
// frame is shown, frames it overtook or that are late by more than a frame
// are dropped, and the last picture stays up when nothing is due.
//
// Threads: Push, Queued, Full, Flush and the counters from any thread; Tick
// and the offset from the presentation thread.

namespace vantoro::media {

// A 25 Hz frame, for a stream that has not shown its rate yet.
inline constexpr int64_t kDefaultFrameDuration = 3600;

struct TVideoSchedulerOptions {
  size_t capacity = 8;
  // Video further than this from the clock (90 kHz) is not waited for nor
  // dropped: a jump in the stream, the clock or both. The scheduler then
  // takes the queued pictures as they come, keeping their spacing.
  int64_t resyncThreshold = 2 * 90000;
};

enum class TTickAction {
  None,      // nothing shown yet
  Shown,     // a new picture went to the presenter
  Repeated,  // the last picture stays up
};

struct TTickResult {
  TTickAction action = TTickAction::None;
  int64_t pts = 0;       // of the picture up now (Shown, Repeated)
  uint32_t dropped = 0;  // frames dropped in this tick
};

class TVideoScheduler {
 public:
  explicit TVideoScheduler(IPresenter& presenter, TVideoSchedulerOptions options = {});
  TVideoScheduler(const TVideoScheduler&) = delete;
  TVideoScheduler& operator=(const TVideoScheduler&) = delete;

  // Takes a reference to the frame. False when the queue is full (the
  // decoder thread waits and tries again) or the frame has no time stamp.
  bool Push(const AVFrame* frame, int64_t pts);
  size_t Queued() const;
  bool Full() const;
  // Drops the queued frames (the picture up stays), for a seek or a switch.
  void Flush();

  // One step at stream time `now` (90 kHz).
  TTickResult Tick(int64_t now);

  // Stream time of the picture up minus the clock, at the last tick; any thread.
  std::optional<int64_t> AVOffset() const {
    const int64_t offset = avOffset_.load();
    return offset == kNoOffset ? std::nullopt : std::optional<int64_t>(offset);
  }
  int64_t FrameDuration() const;
  uint64_t Shown() const { return shown_.load(); }
  uint64_t Dropped() const { return dropped_.load(); }
  uint64_t Repeated() const { return repeated_.load(); }
  uint64_t Resyncs() const { return resyncs_.load(); }

 private:
  struct TQueued {
    FramePtr frame;
    int64_t pts = 0;
  };

  IPresenter& presenter_;
  const TVideoSchedulerOptions options_;

  mutable std::mutex mutex_;
  std::deque<TQueued> queue_;
  int64_t lastQueuedPts_ = INT64_MIN;
  int64_t frameDuration_ = kDefaultFrameDuration;
  bool stillPending_ = true;  // the next picture queued goes up at once

  // Presentation thread only.
  FramePtr current_;
  int64_t currentPts_ = 0;
  // Added to the clock while the video runs apart from it.
  int64_t resyncOffset_ = 0;
  static constexpr int64_t kNoOffset = INT64_MIN;
  std::atomic<int64_t> avOffset_{kNoOffset};
  std::atomic<uint64_t> shown_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> repeated_{0};
  std::atomic<uint64_t> resyncs_{0};
};

}  // namespace vantoro::media

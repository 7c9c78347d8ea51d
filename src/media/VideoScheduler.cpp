#include "media/VideoScheduler.h"

#include <cstdlib>

namespace vantoro::media {

TVideoScheduler::TVideoScheduler(IPresenter& presenter, TVideoSchedulerOptions options)
    : presenter_(presenter), options_(options) {}

bool TVideoScheduler::Push(const AVFrame* frame, int64_t pts) {
  if (!frame || pts == AV_NOPTS_VALUE) return false;
  std::lock_guard lock(mutex_);
  if (queue_.size() >= options_.capacity) return false;
  FramePtr ref(av_frame_clone(frame));
  if (!ref) return false;
  // The spacing of consecutive frames is the stream's frame duration; a
  // gap or a jump back says nothing about it.
  const int64_t step = pts - lastQueuedPts_;
  if (lastQueuedPts_ != INT64_MIN && step > 0 && step <= 4 * kDefaultFrameDuration) frameDuration_ = step;
  lastQueuedPts_ = pts;
  queue_.push_back({std::move(ref), pts});
  return true;
}

size_t TVideoScheduler::Queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool TVideoScheduler::Full() const {
  std::lock_guard lock(mutex_);
  return queue_.size() >= options_.capacity;
}

void TVideoScheduler::Flush() {
  std::lock_guard lock(mutex_);
  queue_.clear();
  lastQueuedPts_ = INT64_MIN;
  stillPending_ = true;
}

int64_t TVideoScheduler::FrameDuration() const {
  std::lock_guard lock(mutex_);
  return frameDuration_;
}

TTickResult TVideoScheduler::Tick(int64_t now) {
  TTickResult result;
  FramePtr next;
  FramePtr still;
  int64_t stillPts = 0;
  {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) {
      const int64_t apart = queue_.front().pts - now;
      // Back within reach of the clock: follow it again.
      if (resyncOffset_ != 0 && std::llabs(apart) <= options_.resyncThreshold) resyncOffset_ = 0;
      if (std::llabs(apart - resyncOffset_) > options_.resyncThreshold) {
        resyncOffset_ = apart;
        ++resyncs_;
      }
      const int64_t t = now + resyncOffset_;
      // A frame whose successor is due too, or that is late by more than a
      // frame, is not worth showing; the last one queued is shown anyway so
      // that a slow decoder still gets pictures on screen.
      while (queue_.size() > 1 && (queue_[1].pts <= t || t - queue_.front().pts > frameDuration_)) {
        queue_.pop_front();
        ++result.dropped;
      }
      if (queue_.front().pts <= t) {
        next = std::move(queue_.front().frame);
        currentPts_ = queue_.front().pts;
        queue_.pop_front();
      } else if (stillPending_) {
        // The first picture after a start or a flush goes up at once, as a
        // still, while the clock (held back by the latency) comes up to it.
        still.reset(av_frame_clone(queue_.front().frame.get()));
        stillPts = queue_.front().pts;
      }
      stillPending_ = false;
    }
  }
  if (still) presenter_.Present(still.get(), stillPts);
  dropped_ += result.dropped;
  if (next) {
    current_ = std::move(next);
    presenter_.Present(current_.get(), currentPts_);
    ++shown_;
    result.action = TTickAction::Shown;
  } else if (current_) {
    ++repeated_;
    result.action = TTickAction::Repeated;
  }
  if (current_) {
    result.pts = currentPts_;
    avOffset_ = currentPts_ - now;
  }
  return result;
}

}  // namespace vantoro::media

/*
 * Takes frames from the decoder threads into the video scheduler and the audio output under one
 * mutex, waiting on a condition variable that the presentation thread signals on every tick. That
 * thread feeds the sound device's playing time into the clock, ticks the scheduler with the
 * clock's time and runs the completion callback once. The mode gates intake, and each flush raises
 * a generation counter so that waiting decoders give up. Sound opens on the first audio frame
 * worth playing and is held back until the latency's worth is queued.
 */
#include "media/PlaybackOutput.h"

#include <algorithm>

extern "C" {
#include <libavutil/frame.h>

#include "core/Thread.h"
}

namespace vantoro::media {

namespace {

// How often the presentation thread looks at the clock: faster than any
// frame rate it shows. Waiting decoders look again at least this often.
constexpr auto kTick = std::chrono::milliseconds(5);
// How long sound waits for the first picture before it plays on its own.
constexpr auto kPictureWait = std::chrono::milliseconds(1500);
// Sound queue room kept free beside the latency: more than the longest
// audio frame (DTS, 2048 samples at 48 kHz).
constexpr int kLatencyHeadroomMs = 100;

}  // namespace

TPlaybackOutput::TPlaybackOutput(IPresenter& presenter, TPlaybackOutputOptions options)
    : options_(options),
      audio_(options.audio),
      clock_(core::SystemMonotonic(), options.reference),
      presenter_(presenter, options.trace),
      scheduler_(presenter_) {
  // The clock starts paused and only runs after Run.
  clock_.SetUseDVBClock(options.reference != nullptr);
  clock_.Pause();
  // Started after every member is built, since Loop uses them all.
  thread_ = std::thread([this] {
    core::NameThisThread("presentation");
    Loop();
  });
}

void TPlaybackOutput::TMarkingPresenter::Present(const AVFrame* frame, int64_t pts) {
  presenter_.Present(frame, pts);
  // Mark is called for every picture shown.
  if (trace_) trace_->Mark(TStartupStage::FirstShown);
}

TPlaybackOutput::~TPlaybackOutput() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so the loop's wait cannot miss it.
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
  // Closed only after the join, because the loop reads the playing time from the audio output.
  audio_.Close();
}

bool TPlaybackOutput::WaitToQueue(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready) {
  // Taken once: a flush during the wait refuses the frame.
  const uint64_t generation = generation_;
  for (;;) {
    if (quit_ || mode_ == TMode::Stopped || generation_ != generation) return false;
    if (ready()) return true;
    // Woken by each loop tick and control call; the timeout rechecks at least every kTick.
    changed_.wait_for(lock, kTick);
  }
}

bool TPlaybackOutput::VideoFrame(const AVFrame* frame, int64_t pts) {
  // A frame without a time stamp is dropped but reported as taken, so the decoder goes on.
  if (pts == kNoPts) return true;
  std::unique_lock lock(mutex_);
  if (mode_ == TMode::Stopped) return false;
  if (firstVideoPts_ == kNoPts) {
    firstVideoPts_ = pts;
    // Wakes an AudioFrame that waits for the first picture.
    changed_.notify_all();
  }
  clock_.OnVideoFrame(pts);
  return WaitToQueue(lock, [&] { return scheduler_.Push(frame, pts); });
}

bool TPlaybackOutput::EnsureSound(const AVFrame* frame) {
  if (!options_.sound) return false;
  const TAudioFormat format = AudioFormatOf(frame);
  if (soundOpen_ && audio_.Format() == format) return true;
  if (soundOpen_) {
    // Another track or a new format: the device is reopened in its format.
    audio_.Close();
    soundOpen_ = false;
    clock_.AudioStopped();
  } else if (soundTried_ && audio_.Format() == format) {
    return false;  // this format failed already
  }
  soundTried_ = true;
  soundOpen_ = audio_.Open(format);
  if (!soundOpen_) {
    soundError_ = audio_.LastError();
    return false;
  }
  StartSoundLocked();
  return true;
}

void TPlaybackOutput::SetLatency(std::chrono::milliseconds latency) {
  std::lock_guard lock(mutex_);
  // A frame or two must still fit beside what is held back.
  const auto most = std::chrono::milliseconds(std::max(0, options_.audio.ringMs - kLatencyHeadroomMs));
  // With ringMs 500 at most 400 ms is allowed, so asking for 600 gives 400; times 90 converts
  // milliseconds to clock ticks.
  latency_ = std::clamp(latency, std::chrono::milliseconds(0), most);
  clock_.SetLatency(latency_.count() * 90);
}

void TPlaybackOutput::StartSoundLocked() {
  soundHeld_ = false;
  if (!soundOpen_ || mode_ != TMode::Running) return;
  // Latency in samples: 300 ms at 48000 Hz wants 14400 queued.
  const auto wanted = static_cast<size_t>(latency_.count()) * static_cast<size_t>(std::max(0, audio_.Format().rate)) / 1000;
  if (audio_.QueuedSamples() < wanted && !audioEnded_) {
    soundHeld_ = true;
    return;
  }
  audio_.Start();
  if (options_.trace) options_.trace->Mark(TStartupStage::FirstSound);
}

bool TPlaybackOutput::AudioFrame(const AVFrame* frame, int64_t pts) {
  std::unique_lock lock(mutex_);
  if (mode_ == TMode::Stopped) return false;
  if (expectVideo_ && firstVideoPts_ == kNoPts && pts != kNoPts) {
    // Playback starts with the first picture: the sound before it (a live
    // stream joined between two key pictures) would only hold the picture
    // back until the clock reached it.
    const uint64_t generation = generation_;
    const auto until = std::chrono::steady_clock::now() + kPictureWait;
    // Waits up to kPictureWait for the first picture; on timeout the sound goes on without it.
    changed_.wait_until(lock, until, [&] {
      return quit_ || mode_ == TMode::Stopped || generation_ != generation || firstVideoPts_ != kNoPts;
    });
    if (quit_ || mode_ == TMode::Stopped || generation_ != generation) return false;
  }
  // Sound that ends by the first picture is dropped: pts 0 with 1152 samples at 48 kHz ends at
  // 2160, before a picture at 3000. Once a frame passes, this never applies again until a flush.
  if (firstVideoPts_ != kNoPts && pts != kNoPts && frame->sample_rate > 0 &&
      pts + int64_t{frame->nb_samples} * 90000 / frame->sample_rate <= firstVideoPts_ && !soundStarted_)
    return true;
  soundStarted_ = true;
  if (!EnsureSound(frame)) return true;  // no sound: the pictures go on alone
  const bool queued = WaitToQueue(lock, [&] { return audio_.Queue(frame, pts) != TQueueResult::Full; });
  if (queued) ++audioFrames_;
  // Each queued frame checks whether the held sound now has enough.
  if (soundHeld_) StartSoundLocked();
  return queued;
}

void TPlaybackOutput::EndOfStream(bool video) {
  {
    std::lock_guard lock(mutex_);
    (video ? videoEnded_ : audioEnded_) = true;
    if (!video && soundHeld_) StartSoundLocked();  // a short sound plays all the same
  }
  changed_.notify_all();
}

void TPlaybackOutput::ExpectStreams(bool video, bool audio) {
  std::lock_guard lock(mutex_);
  expectVideo_ = video;
  expectAudio_ = audio;
  // Ends are cleared, so completion must be reached anew.
  videoEnded_ = audioEnded_ = completed_ = false;
}

void TPlaybackOutput::SetOnComplete(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  onComplete_ = std::move(callback);
}

void TPlaybackOutput::Run() {
  {
    std::lock_guard lock(mutex_);
    mode_ = TMode::Running;
    // The clock resumes before sound starts, so the first audio report finds it running.
    clock_.Resume();
    StartSoundLocked();
  }
  changed_.notify_all();
}

void TPlaybackOutput::Pause() {
  {
    std::lock_guard lock(mutex_);
    mode_ = TMode::Paused;
    clock_.Pause();
    soundHeld_ = false;
    if (soundOpen_) audio_.Stop();
  }
  changed_.notify_all();
}

void TPlaybackOutput::Stop() {
  {
    std::lock_guard lock(mutex_);
    mode_ = TMode::Stopped;
    clock_.Pause();
    soundHeld_ = false;
    if (soundOpen_) audio_.Stop();
  }
  // Flush takes the mutex itself, so it runs after the lock is released.
  Flush();
}

void TPlaybackOutput::Flush() {
  {
    std::lock_guard lock(mutex_);
    // Waiting decoders see the new generation and refuse their frames.
    ++generation_;
    scheduler_.Flush();
    audio_.Clear();
    clock_.Reset();
    videoEnded_ = audioEnded_ = completed_ = false;
    firstVideoPts_ = kNoPts;
    // Lets the drop of sound before the first picture apply to the new stream.
    soundStarted_ = false;
  }
  changed_.notify_all();
}

bool TPlaybackOutput::Running() const {
  std::lock_guard lock(mutex_);
  return mode_ == TMode::Running;
}

TPlaybackCounters TPlaybackOutput::Counters() const {
  // Read before the lock is taken.
  TPlaybackCounters c;
  c.shown = scheduler_.Shown();
  c.dropped = scheduler_.Dropped();
  c.underruns = audio_.Underruns();
  std::lock_guard lock(mutex_);
  c.avOffset = scheduler_.AVOffset();
  c.audioFrames = audioFrames_;
  c.sound = soundOpen_;
  c.soundError = soundError_;
  return c;
}

void TPlaybackOutput::Loop() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    const bool running = mode_ == TMode::Running;
    const bool sound = soundOpen_;
    // Unlocked while querying the device and ticking, so decoders can queue meanwhile; mode_ is
    // checked again after relocking.
    lock.unlock();
    if (sound) {
      const TAudioTime t = audio_.PlayingTime();
      if (t.pts != kNoPts) clock_.OnAudioTime(t);
    }
    if (running) {
      if (const auto now = clock_.Now()) scheduler_.Tick(*now);
    }
    lock.lock();
    std::function<void()> complete;
    // Complete once every expected stream has ended and neither pictures nor samples remain
    // queued; with no stream expected it never completes.
    if (running && mode_ == TMode::Running && !completed_ && (expectVideo_ || expectAudio_) &&
        (!expectVideo_ || videoEnded_) && (!expectAudio_ || audioEnded_) && scheduler_.Queued() == 0 &&
        (!soundOpen_ || audio_.QueuedSamples() == 0)) {
      completed_ = true;
      complete = onComplete_;
    }
    changed_.notify_all();
    if (complete) {
      // Called without the lock, since control members it may call take the same mutex.
      lock.unlock();
      complete();
      lock.lock();
    }
    // The predicate is only quit_, so other notifications do not cut the tick short.
    changed_.wait_for(lock, kTick, [this] { return quit_; });
  }
}

}  // namespace vantoro::media

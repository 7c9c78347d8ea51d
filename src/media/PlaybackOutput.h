#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "media/AudioOutput.h"
#include "media/FrameSink.h"
#include "media/MediaClock.h"
#include "media/Presenter.h"
#include "media/StartupTrace.h"
#include "media/VideoScheduler.h"

// The rendering end of a playing graph: sound through the audio output,
// which drives the clock, and pictures handed to the presenter when the
// clock says they are due. Unlike a one-shot file presentation it lives as
// long as its player: it is paused, resumed, flushed for a seek or a new
// configuration, and reports when every stream it expects has ended and
// been shown and heard.
//
// Threads: the decoder threads hand frames in (waiting while the queues are
// full); a presentation thread of its own ticks the scheduler; the control
// operations come from the player's thread.

namespace vantoro::media {

struct TPlaybackOutputOptions {
  bool sound = true;  // false: audio frames only drive nothing and are dropped
  TAudioOutputOptions audio;
  // The DVB clock: paces pictures when no sound drives the clock.
  ts::TPCRRefClock* reference = nullptr;
  // Where the first picture shown and the first sound are marked; it must
  // outlive the output.
  TStartupTrace* trace = nullptr;
};

struct TPlaybackCounters {
  uint64_t shown = 0;
  uint64_t dropped = 0;
  uint64_t underruns = 0;
  uint64_t audioFrames = 0;  // taken into the sound output
  std::optional<int64_t> avOffset;  // last shown picture minus the clock, 90 kHz
  bool sound = false;
  std::string soundError;
};

class TPlaybackOutput final : public IFrameSink {
 public:
  TPlaybackOutput(IPresenter& presenter, TPlaybackOutputOptions options = {});
  ~TPlaybackOutput() override;
  TPlaybackOutput(const TPlaybackOutput&) = delete;
  TPlaybackOutput& operator=(const TPlaybackOutput&) = delete;

  // IFrameSink. Frames are taken only while paused or running; while
  // stopped, and when a flush comes while waiting, they are refused.
  bool VideoFrame(const AVFrame* frame, int64_t pts) override;
  bool AudioFrame(const AVFrame* frame, int64_t pts) override;
  void EndOfStream(bool video) override;

  // Which streams the end of playback waits for; also clears their ends.
  void ExpectStreams(bool video, bool audio);
  // Called once on the presentation thread when every expected stream has
  // ended and everything was shown and heard.
  void SetOnComplete(std::function<void()> callback);

  void Run();
  void Pause();
  // Pauses and drops everything queued.
  void Stop();
  // Drops the queued pictures and sound and forgets the stream time (a seek,
  // a channel switch); the picture up stays.
  void Flush();
  bool Running() const;

  // How long the first sound waits after it arrived before it is heard
  // (room for a late decoder); it cannot exceed what the sound queue holds.
  void SetLatency(std::chrono::milliseconds latency);

  void SetVolume(float volume) { audio_.SetVolume(volume); }
  float Volume() const { return audio_.Volume(); }
  void SetMute(bool mute) { audio_.SetMute(mute); }
  void SetSpeakers(TSpeakers speakers) { audio_.SetSpeakers(speakers); }
  TSpeakers Speakers() const { return audio_.Speakers(); }

  // Stream time now (90 kHz), for subtitles and statistics.
  std::optional<int64_t> Now() const { return clock_.Now(); }
  TPlaybackCounters Counters() const;

 private:
  enum class TMode { Stopped, Paused, Running };
  // Passes the pictures on and marks the first one in the trace.
  class TMarkingPresenter final : public IPresenter {
   public:
    TMarkingPresenter(IPresenter& presenter, TStartupTrace* trace) : presenter_(presenter), trace_(trace) {}
    void Present(const AVFrame* frame, int64_t pts) override;

   private:
    IPresenter& presenter_;
    TStartupTrace* const trace_;
  };
  // Waits until `ready` or until the frame is to be refused.
  bool WaitToQueue(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready);
  bool EnsureSound(const AVFrame* frame);
  // Starts the sound device once the latency's worth is queued or the sound
  // ended; until then it is held.
  void StartSoundLocked();
  void Loop();

  const TPlaybackOutputOptions options_;
  TAudioOutput audio_;
  TMediaClock clock_;
  TMarkingPresenter presenter_;
  TVideoScheduler scheduler_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  TMode mode_ = TMode::Stopped;
  uint64_t generation_ = 0;  // raised by every flush
  bool quit_ = false;
  bool expectVideo_ = false;
  bool expectAudio_ = false;
  bool videoEnded_ = false;
  bool audioEnded_ = false;
  bool completed_ = false;
  int64_t firstVideoPts_ = kNoPts;  // since the last flush
  bool soundStarted_ = false;
  bool soundHeld_ = false;  // open and running, waiting for the latency to fill
  std::chrono::milliseconds latency_{0};
  std::function<void()> onComplete_;
  bool soundOpen_ = false;
  bool soundTried_ = false;
  std::string soundError_;
  uint64_t audioFrames_ = 0;
  std::thread thread_;
};

}  // namespace vantoro::media

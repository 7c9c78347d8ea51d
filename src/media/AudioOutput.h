#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Clock.h"
#include "media/Decoder.h"

struct SwrContext;

// Sound output through SDL2's audio subsystem. The device is opened in the
// decoded stream's rate and channel count; decoded frames are converted by
// libswresample into a bounded ring of interleaved PCM that SDL's callback
// pulls from. What the callback hands out tells which sample is being played
// now, and that drives the presentation clock while audio plays.
//
// Threads: Open, Close, Start and Stop on the owner's thread; Queue and
// Clear from the audio decoder thread; Fill from SDL's audio thread (or a
// test); the rest from any thread.

namespace vantoro::media {

enum class TSampleType { S16, F32 };

struct TAudioFormat {
  int rate = 0;
  int channels = 0;
  TSampleType type = TSampleType::S16;

  int BytesPerFrame() const { return channels * (type == TSampleType::F32 ? 4 : 2); }
  bool operator==(const TAudioFormat&) const = default;
};

// The device format for decoded frames: their rate and channels, float
// samples kept as float and everything else as 16-bit.
TAudioFormat AudioFormatOf(const AVFrame* frame);

// Where playback stands: the stream time (90 kHz) of the sample being played
// at `at`, and how much queued audio follows it, past which the clock must
// not run on its own.
struct TAudioTime {
  int64_t pts = kNoPts;
  core::MonotonicClock::time_point at{};
  int64_t ahead = 0;  // 90 kHz
};

struct TAudioOutputOptions {
  // Room in the ring; more keeps a slow decoder from underrunning, less
  // keeps a channel switch quick.
  int ringMs = 500;
  // SDL's buffer, in sample frames (a power of two).
  int deviceSamples = 1024;
  // Output latency of the device beyond the buffer SDL hands us, in sample
  // frames; added to what counts as still to be played.
  int extraDeviceSamples = 0;
};

enum class TQueueResult { Queued, Full, Failed };

// The player's audio channel: the left side on both speakers, both sides as
// they are, or the right side on both.
enum class TSpeakers : int { Left = 0, Both = 1, Right = 2 };

class TAudioOutput {
 public:
  explicit TAudioOutput(TAudioOutputOptions options = {},
                        const core::MonotonicClock& clock = core::SystemMonotonic());
  ~TAudioOutput();
  TAudioOutput(const TAudioOutput&) = delete;
  TAudioOutput& operator=(const TAudioOutput&) = delete;

  // Opens the default device in the format (SDL converts if the hardware
  // wants another). The device stays paused until Start. False, with
  // LastError set, when SDL cannot.
  bool Open(const TAudioFormat& format);
  void Close();
  bool IsOpen() const { return device_ != 0; }
  const TAudioFormat& Format() const { return format_; }
  std::string LastError() const { return error_; }

  // Lets SDL's thread pull (Start) or holds it (Stop); the ring is kept.
  void Start();
  void Stop();

  // Converts the frame and appends it to the ring. Full when the ring has no
  // room for it (nothing is taken; try again after the device played some).
  // A frame without a time stamp follows on from the one before.
  TQueueResult Queue(const AVFrame* frame, int64_t pts);
  // Empties the ring, for a channel switch or a seek.
  void Clear();

  // SDL's callback: fills `bytes` of output with queued PCM, the rest with
  // silence.
  void Fill(uint8_t* out, size_t bytes);

  // Sample frames that fit into the ring now / are queued.
  size_t FreeSamples() const;
  size_t QueuedSamples() const;
  // kNoPts in `pts` before the device played anything.
  TAudioTime PlayingTime() const;

  // 0..1; applied as the samples go out.
  void SetVolume(float volume);
  float Volume() const { return volume_.load(); }
  void SetMute(bool mute) { mute_ = mute; }
  // Which side of a stereo stream both speakers play: a dual-mono broadcast
  // carries two languages on left and right. Any thread.
  void SetSpeakers(TSpeakers speakers) { speakers_ = speakers; }
  TSpeakers Speakers() const { return speakers_.load(); }
  bool Mute() const { return mute_.load(); }

  // Callbacks that could not be filled wholly from the ring while audio was
  // expected.
  uint64_t Underruns() const { return underruns_.load(); }

 private:
  bool Convert(const AVFrame* frame);
  void ApplyVolume(uint8_t* data, size_t bytes) const;
  int64_t SamplesTo90k(int64_t samples) const;

  const TAudioOutputOptions options_;
  const core::MonotonicClock& clock_;
  TAudioFormat format_;
  uint32_t device_ = 0;
  bool sdlStarted_ = false;
  std::string error_;

  // Converter state: owned by the Queue thread.
  SwrContext* swr_ = nullptr;
  int swrInFormat_ = -1;
  int swrInRate_ = 0;
  AVChannelLayout swrInLayout_{};
  std::vector<uint8_t> converted_;

  mutable std::mutex mutex_;
  std::vector<uint8_t> ring_;
  size_t head_ = 0;  // where the next byte is read
  size_t fill_ = 0;  // bytes queued
  // Stream time just after the last queued sample.
  int64_t endPts_ = kNoPts;
  TAudioTime playing_;
  bool expecting_ = false;  // audio was queued since the last Clear

  std::atomic<float> volume_{1.0f};
  std::atomic<TSpeakers> speakers_{TSpeakers::Both};
  std::atomic<bool> mute_{false};
  std::atomic<uint64_t> underruns_{0};
};

}  // namespace vantoro::media

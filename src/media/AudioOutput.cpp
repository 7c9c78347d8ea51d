/*
 * Plays decoded audio through an SDL device. Open sizes a byte ring for ringMs of the stream
 * format, and Queue converts each frame with libswresample and appends it under mutex_. SDL's
 * callback runs Fill, which takes whole sample frames, applies speakers and volume outside the
 * lock and pads with silence. Queue advances endPts_ by what it adds, and Fill derives playing_
 * from it. Clear empties the ring and drops the converter, so the next Queue builds a new one.
 */
#include "media/AudioOutput.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vantoro::media {

namespace {

constexpr int64_t kStreamRate = 90000;

// Both ring sample types map to packed (interleaved) formats.
AVSampleFormat SampleFormatOf(TSampleType type) {
  return type == TSampleType::F32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
}

// Set as SDL's callback in Open with this object as userdata; len is the byte size of SDL's
// buffer.
void Callback(void* self, Uint8* stream, int len) {
  static_cast<TAudioOutput*>(self)->Fill(stream, static_cast<size_t>(len));
}

}  // namespace

// Planar formats are reduced to packed first, so planar float and double map to F32; every other
// format, such as S32 or U8, becomes S16.
TAudioFormat AudioFormatOf(const AVFrame* frame) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const AVSampleFormat packed = av_get_packed_sample_fmt(format);
  const bool isFloat = packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL;
  return {frame->sample_rate, frame->ch_layout.nb_channels, isFloat ? TSampleType::F32 : TSampleType::S16};
}

TAudioOutput::TAudioOutput(TAudioOutputOptions options, const core::MonotonicClock& clock)
    : options_(options), clock_(clock) {}

TAudioOutput::~TAudioOutput() {
  Close();
  swr_free(&swr_);
  av_channel_layout_uninit(&swrInLayout_);
}

bool TAudioOutput::Open(const TAudioFormat& format) {
  Close();
  if (format.rate <= 0 || format.channels <= 0 || format.channels > 8) {
    error_ = "unusable audio format";
    return false;
  }
  // SDL would otherwise take over SIGINT and SIGTERM from the program.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error_ = std::string("SDL audio: ") + SDL_GetError();
    return false;
  }
  // Recorded so Close quits the subsystem for this init even when opening the device fails below.
  sdlStarted_ = true;
  SDL_AudioSpec want{};
  want.freq = format.rate;
  want.format = format.type == TSampleType::F32 ? AUDIO_F32SYS : AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(format.channels);
  want.samples = static_cast<Uint16>(options_.deviceSamples);
  want.callback = Callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts for the hardware, so the ring's format
  // is always the stream's.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    error_ = std::string("SDL audio device: ") + SDL_GetError();
    Close();
    return false;
  }
  format_ = format;
  // For example, 48000 Hz with ringMs 500 gives 24000 sample frames; at 4 bytes per stereo S16
  // frame that is 96000 bytes.
  const size_t ringBytes =
      static_cast<size_t>(static_cast<int64_t>(format.rate) * options_.ringMs / 1000) * format.BytesPerFrame();
  std::lock_guard lock(mutex_);
  ring_.assign(ringBytes, 0);
  head_ = fill_ = 0;
  endPts_ = kNoPts;
  playing_ = {};
  expecting_ = false;
  return true;
}

void TAudioOutput::Close() {
  // Closing the device first stops the callback before the subsystem is quit; the reset flags make
  // a second Close do nothing.
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  device_ = 0;
  if (sdlStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  sdlStarted_ = false;
}

void TAudioOutput::Start() {
  if (device_ != 0) SDL_PauseAudioDevice(device_, 0);
}

void TAudioOutput::Stop() {
  if (device_ != 0) SDL_PauseAudioDevice(device_, 1);
}

// Integer division: 1024 frames at 48000 Hz give 1920 ticks; 0 while no format is open.
int64_t TAudioOutput::SamplesTo90k(int64_t samples) const {
  return format_.rate > 0 ? samples * kStreamRate / format_.rate : 0;
}

bool TAudioOutput::Convert(const AVFrame* frame) {
  // The converter is rebuilt only when the input format, rate or layout differ from the last
  // frame's, or after Clear freed it.
  const bool sameInput = swr_ && swrInFormat_ == frame->format && swrInRate_ == frame->sample_rate &&
                         av_channel_layout_compare(&swrInLayout_, &frame->ch_layout) == 0;
  if (!sameInput) {
    swr_free(&swr_);
    av_channel_layout_uninit(&swrInLayout_);
    // A frame that gives only a channel count gets the default layout for that count.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&swrInLayout_, frame->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&swrInLayout_, &frame->ch_layout) < 0)
      return false;
    AVChannelLayout outLayout{};
    // The output takes the default layout of the device's channel count, so swresample remixes a
    // frame with other channels to it.
    av_channel_layout_default(&outLayout, format_.channels);
    const int made = swr_alloc_set_opts2(&swr_, &outLayout, SampleFormatOf(format_.type), format_.rate,
                                         &swrInLayout_, static_cast<AVSampleFormat>(frame->format),
                                         frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    if (made < 0 || swr_init(swr_) < 0) {
      swr_free(&swr_);
      return false;
    }
    swrInFormat_ = frame->format;
    swrInRate_ = frame->sample_rate;
  }
  // swr_get_out_samples counts what the converter has buffered too; converted_ is sized for that,
  // then cut to what swr_convert produced.
  const int room = swr_get_out_samples(swr_, frame->nb_samples);
  if (room < 0) return false;
  converted_.resize(static_cast<size_t>(room) * format_.BytesPerFrame());
  uint8_t* out[] = {converted_.data()};
  const int got = swr_convert(swr_, out, room, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (got < 0) return false;
  converted_.resize(static_cast<size_t>(got) * format_.BytesPerFrame());
  return true;
}

TQueueResult TAudioOutput::Queue(const AVFrame* frame, int64_t pts) {
  if (ring_.empty() || frame->nb_samples <= 0 || frame->sample_rate <= 0) return TQueueResult::Failed;
  // The converter may hand out a few samples more than the frame holds when
  // the rate changes; check the room for the most it could give.
  const int64_t most = av_rescale_rnd(frame->nb_samples, format_.rate, frame->sample_rate, AV_ROUND_UP) + 32;
  // For example, 1152 samples at 44100 Hz into a 48000 Hz ring need ceil(1254) + 32 = 1286 free
  // frames. Fill only removes bytes, so room found here is still there below.
  if (static_cast<int64_t>(FreeSamples()) < most) return TQueueResult::Full;
  if (!Convert(frame)) return TQueueResult::Failed;

  std::lock_guard lock(mutex_);
  const size_t bytes = converted_.size();
  // The copy wraps: with a 1000-byte ring, head 900 and fill 50, tail is 950, and a 120-byte block
  // puts 50 bytes at 950 and 70 at 0.
  size_t tail = (head_ + fill_) % ring_.size();
  const size_t first = std::min(bytes, ring_.size() - tail);
  std::memcpy(ring_.data() + tail, converted_.data(), first);
  std::memcpy(ring_.data(), converted_.data() + first, bytes - first);
  fill_ += bytes;
  const int64_t samples = static_cast<int64_t>(bytes / format_.BytesPerFrame());
  // The ring's end time follows the stream's stamps; a stamp that moved is
  // taken as it is, so a gap in the stream shows in the clock.
  if (pts != kNoPts) endPts_ = pts;
  // endPts_ becomes the time just after this frame's last sample; before any stamp has arrived it
  // stays unknown.
  if (endPts_ != kNoPts) endPts_ += SamplesTo90k(samples);
  expecting_ = true;
  return TQueueResult::Queued;
}

void TAudioOutput::Clear() {
  // The converter may hold a few samples back; they belong to the old stream.
  swr_free(&swr_);
  std::lock_guard lock(mutex_);
  head_ = fill_ = 0;
  endPts_ = kNoPts;
  playing_ = {};
  expecting_ = false;
}

size_t TAudioOutput::FreeSamples() const {
  std::lock_guard lock(mutex_);
  return format_.channels > 0 ? (ring_.size() - fill_) / format_.BytesPerFrame() : 0;
}

size_t TAudioOutput::QueuedSamples() const {
  std::lock_guard lock(mutex_);
  return format_.channels > 0 ? fill_ / format_.BytesPerFrame() : 0;
}

TAudioTime TAudioOutput::PlayingTime() const {
  std::lock_guard lock(mutex_);
  return playing_;
}

void TAudioOutput::SetVolume(float volume) { volume_ = std::clamp(volume, 0.0f, 1.0f); }

void TAudioOutput::ApplyVolume(uint8_t* data, size_t bytes) const {
  if (mute_) {
    std::memset(data, 0, bytes);
    return;
  }
  const TSpeakers speakers = speakers_;
  // Only a stereo stream is remapped; other channel counts play as they are.
  if (speakers != TSpeakers::Both && format_.channels == 2) {
    // One side of each sample frame is copied over the other.
    const size_t sample = format_.type == TSampleType::F32 ? 4 : 2;
    // For Left, each frame's first sample overwrites its second; for Right, the second overwrites
    // the first.
    const size_t from = speakers == TSpeakers::Left ? 0 : sample;
    const size_t to = sample - from;
    for (size_t i = 0; i + 2 * sample <= bytes; i += 2 * sample) std::memcpy(data + i + to, data + i + from, sample);
  }
  const float volume = volume_;
  if (volume >= 1.0f) return;
  if (format_.type == TSampleType::F32) {
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
      float v;
      std::memcpy(&v, data + i, 4);
      v *= volume;
      std::memcpy(data + i, &v, 4);
    }
  } else {
    for (size_t i = 0; i + 2 <= bytes; i += 2) {
      int16_t v;
      std::memcpy(&v, data + i, 2);
      // Volume is at most 1, so the rounded product stays in int16 range.
      v = static_cast<int16_t>(std::lround(v * volume));
      std::memcpy(data + i, &v, 2);
    }
  }
}

void TAudioOutput::Fill(uint8_t* out, size_t bytes) {
  size_t taken = 0;
  {
    std::lock_guard lock(mutex_);
    if (!ring_.empty()) {
      const size_t frameBytes = static_cast<size_t>(format_.BytesPerFrame());
      // Only whole sample frames are taken: asked for 1000 bytes with 10 queued and 4-byte frames,
      // it takes 8.
      taken = std::min(bytes, fill_) / frameBytes * frameBytes;
      const size_t first = std::min(taken, ring_.size() - head_);
      std::memcpy(out, ring_.data() + head_, first);
      std::memcpy(out + first, ring_.data(), taken - first);
      head_ = (head_ + taken) % ring_.size();
      fill_ -= taken;
      // A short callback counts as an underrun only after audio was queued, not while waiting for
      // the first frames.
      if (taken < bytes && expecting_) ++underruns_;
      if (taken > 0 && endPts_ != kNoPts) {
        // The first sample of this buffer starts playing now; what follows
        // it is this buffer, the ring and the device's own latency.
        const int64_t pending = static_cast<int64_t>((taken + fill_) / frameBytes) + options_.extraDeviceSamples;
        // For example, with endPts_ 900000 and 1024 frames taken plus 3072 still queued at 48000
        // Hz, pending is 4096 frames, or 7680 ticks, so playing_.pts is 892320.
        playing_.pts = endPts_ - SamplesTo90k(pending);
        playing_.at = clock_.now();
        playing_.ahead = SamplesTo90k(pending);
      } else if (taken == 0 && playing_.pts != kNoPts) {
        // Nothing more to play: the clock stops where the audio ended.
        playing_.pts = endPts_ - SamplesTo90k(options_.extraDeviceSamples);
        playing_.at = clock_.now();
        playing_.ahead = SamplesTo90k(options_.extraDeviceSamples);
      }
    }
  }
  // Volume and speakers are applied outside the lock, so Queue is not held up by them.
  ApplyVolume(out, taken);
  std::memset(out + taken, 0, bytes - taken);
}

}  // namespace vantoro::media

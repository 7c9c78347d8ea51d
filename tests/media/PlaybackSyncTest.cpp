// Audio and video of a real program stream played together on a simulated
// time line: the sound device pulls a buffer every 1024 samples, the display
// refreshes at 60 Hz, and the manual clock moves from one to the next. The
// picture up must stay within a frame of the sound being played.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <SDL.h>

#include "MediaTestSupport.h"
#include "media/AudioOutput.h"
#include "media/Decoder.h"
#include "media/MediaClock.h"
#include "media/SoftwarePresenter.h"
#include "media/VideoScheduler.h"
#include "ts/TSDemuxer.h"

namespace vantoro::media {
namespace {

using namespace vantoro::media::test;
using namespace std::chrono;

struct TKept {
  FramePtr frame;
  int64_t pts;
};

struct TDecoded {
  std::vector<TKept> video;
  std::vector<TKept> audio;
};

// Demultiplexes the file block by block and decodes both streams.
void DecodeProgramStream(ts::TTSDemuxer& demux, const std::filesystem::path& file, uint8_t audioSubStream,
                         TDecoded& out) {
  ts::TDemuxConfig config;
  config.VideoPID = 0xE0;
  config.AudioPID = static_cast<uint16_t>(0xBD | ts::kAudioTypeAC3);
  config.AudioSelect = audioSubStream;
  config.Flags = ts::kDemuxProgramStream;
  ASSERT_EQ(demux.Configure(config), ts::kDemuxOk);
  demux.Pause();
  demux.Run();
  TDecoder video(TCodec::MPEG2Video);
  TDecoder audio(TCodec::AC3);
  auto keepIn = [](std::vector<TKept>& into) {
    return [&into](const TDecodedFrame& f) {
      if (f.pts != kNoPts) into.push_back({FramePtr(av_frame_clone(f.frame)), f.pts});
    };
  };
  const FrameSink videoSink = keepIn(out.video);
  const FrameSink audioSink = keepIn(out.audio);
  auto drain = [&] {
    while (ts::TSampleBuffer* b = demux.TakeBuffer(ts::kVideoStream, milliseconds(0)))
      video.Decode(b, *b->pool, videoSink);
    while (ts::TSampleBuffer* b = demux.TakeBuffer(ts::kAudioStream, milliseconds(0)))
      audio.Decode(b, *b->pool, audioSink);
  };
  const std::vector<uint8_t> bytes = ReadBytes(file);
  for (size_t pos = 0; pos < bytes.size(); pos += 4000) {
    demux.Push(bytes.data() + pos, std::min<size_t>(4000, bytes.size() - pos));
    drain();
  }
  demux.Push(nullptr, 0);
  drain();
}

TEST(PlaybackSyncTest, ThePictureStaysWithinAFrameOfTheSoundOverTheWholeFile) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  ts::TTSDemuxer demux;  // its pool outlives the decoded frames
  TDecoded decoded;
  DecodeProgramStream(demux, std::filesystem::path(VANTORO_TEST_DATA_DIR) / "media/ps_two_ac3.mpg", 0x80, decoded);
  ASSERT_GE(decoded.video.size(), 45u);  // 2 s at 25 Hz
  ASSERT_GE(decoded.audio.size(), 55u);  // 2 s of 32 ms frames

  constexpr int kDeviceSamples = 1024;
  core::ManualClock manual;
  TAudioOutput sound({.ringMs = 200, .deviceSamples = kDeviceSamples}, manual.monotonic());
  const TAudioFormat format = AudioFormatOf(decoded.audio.front().frame.get());
  ASSERT_TRUE(sound.Open(format)) << sound.LastError();
  TMediaClock clock(manual.monotonic());
  TSoftwarePresenter presenter;
  TVideoScheduler scheduler(presenter, {.capacity = 4});

  std::vector<uint8_t> deviceBuffer(static_cast<size_t>(kDeviceSamples) * format.BytesPerFrame());
  const nanoseconds refresh = nanoseconds(1'000'000'000 / 60);
  int64_t callbacks = 0;
  nanoseconds nextCallback{0}, nextRefresh{0};
  size_t audioNext = 0, videoNext = 0;
  int64_t worstOffset = 0;
  int ticksChecked = 0;
  const auto now = [&] { return manual.monotonic().now().time_since_epoch(); };

  while (true) {
    // The decoder threads keep the queues topped up.
    while (audioNext < decoded.audio.size() &&
           sound.Queue(decoded.audio[audioNext].frame.get(), decoded.audio[audioNext].pts) == TQueueResult::Queued)
      ++audioNext;
    while (videoNext < decoded.video.size() &&
           scheduler.Push(decoded.video[videoNext].frame.get(), decoded.video[videoNext].pts)) {
      clock.OnVideoFrame(decoded.video[videoNext].pts);
      ++videoNext;
    }
    const bool videoLeft = videoNext < decoded.video.size() || scheduler.Queued() > 0;
    if (sound.QueuedSamples() == 0 || !videoLeft) break;

    if (nextCallback <= nextRefresh) {
      manual.advance(nextCallback - now());
      sound.Fill(deviceBuffer.data(), deviceBuffer.size());
      clock.OnAudioTime(sound.PlayingTime());
      ++callbacks;
      nextCallback = nanoseconds(callbacks * kDeviceSamples * 1'000'000'000LL / format.rate);
    } else {
      manual.advance(nextRefresh - now());
      nextRefresh += refresh;
      const std::optional<int64_t> t = clock.Now();
      ASSERT_TRUE(t);
      scheduler.Tick(*t);
      if (const auto offset = scheduler.AVOffset()) {
        worstOffset = std::max(worstOffset, std::abs(*offset));
        ++ticksChecked;
        ASSERT_LE(std::abs(*offset), scheduler.FrameDuration()) << "at " << *t;
      }
    }
  }
  EXPECT_EQ(clock.Source(), TClockSource::Audio);
  EXPECT_EQ(sound.Underruns(), 0u);
  EXPECT_GT(ticksChecked, 100);
  // Sound and pictures start together in this file and the sound lasts as
  // long: every picture is shown, none dropped.
  EXPECT_EQ(scheduler.Dropped(), 0u);
  EXPECT_EQ(scheduler.Shown(), decoded.video.size());
  // The presenter also had the first picture once as a still, before the
  // clock came up to it.
  EXPECT_EQ(presenter.FramesShown(), scheduler.Shown() + 1);
  EXPECT_EQ(presenter.Width(), 160);
  EXPECT_EQ(presenter.Height(), 120);
  RecordProperty("worst_av_offset_90k", static_cast<int>(worstOffset));
}

}  // namespace
}  // namespace vantoro::media

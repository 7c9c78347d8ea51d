// Sound output on SDL's dummy driver. The device is opened but not started,
// so SDL's thread never pulls; the tests pull through Fill the way SDL's
// callback does.

#include "media/AudioOutput.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "MediaTestSupport.h"

namespace vantoro::media {
namespace {

using namespace vantoro::media::test;

// Sample rate of every stream here; one millisecond is 48 sample frames, so the default 500 ms
// ring holds 24000 and 50 ms holds 2400.
constexpr int kRate = 48000;

class AudioOutputTest : public testing::Test {
 protected:
  // Runs once before the suite. The dummy driver lets Open succeed without sound hardware, and the
  // hint stops SDL from installing its own signal handlers over the test runner's.
  static void SetUpTestSuite() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  }

  // Interleaved 16-bit stereo whose samples count up from `first`.
  static FramePtr Ramp(int samples, int16_t first) {
    FramePtr f(av_frame_alloc());
    f->format = AV_SAMPLE_FMT_S16;
    f->sample_rate = kRate;
    av_channel_layout_default(&f->ch_layout, 2);
    f->nb_samples = samples;
    EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
    auto* data = reinterpret_cast<int16_t*>(f->data[0]);
    // The loop counts left and right values alike, so sample frame k holds first + 2k and first +
    // 2k + 1.
    for (int i = 0; i < samples * 2; ++i) data[i] = static_cast<int16_t>(first + i);
    return f;
  }

  static std::vector<int16_t> Pull(TAudioOutput& out, int samples) {
    // Prefilled with 0x5555 so any bytes that Fill leaves untouched stand out; samples counts
    // stereo frames of two values each.
    std::vector<int16_t> got(static_cast<size_t>(samples) * 2, 0x5555);
    out.Fill(reinterpret_cast<uint8_t*>(got.data()), got.size() * sizeof(int16_t));
    return got;
  }

  // PlayingTime stamps its answer with this clock, and the tests advance it by hand.
  core::ManualClock manual_;
};

TEST_F(AudioOutputTest, TheDeviceOpensInTheStreamsFormat) {
  TAudioOutput out({}, manual_.monotonic());
  ASSERT_TRUE(out.Open({kRate, 2, TSampleType::S16})) << out.LastError();
  EXPECT_TRUE(out.IsOpen());
  EXPECT_EQ(out.Format(), (TAudioFormat{kRate, 2, TSampleType::S16}));
  // FreeSamples counts sample frames: 500 ms at 48 kHz is 24000. A rate of zero is refused below.
  EXPECT_EQ(out.FreeSamples(), size_t{kRate / 2});  // 500 ms
  out.Close();
  EXPECT_FALSE(out.IsOpen());
  EXPECT_FALSE(out.Open({0, 2, TSampleType::S16}));
}

TEST_F(AudioOutputTest, SamplesComeOutInOrderAcrossCallbacksThenSilence) {
  TAudioOutput out({}, manual_.monotonic());
  ASSERT_TRUE(out.Open({kRate, 2, TSampleType::S16})) << out.LastError();
  int16_t next = 0;
  for (int i = 0; i < 3; ++i) {
    FramePtr f = Ramp(1000, next);
    ASSERT_EQ(out.Queue(f.get(), kNoPts), TQueueResult::Queued);
    // Each 1000-frame ramp holds 2000 values, so the next one starts 2000 higher and the values
    // run 0..5999 in order.
    next = static_cast<int16_t>(next + 2000);
  }
  EXPECT_EQ(out.QueuedSamples(), 3000u);
  std::vector<int16_t> all;
  for (int i = 0; i < 4; ++i) {
    const auto got = Pull(out, 700);
    all.insert(all.end(), got.begin(), got.end());
  }
  EXPECT_EQ(out.Underruns(), 0u);
  const auto short_ = Pull(out, 700);  // 200 left, then silence
  all.insert(all.end(), short_.begin(), short_.end());
  ASSERT_EQ(all.size(), 3500u * 2);
  for (size_t i = 0; i < all.size(); ++i) {
    const int16_t want = i < 6000 ? static_cast<int16_t>(i) : 0;
    ASSERT_EQ(all[i], want) << "sample value " << i;
  }
  // The short fill counts one underrun, and so does the next fill on an empty ring once audio has
  // played; an empty ring before any audio counts none (see the next test).
  EXPECT_EQ(out.Underruns(), 1u);
  EXPECT_EQ(Pull(out, 10), std::vector<int16_t>(20, 0));
  EXPECT_EQ(out.Underruns(), 2u);
}

TEST_F(AudioOutputTest, SilenceBeforeAnyAudioIsNoUnderrun) {
  TAudioOutput out({}, manual_.monotonic());
  ASSERT_TRUE(out.Open({kRate, 2, TSampleType::S16})) << out.LastError();
  EXPECT_EQ(Pull(out, 100), std::vector<int16_t>(200, 0));
  EXPECT_EQ(out.Underruns(), 0u);
  // No time is known until a stamped frame has played.
  EXPECT_EQ(out.PlayingTime().pts, kNoPts);
}

TEST_F(AudioOutputTest, AFullRingRefusesAFrameUntilTheDevicePlayedSome) {
  // A 2400-frame ring holds two 1000-frame frames, and a third, which would make 3000, is refused
  // whole. After 700 are pulled, 1300 remain and the third fits.
  TAudioOutput out({.ringMs = 50}, manual_.monotonic());  // 2400 samples
  ASSERT_TRUE(out.Open({kRate, 2, TSampleType::S16})) << out.LastError();
  FramePtr f = Ramp(1000, 0);
  EXPECT_EQ(out.Queue(f.get(), 0), TQueueResult::Queued);
  EXPECT_EQ(out.Queue(f.get(), kNoPts), TQueueResult::Queued);
  EXPECT_EQ(out.Queue(f.get(), kNoPts), TQueueResult::Full);
  EXPECT_EQ(out.QueuedSamples(), 2000u);
  Pull(out, 700);
  EXPECT_EQ(out.Queue(f.get(), kNoPts), TQueueResult::Queued);
}

// The time of the sample being played is what was queued minus what is
// still to play: the buffer just handed out, the ring and the device's own
// latency.
TEST_F(AudioOutputTest, PlayingTimeIsTheFirstSampleOfTheBufferJustHandedOut) {
  struct Case {
    int extraDeviceSamples;
    std::vector<int> pulls;  // samples per callback
    int64_t pts;             // after the last pull
    int64_t ahead;
  };
  // Times are in 90 kHz ticks, so 90000 is 1 s and a 960-frame frame (20 ms) is 1800. After pulls
  // of 480 and 480 the buffer just handed out starts at frame 480, 10 ms, giving 90900. Another
  // 480 frames of device latency pull it back to 90000.
  const Case cases[] = {
      {0, {480}, 90000, 3 * 1800},
      {0, {480, 480}, 90900, 3 * 1800 - 900},
      {0, {480, 480, 1000}, 91800, 3 * 1800 - 1800},
      {480, {480, 480}, 90000, 3 * 1800},
  };
  for (const Case& c : cases) {
    TAudioOutput out({.extraDeviceSamples = c.extraDeviceSamples}, manual_.monotonic());
    ASSERT_TRUE(out.Open({kRate, 2, TSampleType::S16})) << out.LastError();
    // Three 20 ms frames from 1 s on; the last two without a stamp.
    for (int i = 0; i < 3; ++i) {
      FramePtr f = Ramp(960, 0);
      ASSERT_EQ(out.Queue(f.get(), i == 0 ? 90000 : kNoPts), TQueueResult::Queued);
    }
    for (int samples : c.pulls) {
      // Advancing before each pull makes t.at the time of the last pull.
      manual_.advance(std::chrono::milliseconds(10));
      Pull(out, samples);
    }
    const TAudioTime t = out.PlayingTime();
    EXPECT_EQ(t.pts, c.pts);
    EXPECT_EQ(t.ahead, c.ahead);
    EXPECT_EQ(t.at, manual_.monotonic().now());
  }
}

TEST_F(AudioOutputTest, AStampThatMovesIsTakenAsItIs) {
  TAudioOutput out({}, manual_.monotonic());
  ASSERT_TRUE(out.Open({kRate, 2, TSampleType::S16})) << out.LastError();
  FramePtr f = Ramp(960, 0);
  ASSERT_EQ(out.Queue(f.get(), 90000), TQueueResult::Queued);
  ASSERT_EQ(out.Queue(f.get(), 500000), TQueueResult::Queued);  // a gap in the stream
  Pull(out, 960);
  Pull(out, 960);
  // After 1920 frames the buffer just handed out starts the second frame, so its own stamp is
  // reported, not 90000 + 1800.
  EXPECT_EQ(out.PlayingTime().pts, 500000);
}

TEST_F(AudioOutputTest, VolumeAndMuteScaleTheSamples) {
  struct Case {
    TSampleType type;
    float volume;
    bool mute;
    float in;
    float want;
  };
  // Volume scales linearly and mute gives zero; a volume of 7 leaves 0.5 unchanged, so values
  // above 1 act as 1.
  const Case cases[] = {
      {TSampleType::S16, 1.0f, false, 1000, 1000}, {TSampleType::S16, 0.5f, false, 1000, 500},
      {TSampleType::S16, 0.5f, true, 1000, 0},     {TSampleType::F32, 0.25f, false, 0.5f, 0.125f},
      {TSampleType::F32, 1.0f, true, 0.5f, 0},     {TSampleType::F32, 7.0f, false, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "volume " << c.volume << (c.mute ? " muted" : ""));
    TAudioOutput out({}, manual_.monotonic());
    // One channel and one sample, so a fill of 2 or 4 bytes reads exactly that sample.
    ASSERT_TRUE(out.Open({kRate, 1, c.type})) << out.LastError();
    FramePtr f(av_frame_alloc());
    f->format = c.type == TSampleType::F32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
    f->sample_rate = kRate;
    av_channel_layout_default(&f->ch_layout, 1);
    f->nb_samples = 1;
    ASSERT_EQ(av_frame_get_buffer(f.get(), 0), 0);
    if (c.type == TSampleType::F32)
      std::memcpy(f->data[0], &c.in, 4);
    else
      *reinterpret_cast<int16_t*>(f->data[0]) = static_cast<int16_t>(c.in);
    out.SetVolume(c.volume);
    out.SetMute(c.mute);
    ASSERT_EQ(out.Queue(f.get(), 0), TQueueResult::Queued);
    uint8_t sample[4] = {};
    out.Fill(sample, c.type == TSampleType::F32 ? 4 : 2);
    float got;
    if (c.type == TSampleType::F32) {
      std::memcpy(&got, sample, 4);
    } else {
      int16_t s;
      std::memcpy(&s, sample, 2);
      got = s;
    }
    EXPECT_EQ(got, c.want);
  }
}

// A dual-mono broadcast: the chosen side plays on both speakers.
TEST_F(AudioOutputTest, TheChosenSideOfAStereoSoundPlaysOnBothSpeakers) {
  struct Case {
    TSpeakers speakers;
    std::vector<int16_t> want;  // the first two sample frames
  };
  const Case cases[] = {
      {TSpeakers::Both, {100, 101, 102, 103}},
      {TSpeakers::Left, {100, 100, 102, 102}},
      {TSpeakers::Right, {101, 101, 103, 103}},
  };
  // Left copies the even values onto both channels, Right the odd ones.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.speakers));
    TAudioOutput out({}, manual_.monotonic());
    ASSERT_TRUE(out.Open({kRate, 2, TSampleType::S16})) << out.LastError();
    out.SetSpeakers(c.speakers);
    ASSERT_EQ(out.Queue(Ramp(2, 100).get(), 0), TQueueResult::Queued);
    EXPECT_EQ(Pull(out, 2), c.want);
  }
}

// A decoded AC-3 tone goes through the converter (planar float to
// interleaved) and comes out sample for sample.
TEST_F(AudioOutputTest, ADecodedToneComesOutAsDecoded) {
  const auto file = std::filesystem::path(VANTORO_TEST_DATA_DIR) / "media/tone.ac3";
  TStream stream;
  stream.bytes = ReadBytes(file);
  stream.units.push_back({0, stream.bytes.size(), 0});
  ts::TSamplePool pool(64, 1000);
  std::vector<FramePtr> frames;
  std::string expected;
  {
    TDecoder decoder(TCodec::AC3);
    auto keep = [&](const TDecodedFrame& d) {
      frames.emplace_back(av_frame_clone(d.frame));
      // PackAudio's bytes for each decoded frame make up the expected output, in decode order.
      expected += PackAudio(d.frame);
    };
    Feed(decoder, pool, stream, TFeed{}, keep);
    SendFlags(decoder, pool, ts::kSampleEndOfStream, keep);
  }
  // More than 30 frames, so the comparison spans many conversions.
  ASSERT_GT(frames.size(), 30u);
  const TAudioFormat format = AudioFormatOf(frames.front().get());
  EXPECT_EQ(format, (TAudioFormat{kRate, 2, TSampleType::F32}));

  // A ring large enough for every frame to queue at once, as the loop's asserts require.
  TAudioOutput out({.ringMs = 2000}, manual_.monotonic());
  ASSERT_TRUE(out.Open(format)) << out.LastError();
  for (const FramePtr& f : frames) ASSERT_EQ(out.Queue(f.get(), kNoPts), TQueueResult::Queued);
  std::string got;
  std::vector<uint8_t> buffer(4096);
  while (out.QueuedSamples() > 0) {
    // Each fill writes the whole 4096 bytes, so got can run past expected; the checks below
    // require that tail to be zeros.
    out.Fill(buffer.data(), buffer.size());
    got.append(reinterpret_cast<const char*>(buffer.data()), buffer.size());
  }
  ASSERT_GE(got.size(), expected.size());
  EXPECT_TRUE(got.compare(0, expected.size(), expected) == 0);
  EXPECT_EQ(got.find_first_not_of('\0', expected.size()), std::string::npos);
}

}  // namespace
}  // namespace vantoro::media

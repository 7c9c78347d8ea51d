// The presentation clock: which source drives it and how it runs between
// readings.

#include "media/MediaClock.h"

#include <gtest/gtest.h>

#include <chrono>

#include "ts/PCRRefClock.h"

namespace vantoro::media {
namespace {

using namespace std::chrono_literals;

class MediaClockTest : public testing::Test {
 protected:
  TAudioTime AudioAt(int64_t pts, int64_t ahead) { return {pts, manual_.monotonic().now(), ahead}; }

  core::ManualClock manual_;
  TMediaClock clock_{manual_.monotonic()};
};

TEST_F(MediaClockTest, NothingDrivesItBeforeAudioOrVideo) {
  EXPECT_FALSE(clock_.Now());
  EXPECT_EQ(clock_.Source(), TClockSource::None);
  manual_.advance(1s);
  EXPECT_FALSE(clock_.Now());
}

// With a latency the first picture waits that long, as the sound does.
TEST_F(MediaClockTest, ALatencyStartsTheFreeClockThatFarBehindTheFirstFrame) {
  clock_.SetLatency(350 * 90);
  clock_.OnVideoFrame(100000);
  EXPECT_EQ(clock_.Now(), 100000 - 350 * 90);
  manual_.advance(350ms);
  EXPECT_EQ(clock_.Now(), 100000);
}

TEST_F(MediaClockTest, WithoutAudioItRunsFromTheFirstVideoFrame) {
  clock_.OnVideoFrame(1000);
  EXPECT_EQ(clock_.Source(), TClockSource::FreeRunning);
  EXPECT_EQ(clock_.Now(), 1000);
  manual_.advance(40ms);
  EXPECT_EQ(clock_.Now(), 1000 + 3600);
  // Later frames do not move it: the scheduler compares them against it.
  clock_.OnVideoFrame(50000);
  manual_.advance(1s);
  EXPECT_EQ(clock_.Now(), 1000 + 3600 + 90000);
}

TEST_F(MediaClockTest, AudioDrivesItAndItRunsOnlyAsFarAsTheQueuedAudio) {
  clock_.OnVideoFrame(1000);
  manual_.advance(100ms);
  clock_.OnAudioTime(AudioAt(500000, 9000));
  EXPECT_EQ(clock_.Source(), TClockSource::Audio);
  struct Step {
    std::chrono::milliseconds advance;
    int64_t now;
  };
  const Step steps[] = {{0ms, 500000}, {50ms, 504500}, {49ms, 508910}, {1ms, 509000}, {100ms, 509000}};
  for (const Step& s : steps) {
    manual_.advance(s.advance);
    EXPECT_EQ(clock_.Now(), s.now);
  }
  // The next reading wins, even behind the run-on.
  clock_.OnAudioTime(AudioAt(508000, 9000));
  EXPECT_EQ(clock_.Now(), 508000);
}

TEST_F(MediaClockTest, WhenAudioStopsItRunsOnFreelyFromWhereItWas) {
  clock_.OnAudioTime(AudioAt(500000, 1800));
  manual_.advance(10ms);
  clock_.AudioStopped();
  EXPECT_EQ(clock_.Source(), TClockSource::FreeRunning);
  EXPECT_EQ(clock_.Now(), 500900);
  manual_.advance(1s);
  EXPECT_EQ(clock_.Now(), 500900 + 90000);
}

TEST_F(MediaClockTest, PauseHoldsTheClockInEitherMode) {
  for (bool audio : {false, true}) {
    SCOPED_TRACE(audio ? "audio" : "free running");
    clock_.Reset();
    if (audio)
      clock_.OnAudioTime(AudioAt(0, 90000));
    else
      clock_.OnVideoFrame(0);
    manual_.advance(100ms);
    clock_.Pause();
    EXPECT_TRUE(clock_.Paused());
    manual_.advance(5s);
    EXPECT_EQ(clock_.Now(), 9000);
    clock_.Resume();
    manual_.advance(100ms);
    EXPECT_EQ(clock_.Now(), 18000);
  }
}

// With the DVB clock setting, the free-running clock follows the reference
// clock when that is moved towards the broadcaster's PCR.
TEST(MediaClockDVBTest, TheDVBClockSettingRunsTheClockOnThePCRSlewedReference) {
  constexpr int64_t kOffset = 123'456'780;  // PCR ahead of us, 100 ns
  constexpr int64_t kDrift = 20000;         // 2 ms over a window: the reference moves 2 ms
  struct Case {
    bool useDVBClock;
    int64_t extra;  // 90 kHz beyond the elapsed time
  };
  for (const Case c : {Case{false, 0}, Case{true, 180}}) {
    SCOPED_TRACE(c.useDVBClock ? "DVB clock" : "monotonic");
    core::ManualClock manual;
    ts::TPCRRefClock reference(ts::TPCRRefClockOptions{true, 10s, false}, manual.monotonic());
    TMediaClock clock(manual.monotonic(), &reference);
    clock.SetUseDVBClock(c.useDVBClock);
    clock.OnVideoFrame(0);
    auto window = [&](int64_t offset) {
      for (int i = 0; i < 101; ++i) {
        manual.advance(100ms);
        reference.OnPCR((manual.monotonic().now().time_since_epoch().count() / 100 + offset) * 27 / 10);
      }
    };
    window(kOffset);
    window(kOffset + kDrift);
    ASSERT_EQ(reference.Stats().totalAdjustmentMs, 2);
    const int64_t elapsed = manual.monotonic().now().time_since_epoch().count() * 9 / 100000;
    EXPECT_EQ(clock.Now(), elapsed + c.extra);
  }
}

}  // namespace
}  // namespace vantoro::media

// The signal window without its widgets: the statistics texts, the time
// format, the rate history and the graph's scale, the ticks that read the
// device and the source, and where the controller's side takes them from.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ControllerRig.h"
#include "SignalTestData.h"
#include "controller/DeviceListPort.h"
#include "controller/PlayerFactory.h"
#include "controller/SignalMonitor.h"
#include "controller/SignalReport.h"
#include "hardware/DeviceList.h"
#include "hardware/FakeDevice.h"
#include "media/SoftwarePresenter.h"
#include "ts/TSDemuxer.h"

namespace {

using namespace vantoro;
using namespace vantoro::controller;
using namespace std::chrono_literals;

using controller::test::FakeSignalSource;
using controller::test::RunningStats;

// Each case gives ticks and ticks per millisecond; the unset value gives an empty text, and the
// others give hh:mm:ss.mmm with half a millisecond rounding up and the hours not wrapping at 24.
// For example, the largest PTS is 8589934591 ticks at 90 per ms, which is 95443717.68 ms and
// rounds to 95443718 ms, that is 26 h, 30 min, 43.718 s.
TEST(SignalTimeText, MillisecondsOfTimeStampsInTheirUnits) {
  struct Case {
    int64_t ticks;
    int64_t perMs;
    const char* text;
  };
  // The last case's expected magnitude is the largest int64 in milliseconds, so negating the value
  // one above the unset value must not overflow.
  const std::vector<Case> cases = {
      {ts::kSampleTimeUnset, 90, ""},
      {ts::kSampleTimeUnset, 27000, ""},
      {0, 90, "00:00:00.000"},
      {1500 * 90, 90, "00:00:01.500"},
      {44, 90, "00:00:00.000"},  // 0.49 ms
      {45, 90, "00:00:00.001"},  // half a millisecond rounds up
      {(26 * 3600000LL + 61001) * 90, 90, "26:01:01.001"},
      {(1LL << 33) - 1, 90, "26:30:43.718"},  // the largest PTS
      {5025 * 27000LL + 13499, 27000, "00:00:05.025"},
      {5025 * 27000LL + 13500, 27000, "00:00:05.026"},
      // Before zero the sign stands in front of the magnitude; read as
      // hours / remainders it would lose its sign below an hour.
      {-1500 * 90, 90, "-00:00:01.500"},
      {-45, 90, "-00:00:00.001"},
      {-(3600000LL + 1500) * 90, 90, "-01:00:01.500"},
      {ts::kSampleTimeUnset + 1, 1, "-2562047788015:12:55.807"},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeStampText(c.ticks, c.perMs), c.text) << c.ticks << " / " << c.perMs;
}

// Field points to one string member of the report, so each case changes one part of the running
// statistics and checks only the label it should affect.
TEST(SignalReport, EachLabelOfTheStatistics) {
  using Field = std::string TSignalReport::*;
  struct Case {
    const char* what;
    std::function<void(media::TSourceStats&)> set;
    Field field;
    const char* text;
  };
  // The default video rate of 500000 bytes a second gives 4.0 MBit/s, and 1006250 bytes a second
  // is 8.05 MBit/s, which rounds to 8.1; 6249 bytes a second is under 0.05 MBit/s and shows 0.0.
  // The raw status words near the end set bits on both sides at once, to show that each state
  // reads only its own stream's bits.
  const std::vector<Case> cases = {
      {"stopped", [](auto& s) { s.state = 0; }, &TSignalReport::filterState, "Stopped"},
      {"paused", [](auto& s) { s.state = 1; }, &TSignalReport::filterState, "Paused"},
      {"running", [](auto& s) { s.state = 2; }, &TSignalReport::filterState, "Running"},
      {"no event", [](auto& s) { s.lastEvent = 0, s.lastEventCount = 5; }, &TSignalReport::lastError, "None"},
      {"overflow", [](auto& s) { s.lastEvent = 1, s.lastEventCount = 3; }, &TSignalReport::lastError,
       "Buffer overflow (3)"},
      {"audio missing", [](auto& s) { s.lastEvent = 2, s.lastEventCount = 1; }, &TSignalReport::lastError,
       "Audio missing (1)"},
      {"gap", [](auto& s) { s.lastEvent = 3, s.lastEventCount = 12; }, &TSignalReport::lastError, "PCR/PTS Gap (12)"},
      {"too late", [](auto& s) { s.lastEvent = 4, s.lastEventCount = 2; }, &TSignalReport::lastError,
       "Graph too late (2)"},
      {"discontinuities", [](auto& s) { s.discontinuities = 4000000000u; }, &TSignalReport::discontinuities,
       "4000000000"},
      {"video queue", [](auto& s) { s.videoQueued = 17; }, &TSignalReport::videoQueued, "17"},
      {"audio queue", [](auto& s) { s.audioQueued = 3; }, &TSignalReport::audioQueued, "3"},
      {"buffers", [](auto& s) { s.buffersAllocated = 0; }, &TSignalReport::buffersAllocated, "0"},
      {"video PTS", [](auto& s) { s.videoPTS = 3723004LL * 90; }, &TSignalReport::videoPTS, "01:02:03.004"},
      {"video PTS unset", [](auto&) {}, &TSignalReport::videoPTS, ""},
      {"audio PTS", [](auto& s) { s.audioPTS = 1000 * 90; }, &TSignalReport::audioPTS, "00:00:01.000"},
      {"PCR", [](auto& s) { s.rawPCR = 61000LL * 27000; }, &TSignalReport::clockPCR, "00:01:01.000"},
      {"PCR unset", [](auto&) {}, &TSignalReport::clockPCR, ""},
      {"drift unknown", [](auto& s) { s.clockDriftMs = INT32_MAX; }, &TSignalReport::clockDrift, "-"},
      {"drift", [](auto& s) { s.clockDriftMs = -12; }, &TSignalReport::clockDrift, "-12 ms"},
      {"no drift", [](auto& s) { s.clockDriftMs = 0; }, &TSignalReport::clockDrift, "0 ms"},
      {"video silent", [](auto& s) { s.status = ts::kStatusVideoFormatKnown; }, &TSignalReport::videoStream, ""},
      {"video format unknown", [](auto& s) { s.status = ts::kStatusVideoDelivering; }, &TSignalReport::videoStream,
       "Video  ???   4.0 MBit/s"},
      {"video", [](auto& s) { s.status = ts::kStatusVideoDelivering | ts::kStatusVideoFormatKnown; },
       &TSignalReport::videoStream, "16:9, MPEG2 Video, 720x576, 25 fps   4.0 MBit/s"},
      {"video rate rounds to tenths",
       [](auto& s) { s.status = ts::kStatusVideoDelivering, s.videoByteRate = 1006250; }, &TSignalReport::videoStream,
       "Video  ???   8.1 MBit/s"},
      {"video rate small", [](auto& s) { s.status = ts::kStatusVideoDelivering, s.videoByteRate = 6249; },
       &TSignalReport::videoStream, "Video  ???   0.0 MBit/s"},
      {"audio silent", [](auto& s) { s.status = ts::kStatusAudioFormatKnown; }, &TSignalReport::audioStream, ""},
      {"audio format unknown", [](auto& s) { s.status = ts::kStatusAudioDelivering; }, &TSignalReport::audioStream,
       "Audio  ???"},
      {"audio", [](auto& s) { s.status = ts::kStatusAudioDelivering | ts::kStatusAudioFormatKnown; },
       &TSignalReport::audioStream, "MPEG Audio, 48 kHz, 192 kbps"},
      {"video no data", [](auto& s) { s.status = ts::kStatusVideoEnabled; }, &TSignalReport::videoState,
       "No data / Unconnected"},
      {"video disabled", [](auto& s) { s.status = ts::kStatusVideoReceiving | media::kSourceVideoConnected; },
       &TSignalReport::videoState, "Disabled / Connected"},
      {"video enabled",
       [](auto& s) { s.status = ts::kStatusVideoReceiving | ts::kStatusVideoEnabled | media::kSourceVideoConnected; },
       &TSignalReport::videoState, "Enabled / Connected"},
      {"video reconnected",
       [](auto& s) { s.status = ts::kStatusVideoReceiving | ts::kStatusVideoEnabled | media::kSourceVideoReconnected; },
       &TSignalReport::videoState, "Enabled / Reconnected"},
      {"video ignores the audio bits", [](auto& s) { s.status = 0x2222; }, &TSignalReport::videoState,
       "No data / Unconnected"},
      {"audio enabled", [](auto& s) { s.status = 0x2202; }, &TSignalReport::audioState, "Enabled / Connected"},
      {"audio disabled reconnected", [](auto& s) { s.status = 0x2022; }, &TSignalReport::audioState,
       "Disabled / Reconnected"},
      {"audio ignores the video bits", [](auto& s) { s.status = 0x1111; }, &TSignalReport::audioState,
       "No data / Unconnected"},
  };
  for (const Case& c : cases) {
    // A fresh copy of the running statistics for each case keeps one case's changes from reaching
    // the next.
    media::TSourceStats s = RunningStats();
    c.set(s);
    // .* reads the member that the case's Field points to from the report built for these
    // statistics.
    EXPECT_EQ(SignalReportOf(s).*c.field, c.text) << c.what;
  }
}

// Only the Delivering bits decide the legends; in the third case the video format is known but
// video is not delivering, so only the audio legend is shown.
TEST(SignalReport, LegendPanelsFollowTheDeliveringBits) {
  struct Case {
    uint32_t status;
    bool video;
    bool audio;
  };
  for (const Case& c : std::vector<Case>{{0, false, false},
                                         {ts::kStatusVideoDelivering, true, false},
                                         {ts::kStatusAudioDelivering | ts::kStatusVideoFormatKnown, false, true},
                                         {ts::kStatusVideoDelivering | ts::kStatusAudioDelivering, true, true}}) {
    media::TSourceStats s = RunningStats();
    s.status = c.status;
    const TSignalReport r = SignalReportOf(s);
    EXPECT_EQ(r.videoLegend, c.video) << c.status;
    EXPECT_EQ(r.audioLegend, c.audio) << c.status;
  }
}

// Without statistics only the two stream texts and the two state texts differ from a default
// report; every other label stays empty.
TEST(SignalReport, StatisticsThatCannotBeReadShowTheErrorTexts) {
  TSignalReport expected;
  expected.videoStream = "Video: Error";
  expected.audioStream = "Audio: Error";
  expected.videoState = expected.audioState = "Disabled / Unconnected";
  EXPECT_EQ(SignalReportOf(std::nullopt), expected);
}

// The split is the width times the level in percent, with the fraction dropped: 33 % of 150 is
// 49.5 and gives 49, and 99 % of 330 is 326.7 and gives 326.
TEST(SignalBar, LevelTextAndTheUncoveredWidth) {
  struct Case {
    int32_t level;
    int width;
    int split;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {0, 200, 0, "0%"}, {50, 200, 100, "50%"}, {100, 200, 200, "100%"}, {33, 150, 49, "33%"}, {99, 330, 326, "99%"}}) {
    EXPECT_EQ(SignalBarSplit(c.level, c.width), c.split) << c.level;
    EXPECT_EQ(SignalLevelText(c.level), c.text);
  }
}

TEST(SignalBar, NetworkReceptionCounts) {
  EXPECT_EQ(ReceptionText({0, 0}), "RTP lost 0, reordered 0");
  // The lost count goes beyond 32 bits, so it must be shown in full without truncation.
  EXPECT_EQ(ReceptionText({12345678901ull, 7}), "RTP lost 12345678901, reordered 7");
}

// The history has a fixed length and starts full of zero samples; each Push drops the sample at
// index 0 and puts the new one at the end.
TEST(RateHistory, StartsWithZerosAndMovesLeftOnEachSample) {
  TRateHistory h;
  ASSERT_EQ(h.Size(), kRateHistoryLength);
  EXPECT_EQ(h.Largest(), 0u);
  EXPECT_EQ(h.Newest(), TRateSample{});
  // Pushing samples 1 to length + 2 leaves samples 3 to length + 2, so index 0 holds the third
  // sample.
  for (uint32_t i = 1; i <= kRateHistoryLength + 2; ++i) h.Push({i * 10, i});
  // The first two samples have left at the left end.
  EXPECT_EQ(h.At(0), (TRateSample{30, 3}));
  EXPECT_EQ(h.At(1), (TRateSample{40, 4}));
  EXPECT_EQ(h.Newest(), (TRateSample{(kRateHistoryLength + 2) * 10, kRateHistoryLength + 2}));
  EXPECT_EQ(h.Largest(), (kRateHistoryLength + 2) * 10);
}

// Largest looks at both the video and the audio rate of every sample still in the history, not
// only at the newest one.
TEST(RateHistory, TheLargestRateIsOfBothStreamsOverTheWholeHistory) {
  TRateHistory h;
  h.Push({100, 900});  // audio above video
  // After length - 1 more pushes the 900 sample has moved to index 0 but is still held, so the
  // next push is the one that drops it.
  for (size_t i = 1; i < kRateHistoryLength; ++i) h.Push({200, 10});
  EXPECT_EQ(h.Largest(), 900u);
  h.Push({200, 10});  // the 900 has left the history
  EXPECT_EQ(h.Largest(), 200u);
}

// y is measured down from the top, so a rate of zero lies on the bottom line at y = height. The
// largest rate reaches 90 % of the height, so at height 100, 500 of 1000 lands at 55 and 333 of
// 1000 at 70; at height 101 the full rate gives 10. With a largest rate of zero there is nothing
// to scale by, and the rates of four billion check that the scaling does not overflow 32 bits.
TEST(RateGraph, TheLargestRateReachesNinetyPercentOfTheHeight) {
  struct Case {
    uint32_t rate;
    uint32_t largest;
    int height;
    int y;
  };
  for (const Case& c : std::vector<Case>{{0, 0, 100, 100},
                                         {500, 0, 100, 100},  // nothing to scale by: the bottom line
                                         {1000, 1000, 100, 10},
                                         {500, 1000, 100, 55},
                                         {333, 1000, 100, 70},
                                         {0, 1000, 100, 100},
                                         {1000, 1000, 101, 10},
                                         {4000000000u, 4000000000u, 100, 10},
                                         {1, 4000000000u, 100, 100}}) {
    EXPECT_EQ(RateY(c.rate, c.largest, c.height), c.y) << c.rate << " of " << c.largest << " in " << c.height;
  }
}

// The manual clock lets the tests move time by exact steps, and TickAfter always advances it
// before the tick, as a timer firing after its interval would.
struct MonitorRig {
  FakeSignalSource source;
  core::ManualClock clock;
  TSignalMonitor monitor{source, clock.monotonic()};
  void TickAfter(std::chrono::milliseconds d) {
    clock.advance(d);
    monitor.Tick();
  }
};

// The first tick always reads the device; after that it is read again only once strictly more than
// 1000 ms have passed since the last read, and in between Reading keeps the old name and level.
TEST(SignalMonitor, TheDeviceIsAskedOnlyWhenMoreThanASecondHasPassed) {
  MonitorRig r;
  r.monitor.Tick();
  EXPECT_EQ(r.source.signalReads, 1);
  EXPECT_EQ(r.monitor.Reading(), (TSignalReading{"DVB File Device", 61}));
  r.source.reading = {"Tuner 2", 30};
  for (int i = 0; i < 4; ++i) r.TickAfter(kSignalTickInterval);  // exactly 1000 ms: not more
  EXPECT_EQ(r.source.signalReads, 1);
  EXPECT_EQ(r.monitor.Reading().deviceName, "DVB File Device");
  // The fifth interval takes the time past 1000 ms, so the new name and level appear now.
  r.TickAfter(kSignalTickInterval);
  EXPECT_EQ(r.source.signalReads, 2);
  EXPECT_EQ(r.monitor.Reading(), (TSignalReading{"Tuner 2", 30}));
}

// Levels are clamped into 0 to 100 before the bar sees them, and the bounds themselves pass
// unchanged.
TEST(SignalMonitor, LevelsOutsideTheBarAreKeptOnIt) {
  for (auto [said, shown] : std::vector<std::pair<int32_t, int32_t>>{{150, 100}, {-5, 0}, {100, 100}, {0, 0}}) {
    MonitorRig r;
    r.source.reading.level = said;
    r.monitor.Tick();
    EXPECT_EQ(r.monitor.Reading().level, shown) << said;
  }
}

// A rate sample is pushed on every tick, but the report's labels are rebuilt only when their
// refresh is due.
TEST(SignalMonitor, EveryTickTakesARateSampleWhileTheLabelsWaitForTheRefresh) {
  MonitorRig r;
  r.monitor.Tick();
  // The first tick builds the report at once, so the labels already match the running statistics.
  EXPECT_EQ(r.monitor.History().Newest(), (TRateSample{500000, 24000}));
  EXPECT_EQ(r.monitor.Report().filterState, "Running");

  r.source.stats->state = media::kSourcePaused;
  r.source.stats->videoByteRate = 0;
  r.TickAfter(kSignalTickInterval);
  EXPECT_EQ(r.monitor.History().Newest(), (TRateSample{0, 24000}));
  // The earlier sample has moved one place to the left, next to the newest.
  EXPECT_EQ(r.monitor.History().At(kRateHistoryLength - 2), (TRateSample{500000, 24000}));
  EXPECT_EQ(r.monitor.Report().filterState, "Running");

  // Only after this longer step is the refresh due, and the pause set earlier shows in the labels.
  r.TickAfter(1001ms);
  EXPECT_EQ(r.monitor.Report().filterState, "Paused");
}

// The missing statistics show at once, even with no refresh due, and the rate sample for that tick
// is zero. Once they return, the rates come back on the next tick, but the labels keep the error
// texts until the following refresh.
TEST(SignalMonitor, WithoutStatisticsEveryTickShowsTheErrorAndZeroRates) {
  MonitorRig r;
  r.monitor.Tick();
  r.source.stats.reset();
  r.TickAfter(kSignalTickInterval);  // no refresh due, the error shows at once
  EXPECT_EQ(r.monitor.Report(), SignalReportOf(std::nullopt));
  EXPECT_EQ(r.monitor.History().Newest(), TRateSample{});
  EXPECT_EQ(r.monitor.History().At(kRateHistoryLength - 2), (TRateSample{500000, 24000}));

  r.source.stats = RunningStats();
  r.TickAfter(kSignalTickInterval);  // back, shown from the next refresh
  EXPECT_EQ(r.monitor.Report().videoStream, "Video: Error");
  EXPECT_EQ(r.monitor.History().Newest(), (TRateSample{500000, 24000}));
  r.TickAfter(kSignalRefreshInterval);
  EXPECT_EQ(r.monitor.Report(), SignalReportOf(RunningStats()));
}

// The controller's side: its device through the device port, its player's
// statistics when the player is one of the source's.
TEST(ControllerSignalSource, TheDeviceAndThePlayerOfTheController) {
  controller::test::Rig rig;
  // The source reads the signal through the controller's device port and the statistics through
  // the controller's player; before any channel is tuned, both are empty.
  TControllerSignalSource source(*rig.ctl, rig.devices);
  EXPECT_EQ(source.Signal(), TSignalReading{});
  EXPECT_FALSE(source.Stats());

  // Once a channel is switched, the level set on the fake devices comes through the source
  // unchanged.
  ASSERT_TRUE(rig.ctl->SwitchChannel(rig.At(0), true));
  rig.devices.signal = 42;
  EXPECT_EQ(source.Signal().level, 42);
  EXPECT_FALSE(source.Stats());  // the stand-in player is none of the source's
}

// The list has a single satellite entry, so allocating for a satellite tuning record claims that
// entry, and DeviceName maps the handle back to the entry's name.
TEST(DeviceListPort, TheNameOfTheClaimedDevice) {
  hardware::test::TFakeDeviceClass cls;
  hardware::TDeviceClassTable table;
  table.Set(hardware::kDeviceTypeBDA, &cls);
  hardware::TDVBDevice list{table, {}};
  hardware::TDeviceEntry* e = list.NewEntry(hardware::kDeviceTypeBDA);
  e->Key = e->InstID = "tuner-1";
  e->Name = "Satellite Tuner (1)";
  e->TunerType = channels::kSatellite;
  e->DeviceNr = 0;
  DeviceListPort port(list);
  hardware::TDeviceOwner owner("TfrmMain", hardware::kOwnerLive);
  channels::TTuningRecord r;
  r.TunerType = channels::kSatellite;
  r.Frequency = 11836000;
  r.Symbolrate = 27500;
  r.SID = 1;

  const TDeviceHandle device = port.Allocate(r, owner);
  ASSERT_NE(device, TDeviceHandle::None);
  EXPECT_EQ(port.DeviceName(device), "Satellite Tuner (1)");
  // The None handle names no device and gives an empty text.
  EXPECT_EQ(port.DeviceName(TDeviceHandle::None), "");
  // The claim is released with the same owner that made it.
  port.Release(device, owner);
}

// The real players: the file player runs the program's source and answers
// with its statistics; one whose file it cannot play has none.
TEST(PlayerSourceStats, TheFilePlayerAnswersFromItsSource) {
  // The dummy driver lets the player open audio without a sound device.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  media::TSoftwarePresenter presenter;
  core::QueueMessagePort port;
  player::TPlayerEnvironment environment;
  environment.owner = &port;
  environment.presenter = &presenter;
  TPlayerFactory players(environment);

  // The file player builds its graph from the tone file; its source reports stopped before Run and
  // running after it, and the report's state label follows.
  auto tone = players.CreateFilePlayer(VANTORO_TEST_DATA_DIR "/media/tone.mp2");
  ASSERT_TRUE(tone->HasGraph());
  std::optional<media::TSourceStats> stats = tone->SourceStats();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->state, media::kSourceStopped);
  tone->Run();
  stats = tone->SourceStats();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->state, media::kSourceRunning);
  EXPECT_EQ(SignalReportOf(stats).filterState, "Running");

  // A text file gives a player without a graph, and without a graph there are no statistics.
  auto notMedia = players.CreateFilePlayer(VANTORO_TEST_DATA_DIR "/broadcast/README.md");
  EXPECT_FALSE(notMedia->HasGraph());
  EXPECT_FALSE(notMedia->SourceStats());
}

}  // namespace

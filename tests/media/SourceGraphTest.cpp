// The source graph on a real capture: configuration only while stopped,
// the data output, the statistics and the DVB clock fed by the stream's
// PCRs.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "media/SourceGraph.h"
#include "support/TempDir.h"

using namespace vantoro;
using namespace vantoro::media;

namespace {

// Takes every frame at once and counts them.
class CountingSink final : public IFrameSink {
 public:
  bool VideoFrame(const AVFrame*, int64_t) override { return Count(video); }
  bool AudioFrame(const AVFrame*, int64_t) override { return Count(audio); }
  void EndOfStream(bool isVideo) override {
    std::lock_guard lock(mutex);
    (isVideo ? videoEnded : audioEnded) = true;
    changed.notify_all();
  }
  bool WaitForEnds() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return videoEnded && audioEnded; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  int video = 0;
  int audio = 0;
  bool videoEnded = false;
  bool audioEnded = false;

 private:
  bool Count(int& n) {
    std::lock_guard lock(mutex);
    ++n;
    return true;
  }
};

std::string Capture() {
  return test::ReadText(std::string(VANTORO_TEST_DATA_DIR) + "/broadcast/test-064-head.ts");
}

// H.264 on PID 0x100 (also the PCR), MPEG audio on 0x101.
ts::TDemuxConfig CaptureConfig() {
  ts::TDemuxConfig c;
  c.VideoPID = 0x100 | ts::kVideoTypeH264;
  c.AudioPID = 0x101;
  c.PCRPID = 0x100;
  c.Flags = ts::kDemuxTSFile;
  return c;
}

void PushAll(TSourceGraph& graph, const std::string& bytes) {
  for (size_t pos = 0; pos < bytes.size(); pos += 188 * 64) {
    const size_t n = std::min<size_t>(188 * 64, bytes.size() - pos);
    graph.Push(reinterpret_cast<const uint8_t*>(bytes.data()) + pos, n);
  }
  graph.EndOfInput();
}

TEST(SourceGraphTest, DecodesTheCaptureToItsEndAndReportsIt) {
  CountingSink sink;
  TSourceGraph graph({}, sink);
  ts::TDemuxConfig config = CaptureConfig();
  ASSERT_EQ(graph.Configure(config), ts::kDemuxOk);
  graph.Run();
  PushAll(graph, Capture());
  ASSERT_TRUE(sink.WaitForEnds());
  EXPECT_GE(sink.video, 19);  // 0.67 s at 30 per second, the first ones may need their key picture
  EXPECT_GT(sink.audio, 20);  // 24 ms frames
  const TSourceStats s = graph.Statistics();
  EXPECT_EQ(s.state, kSourceRunning);
  EXPECT_EQ(s.videoPID, 0x100);
  EXPECT_EQ(s.audioPID, 0x101);
  EXPECT_EQ(s.status & (kSourceVideoConnected | kSourceAudioConnected), kSourceVideoConnected | kSourceAudioConnected);
  EXPECT_EQ(s.videoFormat.FormatCode, ts::kFormatH264Video);
  EXPECT_EQ(s.audioFormat.FormatCode, ts::kFormatMPEGAudio);
  EXPECT_NE(s.videoSampleTime, kSourceTimeUnset);
  EXPECT_EQ(s.clockDriftMs, kSourceNoDrift);  // no DVB clock asked for
  graph.Stop();
}

TEST(SourceGraphTest, ConfigurationOnlyWhileStopped) {
  CountingSink sink;
  TSourceGraph graph({}, sink);
  ts::TDemuxConfig config = CaptureConfig();
  ASSERT_EQ(graph.Configure(config), ts::kDemuxOk);
  graph.Pause();
  EXPECT_EQ(graph.Configure(config), ts::kDemuxFail);
  EXPECT_EQ(graph.SetFileMode(false), ts::kDemuxFail);
  graph.Stop();
  EXPECT_EQ(graph.SetFileMode(false), ts::kDemuxOk);
  EXPECT_FALSE(graph.FileMode());
  EXPECT_EQ(graph.SetFileMode(true), ts::kDemuxOk);
  EXPECT_TRUE(graph.FileMode());
}

// The packets the video and audio outputs do not take go to the data
// output whole (here the audio, PSI and the rest, with only video decoded).
TEST(SourceGraphTest, TheDataOutputHandsOnTheOtherPackets) {
  CountingSink sink;
  std::mutex mutex;
  std::condition_variable arrived;
  size_t bytes = 0;
  bool whole = true;
  int videoPackets = 0;
  // After what its data callback uses, so that it is gone (its threads
  // joined) before them.
  TSourceGraph graph({}, sink);
  graph.SetDataCallback([&](const uint8_t* data, size_t size) {
    std::lock_guard lock(mutex);
    whole = whole && size % 188 == 0;
    for (size_t i = 0; i + 188 <= size; i += 188) {
      whole = whole && data[i] == 0x47;
      if (((data[i + 1] & 0x1F) << 8 | data[i + 2]) == 0x100) ++videoPackets;
    }
    bytes += size;
    arrived.notify_all();
  });
  ts::TDemuxConfig config = CaptureConfig();
  config.AudioPID = 0;
  ASSERT_EQ(graph.Configure(config), ts::kDemuxOk);
  graph.Run();
  PushAll(graph, Capture());
  std::unique_lock lock(mutex);
  EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return bytes >= 16384; })) << bytes;
  EXPECT_TRUE(whole);
  EXPECT_EQ(videoPackets, 0);
}

// Packets on PID 0x100 whose payload starts with the number of the run
// that pushed them.
std::string RunPackets(uint32_t run, size_t count) {
  std::string bytes(count * 188, '\xFF');
  for (size_t i = 0; i < count; ++i) {
    char* p = bytes.data() + i * 188;
    p[0] = 0x47, p[1] = 0x01, p[2] = 0x00, p[3] = static_cast<char>(0x10 | (i & 0x0F));
    std::memcpy(p + 4, &run, sizeof run);
  }
  return bytes;
}

// Stop() returns with no data callback running, and none starts after it
// with data from before it, not even after the next Run(). Run after run,
// Stop() comes while the data thread is still taking buffers of one packet
// each; a callback that gets a packet of a run whose Stop() has returned
// came late. The graph's threads are joined before the count is looked at.
TEST(SourceGraphTest, NoDataCallbackRunsAfterStopReturns) {
  constexpr uint32_t kRuns = 3000;
  CountingSink sink;
  std::mutex mutex;
  std::condition_variable arrived;
  std::atomic<int> calls{0};
  std::atomic<uint32_t> stopped{0};  // the last run whose Stop() returned
  std::atomic<int> lateCalls{0};
  uint32_t run = 1;
  {
    TSourceGraph graph({}, sink);
    graph.SetDataCallback([&](const uint8_t* data, size_t size) {
      uint32_t from = 0;
      ASSERT_EQ(size, 188u);
      std::memcpy(&from, data + 4, sizeof from);
      if (from <= stopped) ++lateCalls;
      if (++calls == 10) {
        std::lock_guard lock(mutex);
        arrived.notify_all();
      }
    });
    ts::TDemuxConfig config;  // no video or audio: every packet goes to the data output
    config.Flags = ts::kDemuxTSFile;
    config.BufferSize = 188;
    ASSERT_EQ(graph.Configure(config), ts::kDemuxOk);
    for (; run <= kRuns && lateCalls == 0; ++run) {
      calls = 0;
      graph.Run();
      const std::string packets = RunPackets(run, 200);
      ASSERT_EQ(graph.Push(reinterpret_cast<const uint8_t*>(packets.data()), packets.size()), ts::kDemuxOk);
      {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return calls >= 10; })) << run;
      }
      graph.Stop();
      stopped = run;
    }
  }
  EXPECT_EQ(lateCalls, 0) << "by run " << run - 1;
}

TEST(SourceGraphTest, TheDVBClockTakesTheStreamsPCRs) {
  CountingSink sink;
  ts::TPCRRefClockOptions options;
  options.useDVBClock = true;
  options.runScheduler = false;
  ts::TPCRRefClock clock(options);
  ts::TDVBSourceSettings settings;
  settings.UseDVBClock = true;
  TSourceGraph graph(settings, sink, &clock);
  ts::TDemuxConfig config = CaptureConfig();
  ASSERT_EQ(graph.Configure(config), ts::kDemuxOk);
  graph.Run();
  PushAll(graph, Capture());
  ASSERT_TRUE(sink.WaitForEnds());
  EXPECT_GE(clock.Stats().windowSamples, 5);  // a PCR every 100 ms
  // A new configuration is another stream: the clock's statistics start over.
  graph.Stop();
  ASSERT_EQ(graph.Configure(config), ts::kDemuxOk);
  EXPECT_EQ(clock.Stats().windowSamples, 0);
}

}  // namespace

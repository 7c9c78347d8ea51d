// How long a channel switch takes to the first picture on the file device,
// stage by stage, for a stream that begins with a key picture and for one
// joined between two, and how fast the source graph decodes a capture.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hardware/FileDevice.h"
#include "media/FilePlayback.h"
#include "media/Presenter.h"
#include "media/SourceGraph.h"
#include "player/DVBSourceRenderer.h"
#include "ts/MediaFile.h"
#include "ts/TSPacket.h"

namespace {

using namespace vantoro;
namespace fs = std::filesystem;

// Waits for the first picture.
class FirstPicture final : public media::IPresenter {
 public:
  void Present(const AVFrame*, int64_t) override {
    std::lock_guard lock(mutex_);
    shown_ = true;
    changed_.notify_all();
  }
  bool Wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return shown_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool shown_ = false;
};

// The streams switched to, made once by ffmpeg (20 s each) with the file
// device's mapping beside them: each at its frequency from its beginning (a
// key picture), and at the frequency + 100 joined 0.2 s in, between two key
// pictures, as a live broadcast is joined.
struct TBenchStream {
  const char* name;
  uint32_t frequency;
  const char* encode;  // ffmpeg's arguments between the inputs and the output
};
const TBenchStream kStreams[] = {
    // A short group of pictures (0.4 s) without B-pictures.
    {"h264-sd", 1000, "-c:v libx264 -preset ultrafast -g 10 -c:a mp2"},
    // As DVB-S sends SD: interlaced MPEG-2 with two B-pictures, half-second groups.
    {"mpeg2-sd", 1001, "-c:v mpeg2video -flags +ildct+ilme -b:v 4M -bf 2 -g 12 -c:a mp2"},
    // As DVB-T2 sends HD: H.264 with B-pictures, one-second groups.
    {"h264-hd", 1002, "-s 1280x720 -c:v libx264 -preset veryfast -bf 3 -g 25 -b:v 4M -c:a aac"},
};
constexpr uint32_t kJoined = 100;

struct TBenchFolder {
  fs::path path;
  ~TBenchFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Copies the stream from the first packet whose PCR is `skipMs` past the first PCR.
void CopyFrom(const fs::path& from, const fs::path& to, int64_t skipMs) {
  std::ifstream in(from, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int64_t first = -1;
  size_t at = 0;
  for (; at + ts::kTSPacketSize <= bytes.size(); at += ts::kTSPacketSize) {
    int64_t pcr = 0;
    if (!ts::ReadPacketPCR(reinterpret_cast<const uint8_t*>(bytes.data()) + at, pcr)) continue;
    if (first < 0) first = pcr;
    if (pcr - first >= skipMs * 27000) break;
  }
  std::ofstream(to, std::ios::binary).write(bytes.data() + at, static_cast<std::streamsize>(bytes.size() - at));
}

const fs::path& Folder() {
  static const TBenchFolder folder{[] {
    media::SilenceLibraryLog();
    const fs::path dir = fs::temp_directory_path() / ("vantoro-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream map(dir / hardware::kFileDeviceMapFile);
    for (const TBenchStream& s : kStreams) {
      const fs::path file = dir / (std::string(s.name) + ".ts");
      const fs::path joined = dir / (std::string(s.name) + "-joined.ts");
      const std::string command =
          "/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=25:duration=20 "
          "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 " + std::string(s.encode) + " '" +
          file.string() + "'";
      if (std::system(command.c_str()) != 0) std::abort();
      CopyFrom(file, joined, 200);
      map << s.frequency << ";" << file.filename().string() << "\r\n"
          << s.frequency + kJoined << ";" << joined.filename().string() << "\r\n";
    }
    return dir;
  }()};
  return folder.path;
}

using TStages = std::array<std::vector<double>, media::kStartupStageCount>;

// Milliseconds.
double Ms(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median of every stage, as counters (milliseconds from the switch),
// numbered so that they are listed in their order.
void Report(benchmark::State& state, const TStages& stages) {
  for (size_t i = 0; i < stages.size(); ++i)
    if (!stages[i].empty())
      state.counters[std::to_string(i + 1) + " " +
                     std::string(media::StartupStageName(static_cast<media::TStartupStage>(i)))] = Median(stages[i]);
}

// One channel switch on the file device to the stream at `frequency`, as the
// main window makes it: the player is made with its filters, tunes the
// device, detects the formats and runs. Answers the stages, in ms from the
// switch, into `stages`; false when no picture came.
bool SwitchOnce(const TBenchStream& stream, bool joined, TStages& stages) {
  const fs::path& folder = Folder();
  auto reader = ts::AnalyseMediaFile(folder / (std::string(stream.name) + ".ts"), ts::kFileKindTS);
  const channels::TTuningRecord service = ts::ServiceToTuningRecord(reader->Services().front());
  hardware::TFileDeviceClass deviceClass(folder);
  hardware::TDeviceConfig entry;
  deviceClass.InitEntry(entry);
  channels::TTuningRecord record = service;
  record.Frequency = stream.frequency + (joined ? kJoined : 0);
  record.TunerType = entry.TunerType;
  auto device = deviceClass.CreateDevice(entry, {});
  device->Open();
  FirstPicture presenter;
  player::TPlayerEnvironment env;
  env.presenter = &presenter;
  player::TDeviceHooks hooks;
  hooks.registerPIDs = [&](player::TDVBSourceRenderer& r) {
    device->BeginUpdate();
    for (uint16_t pid : r.PIDs()) device->AddPIDFilter(pid, 0, r.PacketHandler(), 0);
    device->EndUpdate();
  };
  hooks.tune = [&] { return device->SetTuner(record, true); };
  auto renderer = std::make_unique<player::TDVBSourceRenderer>(env, record, hooks);
  renderer->Run();
  const bool shown = presenter.Wait();
  // The sound starts once its latency's worth is queued.
  const auto soundBy = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!renderer->Startup().At(media::TStartupStage::FirstSound) && std::chrono::steady_clock::now() < soundBy)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The player's times count from its making, which the switch begins with.
  for (size_t i = 0; i < stages.size(); ++i)
    if (const auto at = renderer->Startup().At(static_cast<media::TStartupStage>(i))) stages[i].push_back(Ms(*at));
  device->DelPIDFilter(8191, renderer->PacketHandler(), 0);
  renderer.reset();
  device->Close();
  return shown;
}

// From the switch to the first picture, for a stream that begins with a key
// picture; the counters are the median time of each stage.
void BM_ChannelSwitchToFirstPicture(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const TBenchStream& stream = kStreams[state.range(0)];
  state.SetLabel(stream.name);
  TStages stages;
  for (auto _ : state) {
    if (!SwitchOnce(stream, false, stages)) state.SkipWithError("no picture");
    const std::vector<double>& shown = stages[static_cast<size_t>(media::TStartupStage::FirstShown)];
    state.SetIterationTime(shown.empty() ? 0 : shown.back() / 1000.0);
  }
  Report(state, stages);
}
BENCHMARK(BM_ChannelSwitchToFirstPicture)->DenseRange(0, std::size(kStreams) - 1)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(10);

// Joining a live stream between two key pictures: the time is that from the
// first key picture's arrival to its showing; the counters are the stages.
void BM_JoiningLiveStreamKeyPictureToScreen(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const TBenchStream& stream = kStreams[state.range(0)];
  state.SetLabel(stream.name);
  TStages stages;
  for (auto _ : state) {
    if (!SwitchOnce(stream, true, stages)) state.SkipWithError("no picture");
    const auto& key = stages[static_cast<size_t>(media::TStartupStage::KeyPicture)];
    const auto& shown = stages[static_cast<size_t>(media::TStartupStage::FirstShown)];
    state.SetIterationTime(key.empty() || shown.empty() ? 0 : (shown.back() - key.back()) / 1000.0);
  }
  Report(state, stages);
}
BENCHMARK(BM_JoiningLiveStreamKeyPictureToScreen)->DenseRange(0, std::size(kStreams) - 1)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(10);

// Takes every frame at once.
class CountingSink final : public media::IFrameSink {
 public:
  bool VideoFrame(const AVFrame*, int64_t) override { return ++video, true; }
  bool AudioFrame(const AVFrame*, int64_t) override { return true; }
  void EndOfStream(bool isVideo) override {
    std::lock_guard lock(mutex);
    (isVideo ? videoEnded : audioEnded) = true;
    changed.notify_all();
  }
  std::atomic<int64_t> video{0};
  std::mutex mutex;
  std::condition_variable changed;
  bool videoEnded = false;
  bool audioEnded = false;
};

// The 1080p H.264 capture through the demultiplexer and the decoders.
void BM_SourceGraphDecodesCapture(benchmark::State& state) {
  media::SilenceLibraryLog();
  std::ifstream in(std::string(VANTORO_TEST_DATA_DIR) + "/broadcast/test-064-head.ts", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int64_t frames = 0;
  for (auto _ : state) {
    CountingSink sink;
    media::TSourceGraph graph({}, sink);
    ts::TDemuxConfig config;
    config.VideoPID = 0x100 | ts::kVideoTypeH264;
    config.AudioPID = 0x101;
    config.PCRPID = 0x100;
    config.Flags = ts::kDemuxTSFile;
    graph.Configure(config);
    graph.Run();
    graph.Push(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    graph.EndOfInput();
    std::unique_lock lock(sink.mutex);
    sink.changed.wait(lock, [&] { return sink.videoEnded && sink.audioEnded; });
    lock.unlock();
    graph.Stop();
    frames += sink.video;
  }
  state.SetItemsProcessed(frames);
  state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_SourceGraphDecodesCapture)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

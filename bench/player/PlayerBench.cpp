// How long a channel switch takes to the first picture on the file device,
// and how fast the source graph decodes a capture.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "hardware/FileDevice.h"
#include "media/FilePlayback.h"
#include "media/Presenter.h"
#include "media/SourceGraph.h"
#include "player/DVBSourceRenderer.h"
#include "ts/MediaFile.h"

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

// An H.264 service with a short group of pictures (0.4 s) and MP2 sound,
// made once by ffmpeg, with the file device's mapping beside it.
struct TBenchFolder {
  fs::path path;
  ~TBenchFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& Folder() {
  static const TBenchFolder folder{[] {
    media::SilenceLibraryLog();
    const fs::path dir = fs::temp_directory_path() / ("vantoro-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string command =
        "/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=25:duration=30 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=30 -c:v libx264 -preset ultrafast -g 10 "
        "-c:a mp2 '" + (dir / "switch.ts").string() + "'";
    if (std::system(command.c_str()) != 0) std::abort();
    std::ofstream(dir / hardware::kFileDeviceMapFile) << "1000;switch.ts\r\n";
    return dir;
  }()};
  return folder.path;
}

void BM_ChannelSwitchToFirstPicture(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const fs::path& folder = Folder();
  auto reader = ts::AnalyseMediaFile(folder / "switch.ts", ts::kFileKindTS);
  channels::TTuningRecord record = ts::ServiceToTuningRecord(reader->Services().front());
  record.Frequency = 1000;
  hardware::TFileDeviceClass deviceClass(folder);
  hardware::TDeviceConfig entry;
  deviceClass.InitEntry(entry);
  record.TunerType = entry.TunerType;
  for (auto _ : state) {
    auto device = deviceClass.CreateDevice(entry, {});
    device->Open();
    FirstPicture presenter;
    player::TPlayerEnvironment env;
    env.presenter = &presenter;
    std::unique_ptr<player::TDVBSourceRenderer> renderer;
    player::TDeviceHooks hooks;
    hooks.registerPIDs = [&](player::TDVBSourceRenderer& r) {
      device->BeginUpdate();
      for (uint16_t pid : r.PIDs()) device->AddPIDFilter(pid, 0, r.PacketHandler(), 0);
      device->EndUpdate();
    };
    const auto start = std::chrono::steady_clock::now();
    device->SetTuner(record, true);
    renderer = std::make_unique<player::TDVBSourceRenderer>(env, record, hooks);
    renderer->Run();
    if (!presenter.Wait()) state.SkipWithError("no picture");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    device->DelPIDFilter(8191, renderer->PacketHandler(), 0);
    renderer.reset();
    device->Close();
  }
}
BENCHMARK(BM_ChannelSwitchToFirstPicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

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

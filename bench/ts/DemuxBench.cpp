#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ts/TSDemuxer.h"

// A real multiplex (the head of test-108, repeated to about 10 MB) through
// the demultiplexer with one video and one audio PID selected, the queues
// drained as a player's decoders would (aim: at least 5 million packets a
// second on one core); beside it the same file through ffmpeg's stream copy.

namespace {

using namespace vantoro::ts;

std::vector<uint8_t> Multiplex() {
  std::ifstream in(std::string(VANTORO_BENCH_DATA_DIR) + "/broadcast/test-108-head.ts", std::ios::binary);
  const std::vector<uint8_t> once{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<uint8_t> out;
  for (int i = 0; i < 10; ++i) out.insert(out.end(), once.begin(), once.end());
  return out;
}

void BM_DemuxMultiplex(benchmark::State& state) {
  const auto data = Multiplex();
  const size_t block = 65536;
  TTSDemuxer demux;
  TDemuxConfig config;
  config.VideoPID = 512 | kVideoTypeMPEG2;  // Rai 1
  config.AudioPID = 650 | kAudioTypeMPEG;
  demux.Configure(config);
  demux.Pause();
  demux.Run();
  uint64_t bytes = 0;
  for (auto _ : state) {
    for (size_t pos = 0; pos < data.size(); pos += block) {
      demux.Push(data.data() + pos, std::min(block, data.size() - pos));
      for (int stream : {kVideoStream, kAudioStream}) {
        while (TSampleBuffer* b = demux.TakeBuffer(stream, std::chrono::milliseconds(0))) {
          bytes += b->fill;
          demux.ReturnBuffer(b);
        }
      }
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (data.size() / 188)));
  state.counters["es_MB_per_pass"] = static_cast<double>(bytes) / 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DemuxMultiplex)->Unit(benchmark::kMillisecond);

// ffmpeg reading the same file and copying the same two streams, for scale.
void BM_FFmpegStreamCopy(benchmark::State& state) {
  const auto data = Multiplex();
  const auto file = std::filesystem::temp_directory_path() / ("vantoro-bench-" + std::to_string(getpid()) + ".ts");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                              static_cast<std::streamsize>(data.size()));
  const std::string command =
      "ffmpeg -v quiet -i " + file.string() + " -map 0:v:0 -map 0:a:0 -c copy -f null - > /dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed or is missing");
  }
  std::filesystem::remove(file);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (data.size() / 188)));
}
BENCHMARK(BM_FFmpegStreamCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ts/TSReader.h"

// The media-file analysis: a whole analysis of a large file once it is in the
// page cache (aim: well under 100 ms), and the per-packet cost of the packet
// loop and of both passes (aim: at least 20 million packets a second).

namespace {

using namespace vantoro::ts;

std::vector<uint8_t> Capture() {
  std::ifstream in(std::string(VANTORO_BENCH_DATA_DIR) + "/broadcast/test-026.ts", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The capture repeated to at least the given number of packets.
std::vector<uint8_t> Repeated(const std::vector<uint8_t>& capture, size_t packets) {
  std::vector<uint8_t> out;
  out.reserve(packets * 188 + capture.size());
  while (out.size() < packets * 188) out.insert(out.end(), capture.begin(), capture.end());
  return out;
}

// A file of about 1 GB made of the capture over and over, removed at exit.
class LargeFile {
 public:
  LargeFile() : path_(std::filesystem::temp_directory_path() / ("vantoro-bench-" + std::to_string(getpid()) + ".ts")) {
    const auto capture = Capture();
    std::ofstream out(path_, std::ios::binary);
    for (size_t written = 0; written < (size_t{1} << 30); written += capture.size())
      out.write(reinterpret_cast<const char*>(capture.data()), static_cast<std::streamsize>(capture.size()));
  }
  ~LargeFile() { std::filesystem::remove(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void BM_AnalyseLargeFile(benchmark::State& state) {
  static const LargeFile file;
  { TTSReader warm(file.path()); }  // both windows into the page cache
  for (auto _ : state) {
    TTSReader reader(file.path());
    if (reader.ServiceCount() == 0) state.SkipWithError("no service found");
    benchmark::DoNotOptimize(reader.ServiceCount());
  }
  state.counters["file_GB"] = static_cast<double>(std::filesystem::file_size(file.path())) / 1e9;
}
BENCHMARK(BM_AnalyseLargeFile)->Unit(benchmark::kMillisecond);

// Synchronisation and hand-over of packets only.
void BM_PacketLoop(benchmark::State& state) {
  const auto data = Repeated(Capture(), kReaderWindowPackets);
  TTSReader reader(MemoryReadFn(data), data.size(), 188);
  size_t packets = 0;
  for (auto _ : state) {
    reader.PacketLoop(0, [&packets](const uint8_t* p) { packets += p[3] & 1; });
    benchmark::DoNotOptimize(packets);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kReaderWindowPackets));
}
BENCHMARK(BM_PacketLoop)->Unit(benchmark::kMicrosecond);

// The whole analysis over memory: a window from the start and one from the
// end, every packet classified.
void BM_AnalyseWindows(benchmark::State& state) {
  const auto data = Repeated(Capture(), 3 * kReaderWindowPackets);
  for (auto _ : state) {
    TTSReader reader(MemoryReadFn(data), data.size(), 188);
    benchmark::DoNotOptimize(reader.ServiceCount());
  }
  state.SetItemsProcessed(state.iterations() * 2 * static_cast<int64_t>(kReaderWindowPackets));
}
BENCHMARK(BM_AnalyseWindows)->Unit(benchmark::kMicrosecond);

}  // namespace

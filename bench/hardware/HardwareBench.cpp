#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "hardware/DVBHardware.h"

// Raw bytes of a real multiplex through a device's data path: realignment,
// then dispatch to handlers on 24 PIDs (aim: at least 1 GB/s on one core).

namespace {

using namespace vantoro::hardware;

class BenchDevice final : public TDVBHardware {
 public:
  BenchDevice() : TDVBHardware(TDeviceConfig(), {}) {}
  bool OpenDevice() override { return true; }
  void CloseDevice() override {}
  bool StartStreaming() override { return true; }
  void StopStreaming() override {}
  bool Tune(const vantoro::channels::TTuningRecord&, bool) override { return true; }
};

struct CountingHandler : IPacketHandler {
  void OnPacket(const uint8_t* p, uintptr_t) override {
    sum += p[3];
    ++packets;
  }
  uint64_t sum = 0;
  uint64_t packets = 0;
};

std::vector<uint8_t> Multiplex() {
  std::ifstream in(std::string(VANTORO_BENCH_DATA_DIR) + "/broadcast/test-108-head.ts", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_RealignAndDispatch(benchmark::State& state) {
  const auto data = Multiplex();
  const size_t block = static_cast<size_t>(state.range(0));
  BenchDevice device;
  CountingHandler handler;
  // The 24 busiest PIDs of the multiplex, as a viewer, a recorder and the
  // guide would filter them.
  std::array<uint64_t, 8192> counts{};
  for (size_t i = 0; i + 188 <= data.size(); i += 188) ++counts[(data[i + 1] & 0x1F) << 8 | data[i + 2]];
  std::vector<uint16_t> pids(8192);
  for (size_t i = 0; i < pids.size(); ++i) pids[i] = static_cast<uint16_t>(i);
  std::partial_sort(pids.begin(), pids.begin() + 24, pids.end(),
                    [&](uint16_t a, uint16_t b) { return counts[a] > counts[b]; });
  for (int i = 0; i < 24; ++i) device.AddPIDFilter(pids[i], 0, &handler, 0);
  for (auto _ : state) {
    for (size_t pos = 0; pos < data.size(); pos += block)
      device.ProcessData(data.data() + pos, std::min(block, data.size() - pos));
  }
  benchmark::DoNotOptimize(handler.sum);
  state.counters["dispatched_per_pass"] = static_cast<double>(handler.packets) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_RealignAndDispatch)->Arg(188 * 7)->Arg(65536)->Arg(1 << 20);

}  // namespace

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "epg/EPGBuffer.h"
#include "hardware/DVBHardware.h"

// Raw bytes of a real multiplex through a device's data path: realignment,
// then dispatch to handlers on 24 PIDs (aim: at least 1 GB/s on one core).
// And the same with the guide collector attached, on test-108 as broadcast
// (its event tables are 0.3 % of the packets) and on a guide-heavy multiplex
// where they are 5 % (aim: the collector adds less than 5 % to the cost per
// packet).

namespace {

using namespace vantoro::hardware;

class BenchDevice final : public TDVBHardware {
 public:
  explicit BenchDevice(TEnvironment environment = {}) : TDVBHardware(TDeviceConfig(), environment) {}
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

std::vector<uint8_t> Capture(const char* name) {
  std::ifstream in(std::string(VANTORO_BENCH_DATA_DIR) + "/broadcast/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> Multiplex() { return Capture("test-108-head.ts"); }

// test-108 with a packet of a satellite capture's event tables after every
// 19 of its own: a guide-heavy multiplex. The guide packets repeat from pass
// to pass, as a carousel does.
std::vector<uint8_t> MultiplexWithGuide() {
  const auto mux = Multiplex();
  const auto guide = Capture("test-030-eit.ts");
  std::vector<uint8_t> out;
  size_t g = 0;
  for (size_t i = 0, n = 0; i + 188 <= mux.size(); i += 188, ++n) {
    out.insert(out.end(), mux.begin() + static_cast<ptrdiff_t>(i), mux.begin() + static_cast<ptrdiff_t>(i + 188));
    if (n % 19 == 18) {
      out.insert(out.end(), guide.begin() + static_cast<ptrdiff_t>(g), guide.begin() + static_cast<ptrdiff_t>(g + 188));
      g = (g + 188) % (guide.size() / 188 * 188);
    }
  }
  return out;
}

// The 24 busiest PIDs of the multiplex, as a viewer, a recorder and the
// guide would filter them.
void FilterBusiestPIDs(TDVBHardware& device, const std::vector<uint8_t>& data, IPacketHandler& handler) {
  std::array<uint64_t, 8192> counts{};
  for (size_t i = 0; i + 188 <= data.size(); i += 188) ++counts[(data[i + 1] & 0x1F) << 8 | data[i + 2]];
  std::vector<uint16_t> pids(8192);
  for (size_t i = 0; i < pids.size(); ++i) pids[i] = static_cast<uint16_t>(i);
  std::partial_sort(pids.begin(), pids.begin() + 24, pids.end(),
                    [&](uint16_t a, uint16_t b) { return counts[a] > counts[b]; });
  for (int i = 0; i < 24; ++i)
    if (pids[i] != 0x12) device.AddPIDFilter(pids[i], 0, &handler, 0);
}

void Run(benchmark::State& state, TDVBHardware& device, const std::vector<uint8_t>& data, size_t block) {
  for (auto _ : state) {
    for (size_t pos = 0; pos < data.size(); pos += block)
      device.ProcessData(data.data() + pos, std::min(block, data.size() - pos));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (data.size() / 188)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// Args: with the guide (1) or without (0); the guide-heavy multiplex (1) or
// test-108 as broadcast (0).
void BM_DispatchWithGuide(benchmark::State& state) {
  const auto data = state.range(1) ? MultiplexWithGuide() : Multiplex();
  vantoro::core::ManualClock clock;
  vantoro::epg::TEPGBuffer store{vantoro::epg::TEPGBufferPorts{&clock.wall(), nullptr, {}}};
  TDVBHardware::TEnvironment env;
  env.guide = &store;
  BenchDevice device(env);
  device.Open();
  vantoro::channels::TTuningRecord tuning;
  tuning.TunerType = device.TunerType();
  device.SetTuner(tuning, state.range(0) == 0);
  CountingHandler handler;
  FilterBusiestPIDs(device, data, handler);
  Run(state, device, data, 65536);
  state.counters["guide_events"] = static_cast<double>(store.EventCount());
}
BENCHMARK(BM_DispatchWithGuide)->ArgsProduct({{0, 1}, {0, 1}});

void BM_RealignAndDispatch(benchmark::State& state) {
  const auto data = Multiplex();
  BenchDevice device;
  CountingHandler handler;
  FilterBusiestPIDs(device, data, handler);
  Run(state, device, data, static_cast<size_t>(state.range(0)));
  benchmark::DoNotOptimize(handler.sum);
  state.counters["dispatched_per_pass"] = static_cast<double>(handler.packets) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RealignAndDispatch)->Arg(188 * 7)->Arg(65536)->Arg(1 << 20);

}  // namespace

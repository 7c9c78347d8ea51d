#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "record/AsyncFileStream.h"

// A recording into a file on /dev/shm (tmpfs), so the disk is not what is
// measured: 188-byte packets pushed by the data thread and written by the
// writer thread, from the first packet until the file is closed (aim: at
// least 200 MB/s; a busy multiplex is under 10 MB/s).

namespace {

using vantoro::record::TAsyncFileStream;

constexpr size_t kPacket = 188;
constexpr uint64_t kBudget = 100u << 20;       // what the recorder gives a stream
constexpr size_t kPacketsPerFile = 200000;     // 37.6 MB, within the budget

std::filesystem::path BenchFile() {
  return std::filesystem::path("/dev/shm") / ("vantoro-bench-" + std::to_string(::getpid()) + ".ts");
}

// Whole recordings: every packet is taken (the budget exceeds the file), so
// the rate is what reaches the file, drained and closed.
void BM_RecordPackets(benchmark::State& state) {
  const size_t blockSize = static_cast<size_t>(state.range(0));
  const uint64_t budget = state.range(1) ? kBudget : 0;
  const auto file = BenchFile();
  std::vector<uint8_t> packet(kPacket, 0xAA);
  packet[0] = 0x47;
  uint64_t dropped = 0;
  for (auto _ : state) {
    std::filesystem::remove(file);
    TAsyncFileStream stream(blockSize, budget);
    stream.Open(file);
    for (size_t i = 0; i < kPacketsPerFile; ++i) {
      packet[3] = static_cast<uint8_t>(i);
      stream.Write(packet.data(), packet.size());
    }
    if (auto status = stream.Close(); !status.ok()) {
      state.SkipWithError(status.message().c_str());
      break;
    }
    dropped += stream.Stats().writesDropped;
  }
  std::filesystem::remove(file);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacketsPerFile * kPacket));
  state.counters["dropped"] = static_cast<double>(dropped);
}
BENCHMARK(BM_RecordPackets)
    ->ArgNames({"block", "async"})
    ->Args({524288, 1})
    ->Args({24576, 1})
    ->Args({524288, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The data thread's side alone: copying packets into blocks, with the
// writer's draining left out of the time (a producer left to run freely
// outpaces any disk and would mostly measure refusals).
void BM_WritePacket(benchmark::State& state) {
  constexpr size_t kBatch = 10000;
  const auto file = BenchFile();
  std::filesystem::remove(file);
  std::vector<uint8_t> packet(kPacket, 0x55);
  packet[0] = 0x47;
  {
    TAsyncFileStream stream(524288, kBudget);
    stream.Open(file);
    for (auto _ : state) {
      for (size_t i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(stream.Write(packet.data(), packet.size()));
      state.PauseTiming();
      (void)stream.Flush();
      state.ResumeTiming();
    }
    if (auto status = stream.Close(); !status.ok()) state.SkipWithError(status.message().c_str());
    state.counters["dropped"] = static_cast<double>(stream.Stats().writesDropped);
  }
  std::filesystem::remove(file);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBatch * kPacket));
}
BENCHMARK(BM_WritePacket);

}  // namespace

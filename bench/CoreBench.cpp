/*
 * Micro-benchmarks for three core pieces: a log line that is rejected and one that is written,
 * bit-field reads of transport-stream headers through ByteReader, and parsing an INI text then
 * reading one integer from it. Each input is built before the timed loop.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Log.h"
#include "core/ByteReader.h"
#include "core/IniDocument.h"

namespace {

using namespace vantoro;

// A disabled level must cost one test and no formatting.
void BM_LogDisabledLevel(benchmark::State& state) {
  core::TLog log(std::filesystem::temp_directory_path() / "vantoro-bench-log", {});
  for (auto _ : state) log.LogText(99, "TBench", "label", "a message that is never formatted");
}
BENCHMARK(BM_LogDisabledLevel);

void BM_LogLine(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "vantoro-bench-log";
  // The folder is made first so each line has somewhere to be written, and it is removed after the
  // run.
  std::filesystem::create_directories(dir);
  core::TLog log(dir, {});
  for (auto _ : state) log.LogText(2, "TBench", "label", "a line as the program writes thousands of");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LogLine);

// Transport-stream headers are read through the byte reader: 188-byte packets.
void BM_ByteReaderPacketHeaders(benchmark::State& state) {
  std::vector<uint8_t> packets(188 * 1000);
  for (size_t i = 0; i < packets.size(); i += 188) {
    // Each packet gets sync byte 0x47 and a PID spread over bytes 1 and 2. Byte 3 holds the
    // payload-only flag 0x10 with a continuity counter that cycles 0 to 15.
    packets[i] = 0x47;
    packets[i + 1] = static_cast<uint8_t>(i % 31);
    packets[i + 2] = static_cast<uint8_t>(i);
    packets[i + 3] = 0x10 | (i / 188 % 16);
  }
  uint64_t sum = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < packets.size(); i += 188) {
      core::ByteReader r(packets.data() + i, 188);
      r.u8();
      // The header layout is three flag bits, the 13-bit PID, two scrambling and two adaptation
      // bits, then the 4-bit continuity counter. Only the PID and the counter are summed.
      r.bits(3);
      sum += r.bits(13);
      r.bits(4);
      sum += r.bits(4);
    }
  }
  // The sum is kept live so the reads are not optimised away.
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ByteReaderPacketHeaders);

void BM_IniParseAndRead(benchmark::State& state) {
  std::string text;
  for (int s = 0; s < 20; ++s) {
    text += "[Section" + std::to_string(s) + "]\r\n";
    for (int k = 0; k < 20; ++k) text += "Key" + std::to_string(k) + "=" + std::to_string(k * s) + "\r\n";
    text += "\r\n";
  }
  for (auto _ : state) {
    auto doc = core::IniDocument::Parse(text);
    benchmark::DoNotOptimize(doc.ReadInteger("Section19", "Key19", 0));
  }
}
BENCHMARK(BM_IniParseAndRead);

}  // namespace

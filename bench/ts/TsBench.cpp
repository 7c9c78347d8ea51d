/*
 * Times the CRC-32 routines over a range of section sizes, the check of a section with its CRC
 * appended, and the assembly of a PMT section from transport packets. Inputs come from a
 * fixed-seed generator or are built before the timed loop, so every run processes the same bytes.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ts/Crc32.h"
#include "ts/PMTSection.h"

namespace {

using namespace vantoro::ts;

std::vector<uint8_t> RandomBytes(size_t n) {
  // The fixed seed makes the bytes repeatable; each 32-bit draw is cut to its low byte.
  std::mt19937 rng(188);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// The budget: well under a microsecond per section. Sizes: a PAT,
// a typical PMT, a packet, the largest PSI section, the largest SI section.
void BM_CRC32(benchmark::State& state) {
  const auto bytes = RandomBytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(CRC32(bytes.data(), bytes.size()));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CRC32)->Arg(44)->Arg(156)->Arg(188)->Arg(1024)->Arg(4096);

// The byte-at-a-time table, for comparison.
void BM_CRC32Bytewise(benchmark::State& state) {
  const auto bytes = RandomBytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(CRC32Bytewise(bytes.data(), bytes.size()));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CRC32Bytewise)->Arg(44)->Arg(156)->Arg(188)->Arg(1024)->Arg(4096);

void BM_SectionCRCOk(benchmark::State& state) {
  // Builds a section of range(0) bytes: random payload, then its CRC appended high byte first, so
  // 0x12345678 adds 12 34 56 78.
  auto bytes = RandomBytes(static_cast<size_t>(state.range(0)) - 4);
  const uint32_t crc = CRC32(bytes.data(), bytes.size());
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(crc >> shift));
  for (auto _ : state) benchmark::DoNotOptimize(SectionCRCOk(bytes.data(), bytes.size()));
}
BENCHMARK(BM_SectionCRCOk)->Arg(1024);

// Assembly of a PMT repeated over and over: one 1000-byte section over six
// packets, CRC checked, per packet.
void BM_AssemblePMTPackets(benchmark::State& state) {
  std::vector<uint8_t> section(1000);
  section[0] = 0x02;
  // section_length counts the bytes after the third: 1000 - 3 = 997 = 0x3E5, so the high bits 3 go
  // into byte 1 and 0xE5 into byte 2.
  section[1] = 0xB0 | ((section.size() - 3) >> 8);
  section[2] = static_cast<uint8_t>(section.size() - 3);
  section[5] = 0xC1;
  const uint32_t crc = CRC32(section.data(), section.size() - 4);
  for (int i = 0; i < 4; ++i) section[section.size() - 4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));

  std::vector<std::vector<uint8_t>> packets;
  // The first packet has a zero pointer field and carries 183 bytes, the others 184 each; 183 + 4
  // × 184 = 919, so a sixth packet takes the last 81 bytes and its tail stays 0xFF.
  for (size_t pos = 0, cc = 0; pos < section.size(); ++cc) {
    std::vector<uint8_t> p(188, 0xFF);
    p[0] = 0x47;
    p[1] = pos == 0 ? 0x41 : 0x01;
    p[3] = static_cast<uint8_t>(0x10 | (cc & 0x0F));
    size_t at = 4;
    if (pos == 0) p[at++] = 0;
    while (at < 188 && pos < section.size()) p[at++] = section[pos++];
    packets.push_back(p);
  }
  TPMTSection pmt(0x100);
  int64_t sections = 0;
  pmt.SetSectionHandler([&](TSISection&) { return ++sections, false; });
  uint8_t cc = 0;
  for (auto _ : state) {
    for (auto& p : packets) {
      // The continuity counter is rewritten on every push so that it keeps stepping by one modulo
      // 16 across passes instead of repeating the stored values.
      p[3] = static_cast<uint8_t>(0x10 | cc);
      cc = (cc + 1) & 0x0F;
      pmt.PushPacket(p);
    }
  }
  // Each pass over the six packets should complete exactly one section, so the handler's count
  // must equal the iterations.
  if (sections != static_cast<int64_t>(state.iterations())) state.SkipWithError("sections lost");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(packets.size()));
}
BENCHMARK(BM_AssemblePMTPackets);

}  // namespace

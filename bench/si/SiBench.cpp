/*
 * Times the decoding of broadcast text fields: length-prefixed DVB service names, an event text
 * with a language code, a Huffman-coded description and an ATSC multiple string. Each benchmark
 * builds its input once before the timed loop, so only decoding and reader setup are timed, and
 * each reports the items decoded per pass.
 */
#include <benchmark/benchmark.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ByteReader.h"
#include "si/CharUtils.h"
#include "si/Huffman.h"
#include "si/MultipleStrings.h"

namespace {

using namespace vantoro;
using namespace std::string_view_literals;

// Views the characters as unsigned bytes without copying, so the span is only valid while the
// string it views lives.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  // Takes two hex digits at a time and drops a trailing odd digit, so "abc" yields the single byte
  // 0xAB; std::stoi throws on a pair that is not hex.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Service names as a scan meets them, in the tables broadcasters use most
// (the ASCII ones from the Italian captures); each gets its length byte.
constexpr std::string_view kNames[] = {
    "Rai 1",
    "Rai 3 TGR Emilia Romagna",
    "Mediaset ITALIA DUE",
    "\x05" "TRT T\xFCrk\xE7" "e",
    "\x10\x00\x02" "Polsat \xA3\xF3" "d\xBC"sv,
    "Das Erste",
    "\x15" "M\xC3\xBC" "nchen",
    "\x11\x04\x1F\x04\x35\x04\x40\x04\x32\x04\x4B\x04\x39",
    "Citt\xC1" "a TV\x86\x87",
};

void BM_DecodeServiceNames(benchmark::State& state) {
  std::vector<std::string> fields;
  // Prepends the view's size as one byte, so "Rai 1" becomes 0x05 followed by its five characters;
  // entries written with the sv suffix keep their embedded zero bytes in that size.
  for (auto n : kNames) fields.push_back(static_cast<char>(n.size()) + std::string(n));
  for (auto _ : state) {
    for (const auto& f : fields) {
      // A fresh reader per field, so every read starts at the length byte.
      core::ByteReader r(Bytes(f));
      benchmark::DoNotOptimize(si::ReadDvbName(r));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * fields.size()));
}
BENCHMARK(BM_DecodeServiceNames);

// A programme text in an ISO 8859 table with CR/LF codes (test-108.ts).
void BM_DecodeEventText(benchmark::State& state) {
  // The sv suffix makes text.size() cover the whole literal; the literal is split after each hex
  // escape so that following digits such as "610" are not taken into the escape.
  const auto text =
      "\x05" "Lillo e Greg  \x8A" "610\x8A" "di Lillo e Greg \x8A" "Con Carolina Di Domenico\x8A"
      "Regia di Danilo Paoni\x8A" "A cura di  Angelica Scian\xF2"sv;
  for (auto _ : state) benchmark::DoNotOptimize(si::DecodeDvbString(Bytes(text), "ita"));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeEventText);

// A Freesat description (test-142.ts), Huffman coded.
void BM_FreesatDescription(benchmark::State& state) {
  const auto bytes = FromHex(
      "b51402124d5fab2ea0fd87692df18fa9ee87de83b39600bdbef3eb9c7b536c8130bc677a80fab372a2b7875d"
      "7fce658b64f7018e96834dbba7c6f7f90261796d9ad7be081daaf3911f760a49c25c38850ac2dfb66e90");
  for (auto _ : state) benchmark::DoNotOptimize(si::HuffmanDecode(bytes, si::HuffmanTable::FreeSat2));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_FreesatDescription);

// The rating region name of test-052.ts.
void BM_AtscMultipleString(benchmark::State& state) {
  const auto bytes = FromHex("01656e670100001e552e532e2028353020737461746573202b20706f7373657373696f6e7329");
  for (auto _ : state) benchmark::DoNotOptimize(si::TMultipleString::Parse(bytes));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AtscMultipleString);

}  // namespace

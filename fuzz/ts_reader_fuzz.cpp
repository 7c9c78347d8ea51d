#include <span>

#include "fuzz/FuzzTarget.h"
#include "ts/TSReader.h"

// Runs the transport-stream file reader over fuzzer-made file contents, read
// from memory in the reader's own blocks. Every service must hold at least
// one stream and every stream a kind in range.
//
// Input: a config byte (bit 0: 192-byte packets), then the file bytes.

namespace {

using namespace vantoro::ts;

}  // namespace

VANTORO_FUZZ_TARGET(ts_reader)(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t packetSize = (data[0] & 1) ? 192 : 188;
  const std::span<const uint8_t> file(data + 1, size - 1);
  TTSReader reader(MemoryReadFn(file), file.size(), packetSize);
  if (reader.ServiceCount() == 0 && reader.ErrorCode() == kReaderNoError) __builtin_trap();
  for (size_t i = 0; i < reader.ServiceCount(); ++i) {
    TService s;
    if (!reader.GetService(i, s) || s.Elements.empty()) __builtin_trap();
    for (const TElement& e : s.Elements)
      if (e.Kind > kKindAACAudio || e.Kind <= kKindVideoUnrecognised) __builtin_trap();
  }
  return 0;
}

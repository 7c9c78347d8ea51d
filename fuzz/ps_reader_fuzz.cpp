#include <span>

#include "fuzz/FuzzTarget.h"
#include "ts/PSReader.h"

// Runs the program-stream reader over fuzzer-made file contents, read from
// memory in the reader's own blocks. A result is one service whose streams
// carry PES stream ids; a failure carries an error code.

VANTORO_FUZZ_TARGET(ps_reader)(const uint8_t* data, size_t size) {
  using namespace vantoro::ts;
  TPSReader reader(MemoryReadFn(std::span<const uint8_t>(data, size)), size);
  if (reader.ServiceCount() == 0) {
    if (reader.ErrorCode() == kReaderNoError) __builtin_trap();
    return 0;
  }
  TService s;
  if (!reader.GetService(0, s) || s.Elements.empty()) __builtin_trap();
  for (const TElement& e : s.Elements) {
    const bool streamId = e.PID == 0xBD || (e.PID >= 0xC0 && e.PID <= 0xEF);
    if (!streamId || e.Kind > kKindAACAudio) __builtin_trap();
  }
  if (s.Duration < 0 || s.ByteRate < 0) __builtin_trap();
  return 0;
}

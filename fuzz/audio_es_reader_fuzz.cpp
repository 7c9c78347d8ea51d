#include <span>

#include "fuzz/FuzzTarget.h"
#include "ts/AudioESReader.h"

// Runs the audio-file reader over fuzzer-made file contents for each of its
// three kinds. A result has one stream of the asked kind and a positive byte
// rate, so the duration never came from a division by zero.

VANTORO_FUZZ_TARGET(audio_es_reader)(const uint8_t* data, size_t size) {
  using namespace vantoro::ts;
  for (uint8_t kind : {kKindMPEGAudio, kKindAC3Audio, kKindAACAudio}) {
    TAudioESReader reader(MemoryReadFn(std::span<const uint8_t>(data, size)), size, kind);
    if (reader.ServiceCount() == 0) {
      if (reader.ErrorCode() == kReaderNoError) __builtin_trap();
      continue;
    }
    TService s;
    if (!reader.GetService(0, s) || s.Elements.size() != 1) __builtin_trap();
    if (s.Elements[0].Kind != kind || !(s.ByteRate > 0)) __builtin_trap();
  }
  return 0;
}

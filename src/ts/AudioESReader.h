#pragma once

#include <filesystem>

#include "ts/MPEG2Reader.h"

// Analyses a bare audio elementary-stream file (MPEG audio, AC-3 or AAC) from
// the header at its start: one service "Audio Elementary Stream" with one
// stream, its duration taken from the file size and the bit rate.

namespace vantoro::ts {

class TAudioESReader : public TSingleServiceReader {
 public:
  // kind is kKindMPEGAudio, kKindAC3Audio or kKindAACAudio.
  TAudioESReader(const std::filesystem::path& fileName, uint8_t kind);
  TAudioESReader(ReadFn read, uint64_t size, uint8_t kind);

 private:
  void Analyse(uint8_t kind);
};

}  // namespace vantoro::ts

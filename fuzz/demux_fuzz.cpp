#include <span>

#include "fuzz/FuzzTarget.h"
#include "ts/TSDemuxer.h"

// Pushes fuzzer-made bytes through the demultiplexer in each input mode, in
// blocks whose sizes come from the input, taking every buffer it queues.
// Buffers must stay within their capacity and all go back to the pool.
//
// Input: a config byte (bits 0-1: mode TS, PS, audio ES; bits 2-4: stream
// types; bit 5: file mode; bits 6-7: block size), then the bytes.

namespace {

using namespace vantoro::ts;

void Drain(TTSDemuxer& demux) {
  for (int stream : {kVideoStream, kAudioStream, kRawStream}) {
    while (TSampleBuffer* b = demux.TakeBuffer(stream, std::chrono::milliseconds(0))) {
      if (b->fill > b->Capacity()) __builtin_trap();
      demux.ReturnBuffer(b);
    }
  }
}

}  // namespace

VANTORO_FUZZ_TARGET(demux)(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t c = data[0];
  static constexpr uint16_t kVideoTypes[] = {kVideoTypeMPEG2, kVideoTypeH264, kVideoTypeHEVC, 0x2000};
  static constexpr uint16_t kAudioTypes[] = {kAudioTypeMPEG, kAudioTypeAAC, kAudioTypeAC3, 0x2000};
  TDemuxConfig config;
  const int mode = c & 3;
  config.Flags = mode == 1 ? kDemuxProgramStream : mode == 2 ? kDemuxAudioES : ((c & 0x20) ? kDemuxTSFile : 0);
  config.VideoPID = static_cast<uint16_t>((mode == 1 ? 0xE0 : 0x100) | kVideoTypes[(c >> 2) & 3]);
  config.AudioPID = static_cast<uint16_t>((mode == 1 ? ((c & 0x10) ? 0xBD : 0xC0) : 0x101) | kAudioTypes[(c >> 3) & 3]);
  config.BufferCount = 1000;  // file modes wait for a free buffer: never run out here
  config.BufferSize = 2048;
  TTSDemuxer demux;
  if (demux.Configure(config) != kDemuxOk) __builtin_trap();
  demux.SetRawOutput(true);
  demux.Pause();
  demux.Run();
  static constexpr size_t kBlocks[] = {188, 1000, 7, 16384};
  const size_t block = kBlocks[c >> 6];
  for (size_t pos = 1; pos < size; pos += block) {
    demux.Push(data + pos, std::min(block, size - pos));
    Drain(demux);
  }
  demux.Push(nullptr, 0);
  Drain(demux);
  demux.Stop();
  return 0;
}

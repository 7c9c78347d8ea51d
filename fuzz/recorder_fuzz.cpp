#include <fcntl.h>

#include <span>

#include "fuzz/FuzzTarget.h"
#include "record/Recorder.h"

// Records fuzzer-made transport-stream packets in each format into /dev/null:
// the PES reassembly, the start rules and the packetizer must take anything.
//
// Input: a config byte (bits 0-1 format; bit 2 record-all; bits 3-5 the
// audio type), then 188-byte packets (their sync byte is forced).

VANTORO_FUZZ_TARGET(recorder)(const uint8_t* data, size_t size) {
  using namespace vantoro::record;
  if (size < 1) return 0;
  static constexpr uint8_t kAudio[] = {kPidMPEGAudio, kPidAC3Audio, kPidAACAudio, kPidMPEGAudio,
                                       kPidAC3Audio,  kPidAACAudio, kPidMPEGAudio, kPidAC3Audio};
  const uint8_t c = data[0];
  TRecorder r([](const std::filesystem::path&) { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); });
  r.SetFormat(static_cast<uint8_t>((c & 3) % 3));
  r.SetOptions(static_cast<uint8_t>(c | 0x04));
  r.SetWriteBudget(1 << 20);
  if (!r.Start({{0, kPidPAT}, {0x20, kPidPMT}, {0x100, kPidMPEG2Video}, {0x101, kAudio[(c >> 3) & 7]}}, "/dev/null",
               (c & 4) != 0))
    return 0;
  uint8_t packet[188];
  for (size_t pos = 1; pos + 188 <= size; pos += 188) {
    std::copy(data + pos, data + pos + 188, packet);
    packet[0] = 0x47;
    r.PushPacket(packet);
  }
  r.Stop();
  return 0;
}

#include <vector>

#include "fuzz/FuzzTarget.h"
#include "ts/PacketRealigner.h"

// Cuts fuzzer-made bytes into packets twice: whole, and in blocks whose sizes
// come from the input. Both must give the same packets, each starting with a
// sync byte and without the transport_error_indicator.
//
// Input: a config byte (bit 0: 192-byte packets; the rest seeds the block
// sizes), then the bytes.

namespace {

using vantoro::ts::TPacketRealigner;

std::vector<std::vector<uint8_t>> Cut(const uint8_t* data, size_t size, size_t stride, uint32_t seed) {
  TPacketRealigner r(stride);
  std::vector<std::vector<uint8_t>> packets;
  auto onPacket = [&](const uint8_t* p) {
    if (p[0] != 0x47 || (p[1] & 0x80)) __builtin_trap();
    packets.emplace_back(p, p + 188);
  };
  size_t pos = 0;
  while (pos < size) {
    seed = seed * 1103515245u + 12345u;
    size_t n = seed == 0 ? size : 1 + (seed >> 8) % 4096;
    n = std::min(n, size - pos);
    const uint8_t* block = data + pos;
    pos += n;
    while (n > 0) {
      const size_t taken = r.Append(block, n);
      block += taken;
      n -= taken;
      r.Scan(onPacket);
    }
  }
  return packets;
}

}  // namespace

VANTORO_FUZZ_TARGET(packet_realigner)(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t stride = (data[0] & 1) ? 192 : 188;
  const auto whole = Cut(data + 1, size - 1, stride, 0);
  const auto split = Cut(data + 1, size - 1, stride, data[0] | 1u);
  if (whole != split) __builtin_trap();
  return 0;
}

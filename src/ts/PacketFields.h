#pragma once

#include <cstdint>

// Fields of a whole 188-byte transport packet and of a PES header that the
// demultiplexer, the readers, the devices and the recorder all read. The
// caller holds the bytes: a packet is always 188 long, a PES header's PTS
// field is read only once the header's length says it is there.

namespace vantoro::ts {

inline uint16_t PacketPID(const uint8_t* p) { return static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]); }

// The PCR (base × 300 + extension, 27 MHz) of a packet whose adaptation
// field carries one; false otherwise.
inline bool ReadPacketPCR(const uint8_t* p, int64_t& pcr) {
  if (!(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10)) return false;
  const int64_t base = (int64_t{p[6]} << 25) | (int64_t{p[7]} << 17) | (int64_t{p[8]} << 9) | (int64_t{p[9]} << 1) |
                       (p[10] >> 7);
  pcr = base * 300 + ((int64_t{p[10] & 1} << 8) | p[11]);
  return true;
}

// The 33-bit value of a 5-byte PTS or DTS field.
inline int64_t ReadTimestamp(const uint8_t* t) {
  return (int64_t{t[0] & 0x0E} << 29) | (int64_t{t[1]} << 22) | (int64_t{t[2] & 0xFE} << 14) |
         (int64_t{t[3]} << 7) | (t[4] >> 1);
}

}  // namespace vantoro::ts

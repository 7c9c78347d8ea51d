#pragma once

#include <cstdint>

#include "ts/TSPacket.h"

// The time stamp fields of a PES header (the packet's own fields are in
// TSPacket.h). The caller reads a PTS field only once the header's length
// says it is there.

namespace vantoro::ts {

// The 33-bit value of a 5-byte PTS or DTS field.
inline int64_t ReadTimestamp(const uint8_t* t) {
  return (int64_t{t[0] & 0x0E} << 29) | (int64_t{t[1]} << 22) | (int64_t{t[2] & 0xFE} << 14) |
         (int64_t{t[3]} << 7) | (t[4] >> 1);
}

}  // namespace vantoro::ts

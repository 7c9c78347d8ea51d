#pragma once

#include <cstddef>
#include <cstdint>

// The units a program stream is made of (ISO/IEC 13818-1, 2.5.3): what
// begins at a start code, read the same way by the file analysis and the
// demultiplexer.

namespace vantoro::ts {

inline constexpr uint8_t kPSEndCode = 0xB9;
inline constexpr uint8_t kPSPackStart = 0xBA;
inline constexpr uint8_t kPSSystemHeaderStart = 0xBB;
inline constexpr uint8_t kPSPrivateStream1 = 0xBD;

enum class TPSUnitKind : uint8_t {
  Incomplete,  // more bytes are needed to tell
  NoUnit,      // no start code of a unit here
  EndCode,
  Pack,        // an MPEG-2 pack header
  MPEG1Pack,
  SystemHeader,
  PES,
};

struct TPSUnit {
  TPSUnitKind kind = TPSUnitKind::Incomplete;
  uint8_t stream_id = 0;
  // Pack: the header with its stuffing; MPEG-1 pack: 12; end code: 4;
  // system header and PES: 6 + their length field (6 for an open PES).
  size_t size = 0;
  int64_t SCR = -1;  // 27 MHz, of an MPEG-2 pack
};

// The unit that begins at p, of which available bytes are in hand.
inline TPSUnit ReadPSUnit(const uint8_t* p, size_t available) {
  TPSUnit u;
  if (available < 4) return u;
  if (!(p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] >= kPSEndCode)) {
    u.kind = TPSUnitKind::NoUnit;
    return u;
  }
  u.stream_id = p[3];
  if (u.stream_id == kPSEndCode) {
    u.kind = TPSUnitKind::EndCode;
    u.size = 4;
    return u;
  }
  if (u.stream_id == kPSPackStart) {
    if (available < 14) return u;
    if ((p[4] & 0xC0) != 0x40) {
      u.kind = TPSUnitKind::MPEG1Pack;
      u.size = 12;
      return u;
    }
    const int64_t base = (int64_t{p[4] & 0x38} << 27) | (int64_t{p[4] & 0x03} << 28) | (int64_t{p[5]} << 20) |
                         (int64_t{p[6] & 0xF8} << 12) | (int64_t{p[6] & 0x03} << 13) | (int64_t{p[7]} << 5) |
                         (p[8] >> 3);
    const int64_t extension = (int64_t{p[8] & 0x03} << 7) | (p[9] >> 1);
    u.kind = TPSUnitKind::Pack;
    u.SCR = base * 300 + extension;
    u.size = 14 + (p[13] & 7);  // pack_stuffing_length
    return u;
  }
  if (available < 6) return u;
  u.kind = u.stream_id == kPSSystemHeaderStart ? TPSUnitKind::SystemHeader : TPSUnitKind::PES;
  u.size = (size_t{p[4]} << 8 | p[5]) + 6;
  return u;
}

}  // namespace vantoro::ts

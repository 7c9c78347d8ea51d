#pragma once

#include <cstdint>

namespace vantoro::ts {

// The small big-endian helpers every section parser uses. They read where
// they are told: the caller has checked that the bytes are there (outside
// input goes through core::ByteReader or a length already checked).

inline uint16_t ReadU16BE(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

inline uint32_t ReadU32BE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// n bits at bit offset k of a byte, counted from the most significant bit:
// ByteBits(0xB5, 2, 4) takes the bits 1101 of 10[1101]01, giving 0xD.
// Bits past the end of the byte read as 0.
constexpr uint8_t ByteBits(uint8_t value, unsigned k, unsigned n) {
  if (n == 0 || k >= 8) return 0;
  const unsigned shifted = static_cast<unsigned>(value << k) & 0xFF;
  return static_cast<uint8_t>(shifted >> (8 - (n > 8 ? 8 : n)));
}

// n bits at bit offset k of a big-endian 16-bit word, counted from the most
// significant bit: WordBits(0xE101, 3, 13) is the PID 0x0101.
constexpr uint16_t WordBits(uint16_t value, unsigned k, unsigned n) {
  if (n == 0 || k >= 16) return 0;
  const unsigned shifted = static_cast<unsigned>(value << k) & 0xFFFF;
  return static_cast<uint16_t>(shifted >> (16 - (n > 16 ? 16 : n)));
}

}  // namespace vantoro::ts

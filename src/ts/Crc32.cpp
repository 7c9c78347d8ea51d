#include "ts/Crc32.h"

#include <array>

#include "ts/BigEndian.h"

namespace vantoro::ts {

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7;
constexpr int kSlices = 16;

using Table = std::array<std::array<uint32_t, 256>, kSlices>;

// Slice 0 is the classic MSB-first table: the CRC register after shifting
// byte b (in the top eight bits) through eight steps. Slice k is the same
// byte followed by k zero bytes, which lets sixteen independent look-ups
// fold sixteen input bytes at once (16 KiB of tables, built at compile time).
constexpr Table MakeTable() {
  Table t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t crc = b << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ kPolynomial : crc << 1;
    t[0][b] = crc;
  }
  for (int k = 1; k < kSlices; ++k)
    for (uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] << 8) ^ t[0][t[k - 1][b] >> 24];
  return t;
}

constexpr Table kTable = MakeTable();

inline uint32_t Step(uint32_t crc, uint8_t byte) { return (crc << 8) ^ kTable[0][(crc >> 24) ^ byte]; }

}  // namespace

uint32_t CRC32Bytewise(const uint8_t* bytes, size_t count) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < count; ++i) crc = Step(crc, bytes[i]);
  return crc;
}

uint32_t CRC32(const uint8_t* bytes, size_t count) {
  uint32_t crc = 0xFFFFFFFF;
  const uint8_t* p = bytes;
  for (; count >= 16; count -= 16, p += 16) {
    const uint32_t hi = crc ^ ReadU32BE(p);
    crc = kTable[15][hi >> 24] ^ kTable[14][(hi >> 16) & 0xFF] ^ kTable[13][(hi >> 8) & 0xFF] ^
          kTable[12][hi & 0xFF] ^ kTable[11][p[4]] ^ kTable[10][p[5]] ^ kTable[9][p[6]] ^ kTable[8][p[7]] ^
          kTable[7][p[8]] ^ kTable[6][p[9]] ^ kTable[5][p[10]] ^ kTable[4][p[11]] ^ kTable[3][p[12]] ^
          kTable[2][p[13]] ^ kTable[1][p[14]] ^ kTable[0][p[15]];
  }
  if (count >= 8) {  // the same fold over eight bytes for short tails
    const uint32_t hi = crc ^ ReadU32BE(p);
    crc = kTable[7][hi >> 24] ^ kTable[6][(hi >> 16) & 0xFF] ^ kTable[5][(hi >> 8) & 0xFF] ^
          kTable[4][hi & 0xFF] ^ kTable[3][p[4]] ^ kTable[2][p[5]] ^ kTable[1][p[6]] ^ kTable[0][p[7]];
    count -= 8;
    p += 8;
  }
  for (; count > 0; --count, ++p) crc = Step(crc, *p);
  return crc;
}

bool SectionCRCOk(const uint8_t* section, size_t total) {
  if (section == nullptr || total <= 4) return false;
  return CRC32(section, total - 4) == ReadU32BE(section + total - 4);
}

}  // namespace vantoro::ts

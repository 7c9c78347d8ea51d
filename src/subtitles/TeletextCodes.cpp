#include "subtitles/TeletextCodes.h"

#include <array>

namespace vantoro::subtitles {

namespace {

constexpr int Bit(uint32_t v, int n) { return static_cast<int>((v >> n) & 1); }

struct Tables {
  std::array<uint8_t, 256> reverse{};
  std::array<int8_t, 256> hamming84{};
  std::array<int8_t, 256> parity{};

  Tables() {
    for (int i = 0; i < 256; ++i) {
      uint8_t r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= static_cast<uint8_t>(0x80 >> b);
      reverse[i] = r;
      parity[i] = static_cast<int8_t>(__builtin_popcount(static_cast<unsigned>(i)) & 1 ? i & 0x7F : -1);
    }
    // Hamming 8/4: every codeword, then each byte decodes to the codeword
    // nearest to it when that is at most one bit away.
    std::array<uint8_t, 16> code{};
    for (int d = 0; d < 16; ++d) {
      const int d1 = Bit(d, 0), d2 = Bit(d, 1), d3 = Bit(d, 2), d4 = Bit(d, 3);
      const int p1 = 1 ^ d1 ^ d3 ^ d4, p2 = 1 ^ d1 ^ d2 ^ d4, p3 = 1 ^ d1 ^ d2 ^ d3;
      const int p4 = 1 ^ p1 ^ d1 ^ p2 ^ d2 ^ p3 ^ d3 ^ d4;
      code[d] = static_cast<uint8_t>(p1 | d1 << 1 | p2 << 2 | d2 << 3 | p3 << 4 | d3 << 5 | p4 << 6 | d4 << 7);
    }
    for (int i = 0; i < 256; ++i) {
      hamming84[i] = -1;
      for (int d = 0; d < 16; ++d)
        if (__builtin_popcount(static_cast<unsigned>(i ^ code[d])) <= 1) hamming84[i] = static_cast<int8_t>(d);
    }
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

}  // namespace

uint8_t ReverseBits(uint8_t b) { return T().reverse[b]; }
int Hamming84(uint8_t b) { return T().hamming84[b]; }
int OddParity(uint8_t b) { return T().parity[b]; }

int32_t Hamming2418(const uint8_t* t) {
  const uint32_t v = uint32_t{t[0]} | uint32_t{t[1]} << 8 | uint32_t{t[2]} << 16;
  // Parity checks over the bit positions 1..23 (bit 0 of v is position 1);
  // the syndrome gives the position of a single error, the last bit the
  // overall parity.
  int syndrome = 0;
  for (int k = 0; k < 5; ++k) {
    int p = 0;
    for (int pos = 1; pos <= 23; ++pos)
      if (pos & (1 << k)) p ^= Bit(v, pos - 1);
    if (p == 0) syndrome |= 1 << k;  // the checks use odd parity
  }
  const bool overall = (__builtin_popcount(v) & 1) != 0;
  uint32_t fixed = v;
  if (syndrome != 0) {
    if (overall) return -1;  // two errors
    if (syndrome > 23) return -1;
    fixed ^= 1u << (syndrome - 1);
  }
  // Data bits at positions 3, 5-7, 9-15, 17-23.
  return static_cast<int32_t>(Bit(fixed, 2) | ((fixed >> 4) & 0x7) << 1 | ((fixed >> 8) & 0x7F) << 4 |
                              ((fixed >> 16) & 0x7F) << 11);
}

}  // namespace vantoro::subtitles

/*
 * Reads NAL payload bits through a 64-bit cache that fill() refills one byte at a time, dropping
 * emulation-prevention bytes as they are taken; u() serves fixed-width fields from that cache, and
 * ue() and se() decode Exp-Golomb codes on top of u().
 */
#include "ts/NalBitReader.h"

namespace vantoro::ts {

bool TNalBitReader::fill() {
  while (pos_ < size_) {
    const uint8_t b = data_[pos_++];
    // Example: the bytes 00 00 03 01 read as 00 00 01.
    if (zeros_ >= 2 && b == 0x03) {
      zeros_ = 0;
      continue;
    }
    zeros_ = b == 0 ? zeros_ + 1 : 0;
    cache_ = cache_ << 8 | b;
    cached_ += 8;
    return true;
  }
  return false;
}

uint32_t TNalBitReader::u(unsigned n) {
  if (n == 0) return 0;
  while (cached_ < n) {
    if (!fill()) {
      overrun_ = true;
      cached_ = 0;
      cache_ = 0;
      return 0;
    }
  }
  cached_ -= n;
  const uint64_t value = cache_ >> cached_ & ((uint64_t{1} << n) - 1);
  cache_ &= (uint64_t{1} << cached_) - 1;
  return static_cast<uint32_t>(value);
}

void TNalBitReader::skip(unsigned n) {
  while (n > 32) {
    u(32);
    n -= 32;
  }
  u(n);
}

uint32_t TNalBitReader::ue() {
  unsigned leadingZeros = 0;
  while (!flag()) {
    if (overrun_ || ++leadingZeros > 31) {
      overrun_ = true;
      return 0;
    }
  }
  if (leadingZeros == 0) return 0;
  // Example: 00111 has two leading zeros, so the result is 3 plus the next two bits (3), giving 6.
  return static_cast<uint32_t>((uint64_t{1} << leadingZeros) - 1 + u(leadingZeros));
}

int32_t TNalBitReader::se() {
  const uint32_t k = ue();
  const int64_t magnitude = (static_cast<int64_t>(k) + 1) / 2;
  return static_cast<int32_t>(k & 1 ? magnitude : -magnitude);
}

}  // namespace vantoro::ts

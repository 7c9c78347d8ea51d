#pragma once

#include <cstddef>
#include <cstdint>

namespace vantoro::ts {

// Bit reader over the payload of an H.264 or HEVC NAL unit: emulation-
// prevention bytes (a 0x03 after two zero bytes) are dropped as the bytes are
// taken. Reading past the end yields zeros and sets the overrun flag, and an
// Exp-Golomb code longer than 32 bits sets it too, so a parser reads a whole
// structure and tests ok() where a value decides what comes next.
class TNalBitReader {
 public:
  TNalBitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool ok() const { return !overrun_; }

  // n ≤ 32 bits, most significant first.
  uint32_t u(unsigned n);
  bool flag() { return u(1) != 0; }
  void skip(unsigned n);
  uint32_t ue();
  int32_t se();

 private:
  bool fill();  // one more payload byte into the cache

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  unsigned zeros_ = 0;   // zero bytes just taken, for emulation prevention
  uint64_t cache_ = 0;   // bits not yet read, right-aligned
  unsigned cached_ = 0;  // how many
  bool overrun_ = false;
};

}  // namespace vantoro::ts

#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

// The video byte rate over the last access units: each unit's size with the
// PCR (27 MHz) when it began; the open unit counts once it is complete. No
// allocation; one thread at a time (the demultiplexer's lock).

namespace vantoro::ts {

class TBitRateMeter {
 public:
  static constexpr size_t kUnits = 101;

  // A new access unit begins with bytes, at the PCR pcr.
  void Begin(uint64_t bytes, int64_t pcr) {
    // The previous unit is complete: it joins the sum.
    if (count_ > 0) sum_ += ring_[head_].bytes;
    head_ = count_ == 0 ? 0 : (head_ + 1) % kUnits;
    if (count_ == kUnits) sum_ -= ring_[head_].bytes;
    ring_[head_] = {bytes, pcr};
    count_ = std::min(count_ + 1, kUnits);
  }
  // More bytes of the open unit.
  void Add(uint64_t bytes) {
    if (count_ > 0) ring_[head_].bytes += bytes;
  }
  void Reset() { count_ = head_ = 0, sum_ = 0; }

  // Bytes per second of the complete units in the window; 0 until two units
  // and a time span are known.
  uint32_t BytesPerSecond() const {
    if (count_ < 2) return 0;
    const size_t oldest = count_ == kUnits ? (head_ + 1) % kUnits : 0;
    const int64_t span = ring_[head_].pcr - ring_[oldest].pcr;
    if (span <= 0) return 0;
    return static_cast<uint32_t>((sum_ * kPCRHz + static_cast<uint64_t>(span) / 2) / static_cast<uint64_t>(span));
  }

 private:
  static constexpr uint64_t kPCRHz = 27000000;
  struct TUnit {
    uint64_t bytes = 0;
    int64_t pcr = 0;
  };
  std::array<TUnit, kUnits> ring_{};
  size_t count_ = 0;
  size_t head_ = 0;  // the open unit
  uint64_t sum_ = 0;
};

}  // namespace vantoro::ts

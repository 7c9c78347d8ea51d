#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Cuts raw bytes from a device into 188-byte transport packets, whatever the
// sizes of the blocks they come in: packets are handed over in place,
// nothing is allocated per packet, and a broken stream is found again on two
// sync bytes 188 apart.

namespace vantoro::hardware {

class TPacketRealigner {
 public:
  static constexpr size_t kPacketSize = 188;
  static constexpr size_t kBufferSize = 256 * kPacketSize;  // 48128
  static constexpr uint8_t kSyncByte = 0x47;

  // Takes as many bytes as fit into the buffer; answers how many it took.
  size_t Append(const uint8_t* data, size_t size) {
    const size_t n = size < kBufferSize - fill_ ? size : kBufferSize - fill_;
    std::memcpy(buffer_.data() + fill_, data, n);
    fill_ += n;
    return n;
  }

  // Hands every whole packet in the buffer to onPacket (a packet with the
  // transport_error_indicator set is consumed but not handed over) and keeps
  // what cannot be decided yet for the next Append.
  template <class OnPacket>
  void Scan(OnPacket&& onPacket) {
    size_t i = 0;
    uint8_t* b = buffer_.data();
    while (fill_ - i >= kPacketSize) {
      if (b[i] != kSyncByte) {
        // Resynchronise: a candidate needs its successor in hand.
        if (fill_ - i <= kPacketSize) break;
        const size_t last = fill_ - kPacketSize - 1;  // last candidate whose successor is held
        size_t j = i;
        while (j <= last && !(b[j] == kSyncByte && b[j + kPacketSize] == kSyncByte)) ++j;
        if (j > last) {
          skipped_ += last + 1 - i;
          i = last + 1;
          break;
        }
        skipped_ += j - i;
        i = j;
      }
      if (b[i + 1] & 0x80) {
        ++errorPackets_;
      } else {
        onPacket(b + i);
      }
      i += kPacketSize;
    }
    fill_ -= i;
    std::memmove(b, b + i, fill_);
  }

  void Reset() { fill_ = 0; }
  size_t Pending() const { return fill_; }
  // Bytes dropped while looking for packets; packets dropped for the
  // transport_error_indicator.
  uint64_t SkippedBytes() const { return skipped_; }
  uint64_t ErrorPackets() const { return errorPackets_; }

 private:
  std::array<uint8_t, kBufferSize> buffer_{};
  size_t fill_ = 0;
  uint64_t skipped_ = 0;
  uint64_t errorPackets_ = 0;
};

}  // namespace vantoro::hardware

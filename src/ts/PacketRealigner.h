#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ts/TSPacket.h"

// Cuts raw bytes from a device or file into 188-byte transport packets,
// whatever the sizes of the blocks they come in: packets are handed over in
// place, nothing is allocated per packet, and a broken stream is found again
// on two sync bytes one packet apart. With 192-byte packets (".m2ts") the
// 4-byte prefix in front of each packet is stepped over; a realigner made
// with kAutoStride finds out which of the two sizes the stream has whenever
// it synchronises.

namespace vantoro::ts {

class TPacketRealigner {
 public:
  static constexpr size_t kBufferSize = 256 * kTSPacketSize;  // 48128
  static constexpr uint8_t kSyncByte = kTSSyncByte;

  static constexpr size_t kPrefixedStride = 192;
  static constexpr size_t kAutoStride = 0;

  // stride is 188, 192 for packets with a prefix, or kAutoStride.
  explicit TPacketRealigner(size_t stride = kTSPacketSize)
      : auto_(stride == kAutoStride), stride_(stride == kPrefixedStride ? kPrefixedStride : kTSPacketSize) {}

  // Takes as many bytes as fit into the buffer; answers how many it took.
  size_t Append(const uint8_t* data, size_t size) {
    const size_t n = size < kBufferSize - fill_ ? size : kBufferSize - fill_;
    std::memcpy(buffer_.data() + fill_, data, n);
    fill_ += n;
    return n;
  }

  // Room to read into directly, without a copy through Append; Commit then
  // says how much was read there.
  uint8_t* Space(size_t& room) {
    room = kBufferSize - fill_;
    return buffer_.data() + fill_;
  }
  void Commit(size_t n) { fill_ += n < kBufferSize - fill_ ? n : kBufferSize - fill_; }

  // Hands every whole packet in the buffer to onPacket (a packet with the
  // transport_error_indicator set is consumed but not handed over) and keeps
  // what cannot be decided yet for the next Append.
  template <class OnPacket>
  void Scan(OnPacket&& onPacket) {
    ScanThen(onPacket, [] {});
  }

  // As Scan, but hands the packets in runs that lie one after the other in
  // the buffer (onRun(first, count), 188 bytes apart), for a receiver that
  // takes blocks of packets.
  template <class OnRun>
  void ScanRuns(OnRun&& onRun) {
    const uint8_t* first = nullptr;
    size_t count = 0;
    auto flush = [&] {
      if (count > 0) onRun(first, count);
      count = 0;
    };
    ScanThen(
        [&](const uint8_t* p) {
          if (count > 0 && p == first + count * kTSPacketSize) {
            ++count;
            return;
          }
          flush();
          first = p;
          count = 1;
        },
        flush);
  }

  // At the end of the input: a last packet that lacks only the prefix of a
  // packet that will not come is handed over too.
  template <class OnPacket>
  void Flush(OnPacket&& onPacket) {
    if (fill_ >= kTSPacketSize && buffer_[0] == kSyncByte && !(buffer_[1] & 0x80)) onPacket(buffer_.data());
    fill_ = 0;
  }

  void Reset() {
    fill_ = 0;
    locked_ = false;
  }
  size_t Pending() const { return fill_; }
  // Bytes dropped while looking for packets; packets dropped for the
  // transport_error_indicator.
  uint64_t SkippedBytes() const { return skipped_; }
  uint64_t ErrorPackets() const { return errorPackets_; }

 private:
  // Scan, with done called while the handed packets still lie in the buffer.
  template <class OnPacket, class OnDone>
  void ScanThen(OnPacket&& onPacket, OnDone&& done) {
    size_t i = 0;
    uint8_t* b = buffer_.data();
    while (fill_ - i >= stride_) {
      // In step, a sync byte where the packet is due is enough; otherwise
      // (at the start, after a gap) a candidate needs its successor too.
      if (!locked_ || b[i] != kSyncByte) {
        // Resynchronise: a candidate needs its successor in hand.
        const size_t reach = auto_ ? kPrefixedStride : stride_;
        if (fill_ - i <= reach) break;
        const size_t last = fill_ - reach - 1;  // last candidate whose successor is held
        size_t j = i;
        size_t found = 0;
        while (j <= last && (found = StrideAt(b + j)) == 0) ++j;
        if (j > last) {
          skipped_ += last + 1 - i;
          i = last + 1;
          locked_ = false;
          break;
        }
        skipped_ += j - i;
        i = j;
        stride_ = found;
        locked_ = true;
      }
      if (b[i + 1] & 0x80) {
        ++errorPackets_;
      } else {
        onPacket(b + i);
      }
      i += stride_;
    }
    done();
    fill_ -= i;
    std::memmove(b, b + i, fill_);
  }

  // The packet size that a sync byte here and its successor show; 0 when none.
  size_t StrideAt(const uint8_t* p) const {
    if (p[0] != kSyncByte) return 0;
    if (!auto_) return p[stride_] == kSyncByte ? stride_ : 0;
    if (p[kTSPacketSize] == kSyncByte) return kTSPacketSize;
    return p[kPrefixedStride] == kSyncByte ? kPrefixedStride : 0;
  }

  bool auto_;
  size_t stride_;
  std::array<uint8_t, kBufferSize> buffer_{};
  size_t fill_ = 0;
  bool locked_ = false;
  uint64_t skipped_ = 0;
  uint64_t errorPackets_ = 0;
};

}  // namespace vantoro::ts

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The state of one PES stream across the packets that carry it (ISO/IEC
// 13818-1, 2.4.3.6): a start resets it, the header is gathered (its first
// bytes kept, up to a PTS), and the payload is handed back as it arrives,
// bounded by PES_packet_length when the header gives one. Every reader of
// PES data (the demultiplexer, the recorder, the file analysis) keeps one of
// these per stream. No allocation; one thread at a time.

namespace vantoro::ts {

class TPESAssembler {
 public:
  // The fixed header, its flags and a PTS.
  static constexpr size_t kHeaderCopy = 14;

  // Bytes after the PES header that also belong to it: the sub-stream
  // header of private stream 1 in a program stream, bytes a stream skips.
  void SetExtraHeader(size_t bytes) { extra_ = bytes; }

  // A payload_unit_start with the start code prefix: a new PES begins.
  void Start() {
    active_ = true;
    headerCount_ = 0;
    remaining_ = -1;
  }
  // After a gap: bytes are ignored until the next start.
  void Stop() { active_ = false; }

  // Takes the next bytes of the current PES and answers those that are
  // payload (none while the header is still coming in, none past the length).
  std::span<const uint8_t> Push(std::span<const uint8_t> bytes) {
    if (!active_) return {};
    size_t i = 0;
    while (i < bytes.size() && headerCount_ < PayloadStart()) {
      if (headerCount_ < kHeaderCopy) header_[headerCount_] = bytes[i];
      ++headerCount_;
      ++i;
      if (headerCount_ == PayloadStart()) {
        // PES_packet_length counts from after its own field; 0 is unbounded.
        const int64_t length = PES_packet_length();
        const int64_t left = length + 6 - static_cast<int64_t>(headerCount_);
        remaining_ = length == 0 ? -1 : left > 0 ? left : 0;
      }
    }
    if (headerCount_ < PayloadStart()) return {};
    size_t n = bytes.size() - i;
    if (remaining_ >= 0) {
      if (static_cast<int64_t>(n) > remaining_) n = static_cast<size_t>(remaining_);
      remaining_ -= static_cast<int64_t>(n);
    }
    return bytes.subspan(i, n);
  }

  bool Active() const { return active_; }
  // The header is in and the payload has begun.
  bool InPayload() const { return active_ && headerCount_ >= PayloadStart(); }
  // The whole PES_packet_length has been taken.
  bool Ended() const { return InPayload() && remaining_ == 0; }

  // Header bytes seen of the current PES (up to where the payload begins).
  size_t HeaderBytes() const { return headerCount_; }
  const std::array<uint8_t, kHeaderCopy>& Header() const { return header_; }
  uint8_t stream_id() const { return header_[3]; }
  uint16_t PES_packet_length() const { return static_cast<uint16_t>(header_[4] << 8 | header_[5]); }
  bool data_alignment_indicator() const { return headerCount_ >= 9 && (header_[6] & 0x04) != 0; }
  uint8_t PES_header_data_length() const { return header_[8]; }
  // Payload bytes still to come; -1 when the length is open.
  int64_t Remaining() const { return remaining_; }
  // Where the payload begins, counted from the start code; unknown (the
  // largest size) before the first 9 bytes are in.
  size_t PayloadStart() const { return headerCount_ >= 9 ? 9 + size_t{header_[8]} + extra_ : SIZE_MAX; }

 private:
  std::array<uint8_t, kHeaderCopy> header_{};
  size_t headerCount_ = 0;
  size_t extra_ = 0;
  int64_t remaining_ = -1;
  bool active_ = false;
};

}  // namespace vantoro::ts

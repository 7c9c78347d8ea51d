#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// One transport packet (ISO/IEC 13818-1, 2.4.3.2) seen through its fields,
// named as the standard names them. The caller holds the 188 bytes; the view
// reads only inside them, and an adaptation_field_length that leaves no room
// gives an empty payload instead of a read past the packet.

namespace vantoro::ts {

inline constexpr size_t kTSPacketSize = 188;
inline constexpr uint8_t kTSSyncByte = 0x47;
inline constexpr uint16_t kNullPacketPID = 0x1FFF;

class TTSPacket {
 public:
  explicit TTSPacket(const uint8_t* packet) : p_(packet) {}

  const uint8_t* data() const { return p_; }

  bool transport_error_indicator() const { return (p_[1] & 0x80) != 0; }
  bool payload_unit_start_indicator() const { return (p_[1] & 0x40) != 0; }
  bool transport_priority() const { return (p_[1] & 0x20) != 0; }
  uint16_t PID() const { return static_cast<uint16_t>((p_[1] & 0x1F) << 8 | p_[2]); }
  uint8_t transport_scrambling_control() const { return p_[3] >> 6; }
  bool Scrambled() const { return (p_[3] & 0xC0) != 0; }
  bool HasAdaptationField() const { return (p_[3] & 0x20) != 0; }
  bool HasPayload() const { return (p_[3] & 0x10) != 0; }
  uint8_t continuity_counter() const { return p_[3] & 0x0F; }

  // 0 without an adaptation field.
  uint8_t adaptation_field_length() const { return HasAdaptationField() ? p_[4] : 0; }
  bool discontinuity_indicator() const { return HasAdaptationField() && p_[4] > 0 && (p_[5] & 0x80) != 0; }

  // Where the payload begins; kTSPacketSize when there is none or the
  // adaptation field leaves no room for it.
  size_t PayloadOffset() const {
    if (!HasPayload()) return kTSPacketSize;
    if (!HasAdaptationField()) return 4;
    return p_[4] > 182 ? kTSPacketSize : 5 + size_t{p_[4]};
  }
  std::span<const uint8_t> Payload() const {
    const size_t at = PayloadOffset();
    return {p_ + at, kTSPacketSize - at};
  }
  // A payload that begins a PES packet: unit start and the start code prefix.
  bool BeginsPES() const {
    if (!payload_unit_start_indicator()) return false;
    const auto payload = Payload();
    return payload.size() >= 3 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1;
  }

  // The program_clock_reference (base × 300 + extension, 27 MHz) of a packet
  // whose adaptation field carries one; false otherwise.
  bool PCR(int64_t& pcr) const {
    if (!HasAdaptationField() || p_[4] < 7 || !(p_[5] & 0x10)) return false;
    const int64_t base = (int64_t{p_[6]} << 25) | (int64_t{p_[7]} << 17) | (int64_t{p_[8]} << 9) |
                         (int64_t{p_[9]} << 1) | (p_[10] >> 7);
    pcr = base * 300 + ((int64_t{p_[10] & 1} << 8) | p_[11]);
    return true;
  }

 private:
  const uint8_t* p_;
};

// The continuity_counter of one PID: a repeated counter is allowed
// (2.4.3.3), a packet without payload keeps it, and a discontinuity_indicator
// starts it over unless the owner wants to see such a jump as a gap (the
// demultiplexer flushes its decoders there either way).
class TContinuity {
 public:
  TContinuity() = default;
  explicit TContinuity(bool honourIndicator) : honourIndicator_(honourIndicator) {}

  // True when the packet follows on from the last one of its PID (or is the
  // first); false for a gap. duplicate tells a repeated packet.
  bool Follows(const TTSPacket& p, bool* duplicate = nullptr) {
    if (duplicate) *duplicate = false;
    if (!p.HasPayload()) return true;
    const uint8_t cc = p.continuity_counter();
    const uint8_t last = last_;
    last_ = cc;
    if (last == kNone || (honourIndicator_ && p.discontinuity_indicator())) return true;
    if (cc == last) {
      if (duplicate) *duplicate = true;
      return true;
    }
    return cc == ((last + 1) & 0x0F);
  }
  void Reset() { last_ = kNone; }
  bool Started() const { return last_ != kNone; }

 private:
  static constexpr uint8_t kNone = 0xFF;
  bool honourIndicator_ = true;
  uint8_t last_ = kNone;
};

// The short forms used where only one field is wanted.
inline uint16_t PacketPID(const uint8_t* p) { return TTSPacket(p).PID(); }
inline bool ReadPacketPCR(const uint8_t* p, int64_t& pcr) { return TTSPacket(p).PCR(pcr); }

}  // namespace vantoro::ts

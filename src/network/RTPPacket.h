#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// One datagram of a network tuner as it arrives: an RTP packet carrying
// transport packets, or bare transport packets without an RTP header.

namespace vantoro::network {

inline constexpr size_t kRTPFixedHeaderSize = 12;
inline constexpr uint8_t kRTPVersion = 2;
inline constexpr uint8_t kRTPPayloadTypeMP2T = 33;

enum class TDatagramKind : uint8_t { Invalid, RawTS, RTP };

struct TRTPDatagram {
  TDatagramKind kind = TDatagramKind::Invalid;
  uint16_t sequence = 0;      // sequence_number of an RTP packet
  uint8_t payloadType = 0;
  uint32_t ssrc = 0;
  // The transport packets: whole 188-byte packets only, padding and
  // header extensions skipped.
  size_t payloadOffset = 0;
  size_t payloadSize = 0;

  std::span<const uint8_t> Payload(std::span<const uint8_t> datagram) const {
    return datagram.subspan(payloadOffset, payloadSize);
  }
};

// Reads the header of a datagram; bare transport packets are a whole number
// of packets starting with the sync byte. Anything else that is not an RTP
// version-2 packet with at least one transport packet is Invalid.
TRTPDatagram ParseDatagram(std::span<const uint8_t> datagram);

}  // namespace vantoro::network

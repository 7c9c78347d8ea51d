/*
 * Classifies one received datagram. Bare transport packets are recognised by the sync byte and the
 * length alone; otherwise the RTP header is walked past CSRCs, an extension and trailing padding
 * to find where whole transport packets lie. Only offsets are returned, so the caller slices the
 * payload from its own buffer.
 */
#include "network/RTPPacket.h"

#include "core/ByteReader.h"

namespace vantoro::network {

namespace {
constexpr size_t kTSPacket = 188;
constexpr uint8_t kSyncByte = 0x47;
}  // namespace

TRTPDatagram ParseDatagram(std::span<const uint8_t> datagram) {
  TRTPDatagram out;
  const size_t n = datagram.size();
  if (n == 0) return out;
  // 0x47 has 01 as its top two bits, so such a datagram can never be RTP version 2; 1316 bytes (7
  // × 188) qualify, 1317 do not.
  if (datagram[0] == kSyncByte && n % kTSPacket == 0) {
    out.kind = TDatagramKind::RawTS;
    out.payloadSize = n;
    return out;
  }
  core::ByteReader r(datagram);
  const uint8_t first = r.u8();
  const uint8_t second = r.u8();
  out.sequence = r.u16be();
  r.skip(4);  // timestamp
  out.ssrc = r.u32be();
  // Shorter than the 12-byte fixed header, or the wrong version, gives Invalid; sequence and SSRC
  // may already be filled in.
  if (!r.ok() || first >> 6 != kRTPVersion) return out;
  out.payloadType = second & 0x7F;
  r.skip(size_t{4} * (first & 0x0F));  // CSRC list
  if (first & 0x10) {
    r.skip(2);  // defined by profile
    const uint16_t words = r.u16be();
    r.skip(size_t{4} * words);
  }
  if (!r.ok()) return TRTPDatagram{};
  size_t end = n;
  if (first & 0x20) {
    const uint8_t padding = datagram[n - 1];
    // Zero padding, or more than follows the header, is rejected, which also keeps end from
    // falling below the payload start.
    if (padding == 0 || padding > n - r.position()) return TRTPDatagram{};
    end -= padding;
  }
  // Rounded down to whole packets: 1330 bytes after the header give 1316, and fewer than 188 give
  // Invalid.
  const size_t payload = (end - r.position()) / kTSPacket * kTSPacket;
  if (payload == 0) return TRTPDatagram{};
  out.kind = TDatagramKind::RTP;
  out.payloadOffset = r.position();
  out.payloadSize = payload;
  return out;
}

}  // namespace vantoro::network

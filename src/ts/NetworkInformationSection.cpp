/*
 * Parses the network information section of the actual network: the name from the first descriptor
 * loop and, for each entry of the transport stream loop, its IDs and the first delivery system
 * descriptor that decodes. DecodeDeliverySystem turns the BCD and binary fields of the satellite,
 * cable and terrestrial descriptors into the units TDeliverySystem holds. A loop whose declared
 * length runs past the data stops parsing and clears complete_, keeping the streams read before
 * it.
 */
#include "ts/NetworkInformationSection.h"

#include "core/ByteReader.h"
#include "si/CharUtils.h"
#include "ts/DescriptorLoop.h"

namespace vantoro::ts {

namespace {

constexpr size_t kFixedSize = kLongHeaderSize + 4;  // network_descriptors_length, transport_stream_loop_length

// Reads the low `digits` nibbles as decimal digits, most significant first: 0x01234 with 5 digits
// gives 1234.
uint32_t Bcd(uint32_t value, int digits) {
  uint32_t out = 0;
  for (int i = digits - 1; i >= 0; --i) out = out * 10 + ((value >> (4 * i)) & 0x0F);
  return out;
}

constexpr uint32_t kTerrestrialBandwidths[] = {8000, 7000, 6000, 5000, 10000, 1712};

}  // namespace

std::optional<TDeliverySystem> DecodeDeliverySystem(uint8_t tag, std::span<const uint8_t> data) {
  core::ByteReader r(data);
  TDeliverySystem d;
  if (tag == kSatelliteDeliveryDescriptorTag) {
    if (data.size() < 11) return std::nullopt;
    d.kind = TDeliverySystem::kSatellite;
    d.frequency = Bcd(r.u32be(), 8) / 100;  // 10 kHz units -> MHz
    const uint32_t position = Bcd(r.u16be(), 4);
    const uint8_t flags = r.u8();
    const bool east = (flags & 0x80) != 0;
    // A west position is stored as 3600 minus it, counting eastwards: 19.2 degrees west (192)
    // becomes 3408, and 0 stays 0 either way.
    d.orbital_position = static_cast<uint16_t>(east || position == 0 ? position : 3600 - position);
    d.polarization = (flags >> 5) & 0x03;
    d.roll_off = (flags >> 3) & 0x03;
    d.second_generation = (flags & 0x04) != 0;
    d.modulation = flags & 0x03;
    const uint32_t rateAndFec = r.u32be();
    // The symbol rate is in the top 28 bits; the low nibble is FEC_inner.
    d.symbol_rate = Bcd(rateAndFec >> 4, 7) / 10;  // 100 Sym/s units -> kSym/s
    d.FEC_inner = rateAndFec & 0x0F;
  } else if (tag == kCableDeliveryDescriptorTag) {
    if (data.size() < 11) return std::nullopt;
    d.kind = TDeliverySystem::kCable;
    d.frequency = Bcd(r.u32be(), 8) / 10;  // 100 Hz units -> kHz
    r.skip(2);                             // reserved, FEC_outer
    d.modulation = r.u8();
    const uint32_t rateAndFec = r.u32be();
    d.symbol_rate = Bcd(rateAndFec >> 4, 7) / 10;
    d.FEC_inner = rateAndFec & 0x0F;
  } else if (tag == kTerrestrialDeliveryDescriptorTag) {
    if (data.size() < 11) return std::nullopt;
    d.kind = TDeliverySystem::kTerrestrial;
    // Widened to 64 bits because the raw value times 10 can exceed 32 bits.
    d.frequency = static_cast<uint32_t>(uint64_t{r.u32be()} * 10 / 1000);  // 10 Hz units -> kHz
    const uint8_t bandwidth = r.u8() >> 5;
    // Bandwidth codes beyond the table give 0.
    d.bandwidth_kHz = bandwidth < std::size(kTerrestrialBandwidths) ? kTerrestrialBandwidths[bandwidth] : 0;
  } else {
    return std::nullopt;
  }
  return d;
}

TNetworkInformationSection::TNetworkInformationSection(uint16_t pid, std::span<const uint8_t> bytes)
    : TBaseSection(pid, bytes, kFixedSize) {
  if (table_id() != kNITActualTableId) Invalidate();
  if (!Valid()) return;
  core::ByteReader r = Body(kLongHeaderSize);
  const auto networkDescriptors = r.bytes(r.u16be() & 0x0FFF);
  if (const auto name = TDescriptorLoop::Find(networkDescriptors, kNetworkNameDescriptorTag))
    networkName_ = si::DecodeDvbName(name->data);
  core::ByteReader loop(r.bytes(r.u16be() & 0x0FFF));
  if (!r.ok()) {
    complete_ = false;
    return;
  }
  while (loop.remaining() > 0) {
    TNITTransportStream ts;
    ts.transport_stream_id = loop.u16be();
    ts.original_network_id = loop.u16be();
    const auto descriptors = loop.bytes(loop.u16be() & 0x0FFF);
    if (!loop.ok()) {
      complete_ = false;
      return;
    }
    TDescriptorLoop l(descriptors);
    // Stops at the first descriptor that decodes; later delivery descriptors of the same stream
    // are ignored.
    for (TDescriptor d; !ts.delivery && l.Next(d);) ts.delivery = DecodeDeliverySystem(d.descriptor_tag, d.data);
    streams_.push_back(ts);
  }
}

}  // namespace vantoro::ts

/*
 * Parses one ATSC virtual channel table section, terrestrial or cable, into channel records. The
 * constructor checks that the table_id matches the one the subclass passed, then reads
 * protocol_version and the channel count, each channel's fixed fields and descriptor loop, and
 * finally the trailing descriptor loop. A channel that runs past the section ends the reading and
 * clears complete_, and the channels before it are kept. The descriptor spans are views into the
 * section's bytes, not copies.
 */
#include "ts/VirtualChannelSection.h"

#include "si/CharUtils.h"

namespace vantoro::ts {

namespace {

constexpr size_t kFirstChannel = 10;  // behind protocol_version and num_channels_in_section
constexpr size_t kShortNameUnits = 7;

std::string ReadShortName(core::ByteReader& r) {
  std::u16string units;
  // Takes fourteen bytes as seven big-endian 16-bit units.
  for (size_t i = 0; i < kShortNameUnits; ++i) units.push_back(static_cast<char16_t>(r.u16be()));
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  return si::Utf8FromUtf16(units);
}

}  // namespace

TVirtualChannelSection::TVirtualChannelSection(uint16_t pid, std::span<const uint8_t> bytes, uint8_t tableId)
    : TBaseSection(pid, bytes, kFirstChannel + 2) {
  if (table_id() != tableId) Invalidate();
  if (!Valid()) return;
  core::ByteReader r = Body(kLongHeaderSize);
  protocol_version_ = r.u8();
  const uint8_t numChannels = r.u8();
  for (unsigned i = 0; i < numChannels; ++i) {
    TATSCVirtualChannel c;
    c.short_name = ReadShortName(r);
    const uint32_t numbers = r.u24be();
    // Of the 24 bits, the top four are skipped, then come 10 bits of major and 10 of minor. For
    // example, 0xF00805 gives major 2 and minor 5.
    c.major_channel_number = (numbers >> 10) & 0x3FF;
    c.minor_channel_number = numbers & 0x3FF;
    c.modulation_mode = r.u8();
    c.carrier_frequency = r.u32be();
    c.channel_TSID = r.u16be();
    c.program_number = r.u16be();
    const uint16_t flags = r.u16be();
    c.ETM_location = static_cast<uint8_t>(flags >> 14);
    c.access_controlled = (flags & 0x2000) != 0;
    c.hidden = (flags & 0x1000) != 0;
    if (tableId == kCVCTTableId) {  // reserved (set) bits in the terrestrial table
      c.path_select = (flags & 0x0800) != 0;
      c.out_of_band = (flags & 0x0400) != 0;
    }
    c.hide_guide = (flags & 0x0200) != 0;
    c.service_type = flags & 0x3F;
    c.source_id = r.u16be();
    // Only the low 10 bits of descriptors_length count.
    c.descriptors = r.bytes(r.u16be() & 0x03FF);
    // Checked only after the whole channel has been read, so a truncated channel is dropped
    // entirely rather than stored half-filled.
    if (!r.ok()) {
      complete_ = false;
      return;
    }
    channels_.push_back(std::move(c));
  }
  additionalDescriptors_ = r.bytes(r.u16be() & 0x03FF);
  complete_ = r.ok();
}

}  // namespace vantoro::ts

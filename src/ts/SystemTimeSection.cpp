/*
 * Parses an ATSC system time table section: a wrong table_id invalidates it, and a valid one is
 * read field by field after the long header, with the rest kept as the descriptor loop.
 */
#include "ts/SystemTimeSection.h"

namespace vantoro::ts {

namespace {
constexpr size_t kFirstDescriptor = 16;  // behind daylight_saving
}  // namespace

TSystemTimeSection::TSystemTimeSection(uint16_t pid, std::span<const uint8_t> bytes)
    : TBaseSection(pid, bytes, kFirstDescriptor) {
  if (table_id() != kSTTTableId) Invalidate();
  if (!Valid()) return;
  core::ByteReader r = Body(kLongHeaderSize);
  protocol_version_ = r.u8();
  system_time_ = r.u32be();
  GPS_UTC_offset_ = r.u8();
  daylight_saving_ = r.u16be();
  descriptors_ = r.rest();
}

}  // namespace vantoro::ts

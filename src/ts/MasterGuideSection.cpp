/*
 * Parses an ATSC master guide table section. The base section is checked first and the table id
 * must be 0xC7. Then protocol_version, each announced table entry with its descriptors, and the
 * trailing descriptor loop are read in order.
 */
#include "ts/MasterGuideSection.h"

namespace vantoro::ts {

namespace {
constexpr size_t kFirstTable = 11;  // behind protocol_version and tables_defined
}  // namespace

TMasterGuideSection::TMasterGuideSection(uint16_t pid, std::span<const uint8_t> bytes)
    : TBaseSection(pid, bytes, kFirstTable + 2) {
  if (table_id() != kMGTTableId) Invalidate();
  if (!Valid()) return;
  core::ByteReader r = Body(kLongHeaderSize);
  protocol_version_ = r.u8();
  const uint16_t tablesDefined = r.u16be();
  for (unsigned i = 0; i < tablesDefined; ++i) {
    TATSCTable t;
    t.table_type = r.u16be();
    t.table_type_PID = r.u16be() & 0x1FFF;
    t.table_type_version_number = r.u8() & 0x1F;
    t.number_bytes = r.u32be();
    t.descriptors = r.bytes(r.u16be() & 0x0FFF);
    // Entries read so far are kept, and the outer descriptors stay empty.
    if (!r.ok()) {
      complete_ = false;
      return;
    }
    tables_.push_back(t);
  }
  descriptors_ = r.bytes(r.u16be() & 0x0FFF);
  complete_ = r.ok();
}

}  // namespace vantoro::ts

/*
 * Parses an ATSC event information section: the constructor rejects other table ids and reads
 * protocol_version and the event count, and ReadEvents, run lazily through events_, decodes the
 * event loop behind them.
 */
#include "ts/ATSCEventInformationSection.h"

namespace vantoro::ts {

namespace {
constexpr size_t kFirstEvent = 10;  // behind protocol_version and num_events_in_section
constexpr size_t kEventFixedSize = 12;
}  // namespace

// Fixed bytes are event_id 2, start_time 4, ETM and length 3, title_length 1 and
// descriptors_length 2; a 20-byte title and 6 descriptor bytes give 38.
size_t TATSCEvent::TotalSize() const { return title_length + descriptors.size() + kEventFixedSize; }

TATSCEventInformationSection::TATSCEventInformationSection(uint16_t pid, std::span<const uint8_t> bytes)
    : TBaseSection(pid, bytes, kFirstEvent) {
  if (table_id() != kATSCEITTableId) Invalidate();
  if (!Valid()) return;
  core::ByteReader r = Body(kLongHeaderSize);
  protocol_version_ = r.u8();
  num_events_in_section_ = r.u8();
}

bool TATSCEventInformationSection::ReadEvents(std::vector<TATSCEvent>& out) const {
  core::ByteReader r = Body(kFirstEvent);
  for (unsigned i = 0; i < num_events_in_section_; ++i) {
    TATSCEvent e;
    e.event_id = r.u16be() & 0x3FFF;
    e.start_time = r.u32be();
    const uint32_t lengthField = r.u24be();
    e.ETM_location = (lengthField >> 20) & 0x03;
    e.length_in_seconds = lengthField & 0x0FFFFF;
    e.title_length = r.u8();
    core::ByteReader title = r.sub(e.title_length);
    e.title = si::TMultipleString::Read(title);
    e.descriptors = r.bytes(r.u16be() & 0x0FFF);
    // An event the section does not fully hold is not appended; earlier events stay in out and
    // false is returned.
    if (!r.ok()) return false;
    out.push_back(std::move(e));
  }
  return true;
}

}  // namespace vantoro::ts

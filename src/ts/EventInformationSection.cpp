/*
 * Parses a DVB EIT section. The constructor checks that the table id is in the EIT range and reads
 * the four fixed fields that follow the long header. ReadEvents walks the event loop from byte 14.
 * For each event it decodes the start time, duration and flag word, and keeps the descriptor loop
 * as a span over the section's bytes instead of parsing it.
 */
#include "ts/EventInformationSection.h"

#include <algorithm>

#include "ts/DvbTime.h"

namespace vantoro::ts {

namespace {

constexpr size_t kFirstEvent = 14;  // behind last_table_id
constexpr size_t kEventHeaderSize = 12;
constexpr uint8_t kHighestRunningStatus = 5;

}  // namespace

TEventInformationSection::TEventInformationSection(uint16_t pid, std::span<const uint8_t> bytes)
    : TBaseSection(pid, bytes, kFirstEvent) {
  // The section is invalidated before the Valid check, so a wrong table id also skips the header
  // reads below.
  if (!IsEITTableId(table_id())) Invalidate();
  if (!Valid()) return;
  core::ByteReader r = Body(kLongHeaderSize);
  transport_stream_id_ = r.u16be();
  original_network_id_ = r.u16be();
  segment_last_section_number_ = r.u8();
  last_table_id_ = r.u8();
}

bool TEventInformationSection::IsActual() const {
  return table_id() == kEITPresentFollowingActual ||
         (table_id() >= kEITScheduleActualFirst && table_id() <= kEITScheduleActualLast);
}

bool TEventInformationSection::IsPresentFollowing() const {
  return table_id() == kEITPresentFollowingActual || table_id() == kEITPresentFollowingOther;
}

bool TEventInformationSection::ReadEvents(std::vector<TEvent>& out) const {
  core::ByteReader r = Body(kFirstEvent);
  while (!r.atEnd()) {
    // The 12 fixed bytes are event_id 2, start time 5, duration 3 and flags 2. A shorter remainder
    // is a damaged event.
    if (!r.has(kEventHeaderSize)) return false;
    TEvent e;
    e.event_id = r.u16be();
    const auto start = r.bytes(kDvbUTCTimeSize);
    e.start_time_undefined = IsUndefinedDvbTime(start.data());
    if (!e.start_time_undefined) e.start_time = DvbUTCTime(start.data());
    e.duration = BCDDuration(r.bytes(kDvbDurationSize).data());
    const uint16_t flags = r.u16be();
    // The flag word holds running_status in bits 15–13, free_CA_mode in bit 12 and the loop length
    // in bits 11–0. For example, 0x9034 gives running status 4, free_CA_mode set and a loop of
    // 0x034 = 52 bytes.
    const uint8_t runningStatus = static_cast<uint8_t>(flags >> 13);
    e.running_status = std::min(runningStatus, kHighestRunningStatus);
    e.free_CA_mode = (flags & 0x1000) != 0;
    const size_t loopLength = flags & 0x0FFF;
    // On a false return, the events already pushed stay in out.
    if (!r.has(loopLength)) return false;
    e.descriptors = r.bytes(loopLength);
    out.push_back(e);
  }
  return true;
}

}  // namespace vantoro::ts

#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "si/MultipleStrings.h"
#include "ts/BaseSection.h"
#include "ts/DescriptorLoop.h"
#include "ts/SystemTimeSection.h"

namespace vantoro::ts {

inline constexpr uint8_t kATSCEITTableId = 0xCB;

// One event of an ATSC EIT section.
struct TATSCEvent {
  uint16_t event_id = 0;      // 14 bits
  uint32_t start_time = 0;    // GPS seconds
  uint8_t ETM_location = 0;   // 0: no ETT, 1: in the PTC, 2: in the channel's TS
  uint32_t length_in_seconds = 0;
  size_t title_length = 0;
  si::TMultipleString title;  // title_text
  std::span<const uint8_t> descriptors;

  // The start in UTC with the offset of the STT (GPS_UTC_offset).
  std::chrono::sys_seconds StartUTC(uint8_t gpsUtcOffset) const { return GPSToUTC(start_time, gpsUtcOffset); }
  std::chrono::seconds Duration() const { return std::chrono::seconds(length_in_seconds); }
  TDescriptorLoop Descriptors() const { return TDescriptorLoop(descriptors); }
  size_t TotalSize() const;  // title_length + descriptors_length + 12
};

// An ATSC event information section (A/65, 6.5), table_id 0xCB on a PID the
// MGT names: the events of one virtual channel (source_id) in one 3-hour
// slot. The events are read on first access.
class TATSCEventInformationSection : public TBaseSection {
 public:
  TATSCEventInformationSection(uint16_t pid, std::span<const uint8_t> bytes);

  uint16_t source_id() const { return table_id_extension(); }
  uint8_t protocol_version() const { return protocol_version_; }
  uint8_t num_events_in_section() const { return num_events_in_section_; }

  // The events read; reading stops at one that runs past the section.
  const std::vector<TATSCEvent>& Events() const {
    return events_.Get([this](auto& out) { return ReadEvents(out); });
  }
  bool EventsComplete() const {
    return events_.Complete([this](auto& out) { return ReadEvents(out); });
  }

 private:
  bool ReadEvents(std::vector<TATSCEvent>& out) const;

  uint8_t protocol_version_ = 0;
  uint8_t num_events_in_section_ = 0;
  TLazyEntries<TATSCEvent> events_;
};

}  // namespace vantoro::ts

#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "ts/BaseSection.h"
#include "ts/DescriptorLoop.h"

namespace vantoro::ts {

inline constexpr uint16_t kEITPID = 0x0012;
inline constexpr uint8_t kEITPresentFollowingActual = 0x4E;
inline constexpr uint8_t kEITPresentFollowingOther = 0x4F;
inline constexpr uint8_t kEITScheduleActualFirst = 0x50;
inline constexpr uint8_t kEITScheduleActualLast = 0x5F;
inline constexpr uint8_t kEITScheduleOtherFirst = 0x60;
inline constexpr uint8_t kEITScheduleOtherLast = 0x6F;

constexpr bool IsEITTableId(uint8_t tableId) {
  return tableId >= kEITPresentFollowingActual && tableId <= kEITScheduleOtherLast;
}

// One event of a DVB EIT section.
struct TEvent {
  uint16_t event_id = 0;
  // UTC; the epoch when the field is all ones (no start time).
  std::chrono::sys_seconds start_time{};
  bool start_time_undefined = false;
  std::chrono::seconds duration{0};
  uint8_t running_status = 0;  // 0..5; the reserved 6 and 7 are kept as 5
  bool free_CA_mode = false;   // true: one or more streams are scrambled
  std::span<const uint8_t> descriptors;

  TDescriptorLoop Descriptors() const { return TDescriptorLoop(descriptors); }
  bool Free() const { return !free_CA_mode; }
  // descriptors_loop_length + 12.
  size_t TotalSize() const { return descriptors.size() + 12; }
};

// A DVB event information section (EN 300 468, 5.2.4): present/following
// (0x4E this transport stream, 0x4F another) or schedule (0x50–0x5F this,
// 0x60–0x6F another) of the service table_id_extension names.
//
// The events are read on first access, since most sections are skipped by
// the programme guide's version check before their contents are wanted.
class TEventInformationSection : public TBaseSection {
 public:
  TEventInformationSection(uint16_t pid, std::span<const uint8_t> bytes);

  uint16_t service_id() const { return table_id_extension(); }
  // 0x4E and 0x50–0x5F: the events of a service of this transport stream.
  bool IsActual() const;
  bool IsPresentFollowing() const;
  uint16_t transport_stream_id() const { return transport_stream_id_; }
  uint16_t original_network_id() const { return original_network_id_; }
  uint8_t segment_last_section_number() const { return segment_last_section_number_; }
  uint8_t last_table_id() const { return last_table_id_; }

  // The events in the order sent; empty for an invalid section. Reading
  // stops at an event that runs past the section.
  const std::vector<TEvent>& Events() const {
    return events_.Get([this](auto& out) { return ReadEvents(out); });
  }
  // False when the event loop ended in a damaged event.
  bool EventsComplete() const {
    return events_.Complete([this](auto& out) { return ReadEvents(out); });
  }

 private:
  bool ReadEvents(std::vector<TEvent>& out) const;

  uint16_t transport_stream_id_ = 0;
  uint16_t original_network_id_ = 0;
  uint8_t segment_last_section_number_ = 0;
  uint8_t last_table_id_ = 0;
  TLazyEntries<TEvent> events_;
};

}  // namespace vantoro::ts

#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "ts/BaseSection.h"
#include "ts/DescriptorLoop.h"

namespace vantoro::ts {

inline constexpr uint8_t kSTTTableId = 0xCD;

// ATSC times count GPS seconds since 1980-01-06 00:00:00 UTC. GPS time runs
// ahead of UTC by the leap seconds since then, which the STT sends as
// GPS_UTC_offset (18 since 2017).
inline constexpr std::chrono::sys_days kGPSEpoch{std::chrono::year(1980) / 1 / 6};
inline constexpr uint8_t kGPSUTCOffsetSince2017 = 18;

constexpr std::chrono::sys_seconds GPSToUTC(uint32_t gpsSeconds, uint8_t gpsUtcOffset) {
  return kGPSEpoch + std::chrono::seconds(int64_t{gpsSeconds} - gpsUtcOffset);
}

// The system time table (A/65, 6.1) on the PSIP base PID: the current GPS
// time and the GPS–UTC offset that turns every ATSC time into UTC.
class TSystemTimeSection : public TBaseSection {
 public:
  TSystemTimeSection(uint16_t pid, std::span<const uint8_t> bytes);

  uint8_t protocol_version() const { return protocol_version_; }
  uint32_t system_time() const { return system_time_; }
  uint8_t GPS_UTC_offset() const { return GPS_UTC_offset_; }
  uint16_t daylight_saving() const { return daylight_saving_; }
  std::span<const uint8_t> descriptors() const { return descriptors_; }

  std::chrono::sys_seconds UTC() const { return GPSToUTC(system_time_, GPS_UTC_offset_); }

 private:
  uint8_t protocol_version_ = 0;
  uint32_t system_time_ = 0;
  uint8_t GPS_UTC_offset_ = 0;
  uint16_t daylight_saving_ = 0;
  std::span<const uint8_t> descriptors_;
};

}  // namespace vantoro::ts

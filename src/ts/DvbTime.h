#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

// The time fields of DVB SI (EN 300 468, Annex C): a UTC date as a Modified
// Julian Date and times of day and durations as six BCD digits hh mm ss.

namespace vantoro::ts {

inline constexpr size_t kDvbUTCTimeSize = 5;  // MJD and hh mm ss
inline constexpr size_t kDvbDurationSize = 3;

// hh mm ss read digit by digit; nullopt when a digit is above 9, minutes or
// seconds reach 60, or the hours exceed maxHours.
std::optional<std::chrono::seconds> BCDTime(const uint8_t* hhmmss, int maxHours);

// The time of day of a start or UTC time field: hours 0–23; out-of-range
// digits give midnight.
std::chrono::seconds BCDTimeOfDay(const uint8_t* hhmmss);

// A duration field: hours 0–99 (an event may run past a day); out-of-range
// digits give 0.
std::chrono::seconds BCDDuration(const uint8_t* hhmmss);

// A 40-bit UTC time field: 16-bit MJD, then BCD hh mm ss.
// 0xC079 124500 is 1993-10-13 12:45:00 UTC.
std::chrono::sys_seconds DvbUTCTime(const uint8_t* field);

// True for the all-ones field that stands for "no start time" (an event of
// an NVOD reference service).
bool IsUndefinedDvbTime(const uint8_t* field);

}  // namespace vantoro::ts

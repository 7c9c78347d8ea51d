#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vantoro::epg {

// Programme-guide and timer times: days since 1899-12-30 with the time of day
// as the fraction, the form "epg.dat" stores. Local time unless a name says UTC.
using TDateTime = double;

inline constexpr double kMinutesPerDay = 1440.0;
inline constexpr int64_t kMillisecondsPerDay = 86'400'000;
inline constexpr TDateTime kOneMinute = 1.0 / kMinutesPerDay;
// 1970-01-01 00:00.
inline constexpr TDateTime kUnixEpoch = 25569.0;
// 9999-12-31 00:00, the last day a date-time can name.
inline constexpr TDateTime kMaxDateTime = 2958465.0;

// round(x·1440)/1440.
TDateTime RoundToMinute(TDateTime t);
// Whole milliseconds, so that minute-rounded times compare exactly; only for
// finite values within ±kMaxDateTime.
int64_t MillisecondsOf(TDateTime t);
// 00:00 of the day t falls on.
TDateTime DateOf(TDateTime t);

// UTC date-time of a system clock instant and back.
TDateTime DateTimeFromSystem(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point SystemFromDateTime(TDateTime t);

TDateTime EncodeDateTime(int year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                         unsigned second = 0);
struct TDateTimeParts {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// Seconds are rounded to the nearest whole one.
TDateTimeParts DecodeDateTime(TDateTime t);

// "hh:nn", "dd.mm.yyyy", and a duration as "h:mm" (hours not limited to 24).
std::string TimeText(TDateTime t);
std::string DateText(TDateTime t);
std::string DurationText(TDateTime duration);

// The offset of local time from UTC at instant t in this system's time zone,
// in days (positive east of Greenwich), rounded to whole minutes.
double SystemUTCOffset(std::chrono::system_clock::time_point t);

}  // namespace vantoro::epg

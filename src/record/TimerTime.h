#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// Timers are kept in local wall time, as the user typed them: a day number
// (days since 1899-12-30) and times of day in seconds. They become instants
// only when compared with the clock, with the time zone's rules for that very
// day, so a change to or from daylight-saving time between now and the timer
// does not move it.

namespace vantoro::record {

using TSystemTime = std::chrono::system_clock::time_point;

inline constexpr int32_t kSecondsPerDay = 86400;
// 1899-12-30 was a Saturday; Monday is weekday 0.
inline constexpr int32_t kWeekdayOfDayZero = 5;

struct TLocalTime {
  int32_t date = 0;     // days since 1899-12-30
  int32_t seconds = 0;  // of the day, 0..86399
};

// The instant of a local date and time of day. A time that the clock skips
// (the hour lost in spring) comes out as the instant the clock reaches it
// after the jump; a time that occurs twice takes its first occurrence.
TSystemTime LocalToSystem(int32_t date, int32_t secondsOfDay);
TLocalTime SystemToLocal(TSystemTime t);

// Monday 0 … Sunday 6.
int WeekdayOf(int32_t date);
int32_t DateOf(int year, unsigned month, unsigned day);
void SplitDate(int32_t date, int& year, unsigned& month, unsigned& day);

// "dd.mm.yyyy", "hh:nn:ss", "hh:nn".
std::string DateText(int32_t date);
std::string TimeOfDayText(int32_t secondsOfDay);
std::string ShortTimeText(int32_t secondsOfDay);

}  // namespace vantoro::record

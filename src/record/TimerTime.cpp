#include "record/TimerTime.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <algorithm>

#include "epg/DateTime.h"

namespace vantoro::record {

namespace {

std::tm CivilOf(int32_t date, int32_t secondsOfDay) {
  int year = 0;
  unsigned month = 0, day = 0;
  SplitDate(date, year, month, day);
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = static_cast<int>(month) - 1;
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = secondsOfDay / 3600;
  tm.tm_min = secondsOfDay / 60 % 60;
  tm.tm_sec = secondsOfDay % 60;
  return tm;
}

}  // namespace

TSystemTime LocalToSystem(int32_t date, int32_t secondsOfDay) {
  // Each reading is asked for its own day, so the rules of that day apply.
  const int64_t want = int64_t{date} * kSecondsPerDay + secondsOfDay;
  auto wallOf = [](std::time_t x) {
    const TLocalTime l = SystemToLocal(std::chrono::system_clock::from_time_t(x));
    return int64_t{l.date} * kSecondsPerDay + l.seconds;
  };
  // Where the reading occurs twice (the repeated hour in autumn) the first
  // one counts: each reading of daylight-saving time is tried.
  std::optional<std::time_t> best;
  std::time_t any = -1;
  for (int dst : {-1, 0, 1}) {
    std::tm tm = CivilOf(date, secondsOfDay);
    tm.tm_isdst = dst;
    const std::time_t t = std::mktime(&tm);
    if (t == -1) continue;
    if (any == -1) any = t;
    if (wallOf(t) == want && (!best || t < *best)) best = t;
  }
  if (best) return std::chrono::system_clock::from_time_t(*best);
  if (any == -1) return std::chrono::system_clock::from_time_t(0);
  // A reading the clock skips (the hour lost in spring) is reached at the
  // jump: the first instant whose reading is not before it.
  std::time_t lo = any - 4 * 3600, hi = any + 4 * 3600;
  if (wallOf(lo) >= want || wallOf(hi) < want) return std::chrono::system_clock::from_time_t(any);
  while (hi - lo > 1) {
    const std::time_t mid = lo + (hi - lo) / 2;
    (wallOf(mid) >= want ? hi : lo) = mid;
  }
  return std::chrono::system_clock::from_time_t(hi);
}

TLocalTime SystemToLocal(TSystemTime t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  TLocalTime out;
  out.date = DateOf(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday));
  out.seconds = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  return out;
}

int WeekdayOf(int32_t date) { return ((date + kWeekdayOfDayZero) % 7 + 7) % 7; }

int32_t DateOf(int year, unsigned month, unsigned day) {
  return static_cast<int32_t>(epg::EncodeDateTime(year, month, day));
}

void SplitDate(int32_t date, int& year, unsigned& month, unsigned& day) {
  const epg::TDateTimeParts p = epg::DecodeDateTime(static_cast<epg::TDateTime>(date));
  year = p.year;
  month = p.month;
  day = p.day;
}

std::string DateText(int32_t date) {
  int y = 0;
  unsigned m = 0, d = 0;
  SplitDate(date, y, m, d);
  char text[32];
  std::snprintf(text, sizeof text, "%02u.%02u.%04d", d, m, y);
  return text;
}

std::string TimeOfDayText(int32_t s) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  return text;
}

std::string ShortTimeText(int32_t s) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", s / 3600, s / 60 % 60);
  return text;
}

}  // namespace vantoro::record

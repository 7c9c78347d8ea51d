#include "record/TimerTime.h"

#include <cstdio>
#include <ctime>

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
  std::tm tm = CivilOf(date, secondsOfDay);
  tm.tm_isdst = -1;
  std::tm first = tm;
  std::time_t t = std::mktime(&first);
  // Asked again as standard time: where both readings exist (the repeated
  // hour in autumn) the earlier one wins; in the skipped hour in spring mktime
  // moves the time on by the jump, which is what the clock shows then.
  std::tm standard = tm;
  standard.tm_isdst = 0;
  std::tm summer = tm;
  summer.tm_isdst = 1;
  const std::time_t a = std::mktime(&standard);
  const std::time_t b = std::mktime(&summer);
  const std::tm want = CivilOf(date, secondsOfDay);
  auto sameWallTime = [&](std::time_t x) {
    std::tm back{};
    localtime_r(&x, &back);
    return back.tm_hour == want.tm_hour && back.tm_min == want.tm_min && back.tm_mday == want.tm_mday;
  };
  if (a != -1 && b != -1 && a != b && sameWallTime(a) && sameWallTime(b)) t = a < b ? a : b;
  return std::chrono::system_clock::from_time_t(t);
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

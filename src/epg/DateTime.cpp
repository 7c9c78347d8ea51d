#include "epg/DateTime.h"

#include <time.h>

#include <cmath>
#include <cstdio>

namespace vantoro::epg {

namespace {

using namespace std::chrono;

constexpr int64_t kSecondsPerDay = 86'400;
constexpr int64_t kUnixEpochDays = 25'569;

std::string TwoDigits(int64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
  return buf;
}

}  // namespace

TDateTime RoundToMinute(TDateTime t) { return std::round(t * kMinutesPerDay) / kMinutesPerDay; }

int64_t MillisecondsOf(TDateTime t) { return std::llround(t * static_cast<double>(kMillisecondsPerDay)); }

TDateTime DateOf(TDateTime t) {
  // A time a few microseconds short of midnight by rounding belongs to the next day.
  const int64_t ms = MillisecondsOf(t);
  const int64_t day = ms >= 0 ? ms / kMillisecondsPerDay : -((-ms + kMillisecondsPerDay - 1) / kMillisecondsPerDay);
  return static_cast<TDateTime>(day);
}

TDateTime DateTimeFromSystem(system_clock::time_point t) {
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  return kUnixEpoch + static_cast<double>(ms) / static_cast<double>(kMillisecondsPerDay);
}

system_clock::time_point SystemFromDateTime(TDateTime t) {
  return system_clock::time_point(duration_cast<system_clock::duration>(
      milliseconds(MillisecondsOf(t - kUnixEpoch))));
}

TDateTime EncodeDateTime(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
  const sys_days date{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
  const int64_t days = date.time_since_epoch().count() + kUnixEpochDays;
  const int64_t seconds = int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  return static_cast<double>(days) + static_cast<double>(seconds) / static_cast<double>(kSecondsPerDay);
}

TDateTimeParts DecodeDateTime(TDateTime t) {
  const int64_t total = std::llround(t * static_cast<double>(kSecondsPerDay));
  int64_t days = total / kSecondsPerDay;
  int64_t secs = total % kSecondsPerDay;
  if (secs < 0) {
    secs += kSecondsPerDay;
    --days;
  }
  const year_month_day ymd{sys_days{std::chrono::days{days - kUnixEpochDays}}};
  TDateTimeParts p;
  p.year = static_cast<int>(ymd.year());
  p.month = static_cast<unsigned>(ymd.month());
  p.day = static_cast<unsigned>(ymd.day());
  p.hour = static_cast<unsigned>(secs / 3600);
  p.minute = static_cast<unsigned>(secs / 60 % 60);
  p.second = static_cast<unsigned>(secs % 60);
  return p;
}

std::string TimeText(TDateTime t) {
  const auto p = DecodeDateTime(t);
  return TwoDigits(p.hour) + ":" + TwoDigits(p.minute);
}

std::string DateText(TDateTime t) {
  const auto p = DecodeDateTime(t);
  return TwoDigits(p.day) + "." + TwoDigits(p.month) + "." + std::to_string(p.year);
}

std::string DurationText(TDateTime duration) {
  const int64_t minutes = std::llround(duration * kMinutesPerDay);
  const int64_t m = minutes < 0 ? -minutes : minutes;
  return (minutes < 0 ? "-" : "") + std::to_string(m / 60) + ":" + TwoDigits(m % 60);
}

double SystemUTCOffset(system_clock::time_point t) {
  const time_t when = system_clock::to_time_t(t);
  struct tm local {};
  if (::localtime_r(&when, &local) == nullptr) return 0.0;
  return RoundToMinute(static_cast<double>(local.tm_gmtoff) / static_cast<double>(kSecondsPerDay));
}

}  // namespace vantoro::epg

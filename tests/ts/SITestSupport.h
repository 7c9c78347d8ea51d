#pragma once

// Helpers of the SI table tests.

#include <chrono>
#include <cstdio>
#include <string>

namespace vantoro::ts::test {

// "YYYY-MM-DD hh:mm:ss" of a UTC time.
inline std::string UtcText(std::chrono::sys_seconds t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(t - day);
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u %02d:%02d:%02d", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                int(hms.seconds().count()));
  return out;
}

}  // namespace vantoro::ts::test

/*
 * Decodes the DVB SI time fields. BCDByte reads one packed-BCD byte, BCDTime joins three of them
 * into seconds with range checks, and the time-of-day and duration wrappers turn any rejection
 * into zero. DvbUTCTime adds the field's MJD day count, shifted to the Unix epoch, to its decoded
 * time of day.
 */
#include "ts/DvbTime.h"

#include "ts/BigEndian.h"

namespace vantoro::ts {

namespace {

// MJD 40587 is 1970-01-01.
constexpr int kMJDOfUnixEpoch = 40587;
constexpr int kMaxHourOfDay = 23;
constexpr int kMaxDurationHours = 99;

// Each nibble is one decimal digit: 0x45 gives 4 × 10 + 5 = 45, while 0x4A is rejected because its
// low nibble is 10.
std::optional<int> BCDByte(uint8_t b) {
  const int high = b >> 4;
  const int low = b & 0x0F;
  if (high > 9 || low > 9) return std::nullopt;
  return high * 10 + low;
}

}  // namespace

std::optional<std::chrono::seconds> BCDTime(const uint8_t* hhmmss, int maxHours) {
  const auto h = BCDByte(hhmmss[0]);
  const auto m = BCDByte(hhmmss[1]);
  const auto s = BCDByte(hhmmss[2]);
  if (!h || !m || !s || *h > maxHours || *m >= 60 || *s >= 60) return std::nullopt;
  return std::chrono::hours(*h) + std::chrono::minutes(*m) + std::chrono::seconds(*s);
}

std::chrono::seconds BCDTimeOfDay(const uint8_t* hhmmss) {
  // A damaged time of day falls back to midnight, so the field still yields a date rather than
  // failing.
  return BCDTime(hhmmss, kMaxHourOfDay).value_or(std::chrono::seconds(0));
}

std::chrono::seconds BCDDuration(const uint8_t* hhmmss) {
  return BCDTime(hhmmss, kMaxDurationHours).value_or(std::chrono::seconds(0));
}

std::chrono::sys_seconds DvbUTCTime(const uint8_t* field) {
  const int mjd = ReadU16BE(field);
  // With the header's example, 0xC079 = 49273, and 49273 − 40587 = 8686 days after 1970-01-01; an
  // MJD below 40587 gives a date before 1970.
  const std::chrono::sys_days day{std::chrono::days(mjd - kMJDOfUnixEpoch)};
  return day + BCDTimeOfDay(field + 2);
}

bool IsUndefinedDvbTime(const uint8_t* field) {
  for (size_t i = 0; i < kDvbUTCTimeSize; ++i)
    if (field[i] != 0xFF) return false;
  return true;
}

}  // namespace vantoro::ts

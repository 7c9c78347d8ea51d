/*
 * Checks the epg date helpers. TDateTime counts days since 30 December 1899, with the time of day
 * as the fraction, so 18:00 adds 0.75, and encoding and decoding must round-trip. Further tests
 * cover truncation to the date, rounding to the nearest minute and the text formats. The last test
 * checks that the system UTC offset follows daylight time under a fixed TZ.
 */
#include "epg/DateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using namespace vantoro::epg;

TEST(DateTimeTest, DaysSince1899) {
  struct Case {
    int y;
    unsigned m, d, h, n;
    TDateTime value;
  } cases[] = {
      {1899, 12, 30, 0, 0, 0.0},
      {1970, 1, 1, 0, 0, kUnixEpoch},
      {2024, 3, 10, 0, 0, 45361.0},
      {2024, 3, 10, 18, 0, 45361.75},
      {2000, 2, 29, 6, 0, 36585.25},
      {9999, 12, 31, 0, 0, kMaxDateTime},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.y, c.m, c.d, c.h, c.n), c.value) << c.y;
    const auto p = DecodeDateTime(c.value);
    EXPECT_EQ(p.year, c.y);
    EXPECT_EQ(p.month, c.m);
    EXPECT_EQ(p.day, c.d);
    EXPECT_EQ(p.hour, c.h);
  }
}

TEST(DateTimeTest, MinutesAndDays) {
  const TDateTime almostMidnight = 45361.0 - 1e-12;  // arithmetic noise below a millisecond
  EXPECT_EQ(DateOf(almostMidnight), 45361.0);
  EXPECT_EQ(DateOf(45361.99), 45361.0);
  // 29 s rounds down and 31 s rounds up, so the split is at half a minute.
  EXPECT_EQ(RoundToMinute(45361.5 + 29.0 / 86400), 45361.5);
  EXPECT_EQ(RoundToMinute(45361.5 + 31.0 / 86400), 45361.5 + kOneMinute);
  const TDateTime t = EncodeDateTime(2024, 3, 10, 20, 15, 40);
  EXPECT_EQ(DateTimeFromSystem(SystemFromDateTime(t)), t);
  EXPECT_EQ(TimeText(t), "20:15");
  EXPECT_EQ(DateText(t), "10.03.2024");
  EXPECT_EQ(DurationText(135 * kOneMinute), "2:15");
  EXPECT_EQ(DurationText(5 * kOneMinute), "0:05");
}

TEST(DateTimeTest, SystemOffsetFollowsDaylightTime) {
  // TZ is saved and restored so the change doesn't reach other tests in the same process.
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  const auto winter = SystemFromDateTime(EncodeDateTime(2024, 1, 15, 12));
  const auto summer = SystemFromDateTime(EncodeDateTime(2024, 7, 15, 12));
  // Berlin is one hour ahead of UTC in January and two hours ahead in July.
  EXPECT_EQ(SystemUTCOffset(winter), RoundToMinute(60 * kOneMinute));
  EXPECT_EQ(SystemUTCOffset(summer), RoundToMinute(120 * kOneMinute));
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace

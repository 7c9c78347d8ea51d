// "recordings.ini": lines read as far as they are sound, what cannot be read
// reported and kept, local times that daylight-saving changes do not move.

#include "record/TimerFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "record/TimerTime.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro::record;
using vantoro::test::ReadText;
using vantoro::test::TempDir;
using vantoro::test::WriteText;

// Each case is parsed, checked field by field, then written back and parsed again. Times are
// seconds of the day, so 20:15:00 is 20*3600 + 15*60 = 72900, 23:30 is 84600 and 00:30 is 1800.
TEST(TimerFileTest, LinesAreReadFromBothEnds) {
  struct Case {
    const char* line;
    bool ok;
    const char* title;
    const char* channel;
    const char* date;
    int start, end;
    bool enabled, shutdown;
    const char* days;
  };
  // The third line has no days field, a date written year first, times without seconds and the
  // words "yes" and "maybe". It is still read: the date shows as 24.12.2026, the days as
  // "-------", "yes" as set and "maybe" as not set. The rejected lines have day 32, hour 24, the
  // year 2000, an empty channel, or only three fields.
  const Case cases[] = {
      {"News;1234|BBC One;15.08.2026;20:15:00;21:00:00;True;False;-------", true, "News", "1234|BBC One",
       "15.08.2026", 72900, 75600, true, false, "-------"},
      // A ";" in the channel's name stays in the channel id.
      {"Film;99|Sat;1 HD;01.01.2030;23:30:00;00:30:00;False;TRUE;T-T----", true, "Film", "99|Sat;1 HD", "01.01.2030",
       84600, 1800, false, true, "T-T----"},
      // An older line without the days; words that are not booleans.
      {";5|X;2026-12-24;20:00;21:00;yes;maybe", true, "", "5|X", "24.12.2026", 72000, 75600, true, false, "-------"},
      {"Bad;5|X;32.01.2026;20:00:00;21:00:00;True;False;-------", false},
      {"Bad;5|X;15.08.2026;24:00:00;21:00:00;True;False;-------", false},
      {"Bad;5|X;15.08.2000;20:00:00;21:00:00;True;False;-------", false},
      {"Bad;;15.08.2026;20:00:00;21:00:00;True;False;-------", false},
      {"too;few;fields", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string why;
    const auto e = ParseTimerLine(c.line, why);
    ASSERT_EQ(e.has_value(), c.ok) << why;
    if (!c.ok) {
      // A rejected line must always come with a reason in why.
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(e->title, c.title);
    EXPECT_EQ(e->channelId, c.channel);
    EXPECT_EQ(DateText(e->date), c.date);
    EXPECT_EQ(e->startTime, c.start);
    EXPECT_EQ(e->endTime, c.end);
    EXPECT_EQ(e->enabled, c.enabled);
    EXPECT_EQ(e->shutdown, c.shutdown);
    EXPECT_EQ(e->days, c.days);
    std::string again;
    // The round trip through FormatTimerLine must keep a channel id with ";" in it whole, as in
    // the second case.
    EXPECT_EQ(ParseTimerLine(FormatTimerLine(*e), again)->channelId, c.channel);
  }
}

TEST(TimerFileTest, ADamagedFileIsReadAsFarAsItIsSoundAndNothingIsLostOnSaving) {
  TempDir dir;
  const auto file = dir / "recordings.ini";
  // Key 1 has a broken time, and key 3 is absent, so key 4 comes after a gap. The checks below
  // expect only keys 0 and 2 as timers, one problem naming timer 1 and one quoting key "4".
  WriteText(file,
            "[VCR]\r\n"
            "0=One;1|A;15.08.2026;20:00:00;21:00:00;True;True;-------\r\n"
            "1=Two;2|B;15.08.2026;xx:00:00;21:00:00;True;False;-------\r\n"
            "2=Three;3|C;16.08.2026;20:00:00;21:00:00;True;False;-------\r\n"
            "4=After a gap;4|D;16.08.2026;20:00:00;21:00:00;True;False;-------\r\n");
  TTimerFileContents c = LoadTimerFile(file);
  ASSERT_EQ(c.timers.size(), 2u);
  EXPECT_EQ(c.timers[0].entry.title, "One");
  EXPECT_TRUE(c.timers[0].entry.shutdown);  // a saved shutdown flag reads back as set
  EXPECT_EQ(c.timers[1].entry.title, "Three");
  ASSERT_EQ(c.problems.size(), 2u);
  EXPECT_NE(c.problems[0].find("timer 1"), std::string::npos) << c.problems[0];
  EXPECT_NE(c.problems[1].find("\"4\""), std::string::npos) << c.problems[1];

  // Saving with c.unread must write the two unread lines back out next to the sound timers, broken
  // time included.
  ASSERT_TRUE(SaveTimerFile(file, c.timers, c.unread).ok());
  const std::string saved = ReadText(file);
  EXPECT_NE(saved.find("xx:00:00"), std::string::npos) << saved;
  EXPECT_NE(saved.find("After a gap"), std::string::npos) << saved;
  // The old file stays as the backup; a second round keeps everything still.
  EXPECT_NE(ReadText(dir / "recordings.ini.bak").find("4=After a gap"), std::string::npos);
  // Loading the saved file gives the same two timers and two unread lines, and saving those gives
  // the same bytes, so repeated load and save cycles lose nothing.
  TTimerFileContents again = LoadTimerFile(file);
  EXPECT_EQ(again.timers.size(), 2u);
  EXPECT_EQ(again.unread.size(), 2u);
  ASSERT_TRUE(SaveTimerFile(file, again.timers, again.unread).ok());
  EXPECT_EQ(ReadText(file), saved);
}

TEST(TimerFileTest, AMissingFileFallsBackToItsBackup) {
  TempDir dir;
  // Only the backup exists. It is read, and falling back to it counts as one problem. A name with
  // neither a file nor a backup gives no timers.
  WriteText(dir / "recordings.ini.bak", "[VCR]\n0=One;1|A;15.08.2026;20:00:00;21:00:00;True;False;-------\n");
  const TTimerFileContents c = LoadTimerFile(dir / "recordings.ini");
  ASSERT_EQ(c.timers.size(), 1u);
  ASSERT_EQ(c.problems.size(), 1u);
  EXPECT_TRUE(LoadTimerFile(dir / "none.ini").timers.empty());
}

class CentralEuropeanTime : public ::testing::Test {
 protected:
  // Keeps TZ as it was, including whether it was set at all, so TearDown can restore or unset it.
  // tzset makes the C library reread TZ after each change. The cases below expect summer time
  // under this rule: 20:00 local is 19:00 UTC in January and 18:00 UTC in July.
  void SetUp() override {
    const char* old = std::getenv("TZ");
    saved_ = old ? old : "";
    had_ = old != nullptr;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (had_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

// timegm reads the fields as UTC whatever TZ holds, so the expected instants do not depend on the
// rule under test.
int64_t UTCSeconds(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  return timegm(&tm);
}

TEST_F(CentralEuropeanTime, LocalTimesFollowTheRulesOfTheirOwnDay) {
  struct Case {
    const char* what;
    int y, mo, d, h, mi;
    int64_t utc;  // the instant expected
  };
  // On 29 March 2026, 02:30 does not exist, and the expected 01:00 UTC is the instant the clocks
  // jump. On 25 October 2026, 02:30 happens twice, and the expected 00:30 UTC is the first time,
  // still in summer time.
  const Case cases[] = {
      {"winter", 2026, 1, 10, 20, 0, UTCSeconds(2026, 1, 10, 19, 0)},
      {"summer", 2026, 7, 10, 20, 0, UTCSeconds(2026, 7, 10, 18, 0)},
      {"the day of the spring change, evening", 2026, 3, 29, 20, 0, UTCSeconds(2026, 3, 29, 18, 0)},
      {"the skipped hour is reached at the jump", 2026, 3, 29, 2, 30, UTCSeconds(2026, 3, 29, 1, 0)},
      {"the repeated hour counts once, the first time", 2026, 10, 25, 2, 30, UTCSeconds(2026, 10, 25, 0, 30)},
      {"the day of the autumn change, evening", 2026, 10, 25, 20, 0, UTCSeconds(2026, 10, 25, 19, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TSystemTime t = LocalToSystem(DateOf(c.y, c.mo, c.d), c.h * 3600 + c.mi * 60);
    EXPECT_EQ(std::chrono::system_clock::to_time_t(t), c.utc);
  }
  // Monday first: 2026-08-15 is a Saturday, 2026-08-16 a Sunday.
  EXPECT_EQ(WeekdayOf(DateOf(2026, 8, 15)), 5);
  EXPECT_EQ(WeekdayOf(DateOf(2026, 8, 17)), 0);
}

}  // namespace

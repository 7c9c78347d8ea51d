/*
 * Checks a guide-data channel row: appending an event that starts before its predecessor ends cuts
 * the predecessor back, EventAt maps a time to the index of the event running then or to -1, and
 * the data counts, names and clears its channels.
 */
#include "epg/EPGData.h"

#include <gtest/gtest.h>

#include "EPGTestEvents.h"

namespace {

using namespace vantoro::epg;
using vantoro::test::Day;

TEST(EPGDataTest, AppendingShortensAnOverlappingPredecessor) {
  TEPGData data;
  TEPGChannel& row = data.AddChannel("Das Erste HD");
  row.Append({Day(20), 75 * kOneMinute, "Tagesschau"});  // runs 15 minutes into the next
  row.Append({Day(21), 60 * kOneMinute, "Tatort"});
  row.Append({Day(22, 30), 30 * kOneMinute, "Tagesthemen"});  // after a gap
  ASSERT_EQ(row.Count(), 3u);
  // Tagesschau asked for 75 minutes from 20:00 is cut to the 60 minutes until Tatort starts at
  // 21:00.
  EXPECT_EQ(MillisecondsOf(row.Event(0).duration), 3'600'000);
  EXPECT_EQ(MillisecondsOf(row.Event(1).duration), 3'600'000);

  struct Case {
    TDateTime t;
    int index;
  } cases[] = {{Day(19), 0}, {Day(20, 59), 0}, {Day(21), 1}, {Day(22, 10), 2}, {Day(22, 59), 2}, {Day(23), -1}};
  for (const auto& c : cases) EXPECT_EQ(row.EventAt(c.t), c.index) << TimeText(c.t);

  EXPECT_EQ(data.Count(), 1u);
  EXPECT_EQ(data.Channel(0).Name(), "Das Erste HD");
  data.Clear();
  EXPECT_EQ(data.Count(), 0u);
}

}  // namespace

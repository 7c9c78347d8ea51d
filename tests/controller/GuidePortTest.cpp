/*
 * Checks the now-and-next text that the guide port builds from an event store. The clock stands at
 * 19:05 UTC and the offset is 60 minutes, so local time is 20:05. The first event (20:00, 15
 * minutes) has therefore run five minutes, giving progress 5/15, and the event starting at 20:15
 * is next; a service without events yields empty text.
 */
#include "controller/GuidePort.h"

#include <gtest/gtest.h>

#include "channels/ChannelTestData.h"
#include "core/Clock.h"
#include "epg/EPGBuffer.h"
#include "epg/EPGTestEvents.h"

namespace {

using namespace vantoro;
using test::Day;
using test::MakeEvent;
using test::ServiceKey;

// 10 March 2024, 20:05 CET: the news runs, the crime drama is next.
TEST(GuidePortTest, NowAndNextWithTheRunningEventsTitleAlone) {
  core::ManualClock clock{test::UtcInstant(2024, 3, 10, 19, 5)};
  epg::TEPGBuffer store{epg::TEPGBufferPorts{&clock.wall(), nullptr, {}}};
  store.SetUTCOffset(60 * epg::kOneMinute);
  ASSERT_EQ(store.AddEvent(MakeEvent(11, Day(20), 15, "Tagesschau", ServiceKey(2)), true, 1), epg::EPGAddResult::Added);
  ASSERT_EQ(store.AddEvent(MakeEvent(12, Day(20, 15), 90, "Tatort", ServiceKey(2)), true, 1), epg::EPGAddResult::Added);
  controller::TGuidePort guide(store, "deu");

  const controller::TNowNext watched = guide.NowNext(test::SatRecord(2));
  EXPECT_EQ(watched.nowTitle, "Tagesschau");
  EXPECT_EQ(watched.now, "20:00 Tagesschau");
  EXPECT_EQ(watched.next, "20:15 Tatort");
  EXPECT_NEAR(watched.progress, 5.0 / 15.0, 1e-6);

  // A channel the guide knows nothing of.
  const controller::TNowNext other = guide.NowNext(test::SatRecord(1));
  EXPECT_EQ(other.nowTitle, "");
  EXPECT_EQ(other.now, "");
}

}  // namespace

/*
 * Tests the EPG event store against a manual clock set to 11:00 UTC on 10 March 2024, which the
 * CET offset set before each test makes 12:00 local. The cases cover how an incoming event merges
 * with stored ones, which events are admitted, blocking by a per-channel flag, UTC conversion and
 * minute rounding, and now/next at boundaries. They also cover range queries, keys without a
 * network id, offset changes, extended texts, snapshots and the revision counter. The store keeps
 * whole minutes, so expected times pass through RoundToMinute before exact comparison.
 */
#include "epg/EPGBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "EPGTestEvents.h"

namespace {

using namespace vantoro;
using namespace vantoro::epg;
using test::Day;
using test::MakeEvent;
using test::ServiceKey;

// One hour in days, the CET offset used by SetUp.
constexpr double kCET = 60 * kOneMinute;

TEPGClass WithDescription(TEPGClass e, const std::string& text) {
  e.descriptions.Set("deu", text);
  return e;
}

// The store gets the fixture's wall clock, a null second port and no channel-flag callback.
class EPGBufferTest : public ::testing::Test {
 protected:
  // 10 March 2024, 12:00 local time (CET).
  core::ManualClock clock{test::UtcInstant(2024, 3, 10, 11)};
  TEPGBuffer store{TEPGBufferPorts{&clock.wall(), nullptr, {}}};

  void SetUp() override { store.SetUTCOffset(kCET); }

  // true adds the event as local time, without the offset applied, as the UTC test below shows
  // with false; 1 is the source.
  EPGAddResult Add(const TEPGClass& e) { return store.AddEvent(e, true, 1); }

  // from and to both 0 return every event of the service in start order, the order MergeRules
  // expects.
  std::vector<TEPGEventPtr> All(const channels::TChannelKey& key = ServiceKey(28006)) {
    std::vector<TEPGEventPtr> out;
    store.Query(key, 0, 0, out);
    return out;
  }

  // A: 20:00–21:00, B: 21:00–22:00, C: 23:00–23:30, with a gap before C.
  void AddEvening() {
    ASSERT_EQ(Add(MakeEvent(1, Day(20), 60, "A")), EPGAddResult::Added);
    ASSERT_EQ(Add(MakeEvent(2, Day(21), 60, "B")), EPGAddResult::Added);
    ASSERT_EQ(Add(MakeEvent(3, Day(23), 30, "C")), EPGAddResult::Added);
  }
};

// "-" marks no event, so expectations can be written as title strings; the event must have a "deu"
// title.
std::string TitleOf(const TEPGEventPtr& e) { return e ? *e->titles.Find("deu") : "-"; }

// Each case starts from an empty store, checks each add's result, then the stored events in start
// order, and checks that the id lookup returns the same object and the store stays consistent.
// Overlap decides replacement, e.g. B at 20:30 covers 30 of A's 60 minutes and replaces it, while
// at 20:35 it covers 25 and both stay.
TEST_F(EPGBufferTest, MergeRules) {
  struct Step {
    TEPGClass event;
    EPGAddResult result;
  };
  struct Stored {
    uint32_t id;
    TDateTime start;
    int minutes;
    std::string title;
    std::string description;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<Stored> after;  // in start order
  };
  const Case cases[] = {
      {"events arriving out of order are kept in start order",
       {{MakeEvent(2, Day(21), 60, "B"), EPGAddResult::Added}, {MakeEvent(1, Day(20), 60, "A"), EPGAddResult::Added}},
       {{1, Day(20), 60, "A", ""}, {2, Day(21), 60, "B", ""}}},
      {"same id with a later start moves and keeps the longer description",
       {{WithDescription(MakeEvent(1, Day(20), 60, "Tatort"), "Ein langer Text"), EPGAddResult::Added},
        {MakeEvent(2, Day(21), 60, "Polizeiruf"), EPGAddResult::Added},
        {WithDescription(MakeEvent(1, Day(20, 15), 60, "Tatort"), "Kurz"), EPGAddResult::Updated}},
       {{1, Day(20, 15), 60, "Tatort", "Ein langer Text"}, {2, Day(21), 60, "Polizeiruf", ""}}},
      {"same id takes a longer description",
       {{WithDescription(MakeEvent(1, Day(20), 60, "Tatort"), "Kurz"), EPGAddResult::Added},
        {WithDescription(MakeEvent(1, Day(20), 45, "Tatort"), "Ein langer Text"), EPGAddResult::Updated}},
       {{1, Day(20), 45, "Tatort", "Ein langer Text"}}},
      {"same id with another title replaces every field",
       {{WithDescription(MakeEvent(1, Day(20), 60, "Tatort"), "Ein langer Text"), EPGAddResult::Added},
        {WithDescription(MakeEvent(1, Day(20), 60, "Tagesschau"), "Kurz"), EPGAddResult::Updated}},
       {{1, Day(20), 60, "Tagesschau", "Kurz"}}},
      {"the same event again changes nothing",
       {{MakeEvent(1, Day(20), 60, "A"), EPGAddResult::Added}, {MakeEvent(1, Day(20), 60, "A"), EPGAddResult::Unchanged}},
       {{1, Day(20), 60, "A", ""}}},
      {"another id at the same start takes its place",
       {{MakeEvent(1, Day(20), 60, "A"), EPGAddResult::Added}, {MakeEvent(7, Day(20), 30, "B"), EPGAddResult::Replaced}},
       {{7, Day(20), 30, "B", ""}}},
      {"covering the last 45 minutes of a 60-minute event replaces it",
       {{MakeEvent(1, Day(20), 60, "A"), EPGAddResult::Added}, {MakeEvent(2, Day(20, 15), 60, "B"), EPGAddResult::Replaced}},
       {{2, Day(20, 15), 60, "B", ""}}},
      {"covering the first 45 minutes of a 60-minute event replaces it",
       {{MakeEvent(1, Day(20), 60, "A"), EPGAddResult::Added}, {MakeEvent(2, Day(19, 45), 60, "B"), EPGAddResult::Replaced}},
       {{2, Day(19, 45), 60, "B", ""}}},
      {"an overlap of exactly half replaces",
       {{MakeEvent(1, Day(20), 60, "A"), EPGAddResult::Added}, {MakeEvent(2, Day(20, 30), 60, "B"), EPGAddResult::Replaced}},
       {{2, Day(20, 30), 60, "B", ""}}},
      {"an overlap under half keeps both",
       {{MakeEvent(1, Day(20), 60, "A"), EPGAddResult::Added}, {MakeEvent(2, Day(20, 35), 60, "B"), EPGAddResult::Added}},
       {{1, Day(20), 60, "A", ""}, {2, Day(20, 35), 60, "B", ""}}},
      {"durations 30 % apart keep both",
       {{MakeEvent(1, Day(20), 60, "A"), EPGAddResult::Added}, {MakeEvent(2, Day(20, 10), 90, "B"), EPGAddResult::Added}},
       {{1, Day(20), 60, "A", ""}, {2, Day(20, 10), 90, "B", ""}}},
      {"durations 25 % apart replace",
       {{MakeEvent(1, Day(20), 60, "A"), EPGAddResult::Added}, {MakeEvent(2, Day(20, 10), 80, "B"), EPGAddResult::Replaced}},
       {{2, Day(20, 10), 80, "B", ""}}},
      {"an event moved onto another's start takes its place in both orders",
       {{MakeEvent(1, Day(20), 60, "A"), EPGAddResult::Added},
        {MakeEvent(2, Day(21), 60, "B"), EPGAddResult::Added},
        {MakeEvent(1, Day(21), 60, "A"), EPGAddResult::Updated}},
       {{1, Day(21), 60, "A", ""}}},
      {"an event moved to the front keeps both orders in step",
       {{MakeEvent(1, Day(20), 60, "A"), EPGAddResult::Added},
        {MakeEvent(2, Day(21), 60, "B"), EPGAddResult::Added},
        {MakeEvent(3, Day(22), 60, "C"), EPGAddResult::Added},
        {MakeEvent(3, Day(19), 60, "C"), EPGAddResult::Updated}},
       {{3, Day(19), 60, "C", ""}, {1, Day(20), 60, "A", ""}, {2, Day(21), 60, "B", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store.Clear();
    for (const auto& s : c.steps) EXPECT_EQ(Add(s.event), s.result);
    const auto events = All();
    ASSERT_EQ(events.size(), c.after.size());
    for (size_t i = 0; i < events.size(); ++i) {
      const Stored& want = c.after[i];
      EXPECT_EQ(events[i]->eventId, want.id);
      EXPECT_EQ(events[i]->start, RoundToMinute(want.start));
      EXPECT_EQ(events[i]->duration, RoundToMinute(want.minutes * kOneMinute));
      EXPECT_EQ(TitleOf(events[i]), want.title);
      const std::string* d = events[i]->descriptions.Find("deu");
      EXPECT_EQ(d ? *d : "", want.description);
      EXPECT_EQ(store.EventByID(ServiceKey(28006), want.id), events[i]);
    }
    EXPECT_EQ(store.EventCount(), c.after.size());
    EXPECT_TRUE(store.IsConsistent());
  }
}

// Local today is 10 March, so an event ending before today's 00:00 is Past while one ending
// exactly at 00:00 is admitted; IsStored says which results leave an event stored.
TEST_F(EPGBufferTest, Admission) {
  auto untitled = MakeEvent(1, Day(20), 60, "A");
  untitled.titles.Clear();
  auto noKey = MakeEvent(1, Day(20), 60, "A", {});
  auto nanStart = MakeEvent(1, std::numeric_limits<double>::quiet_NaN(), 60, "A");
  auto farFuture = MakeEvent(1, 1e300, 60, "A");
  auto secondsOnly = MakeEvent(1, Day(20), 0, "A");
  // 25 seconds round to zero minutes.
  secondsOnly.duration = 25.0 / 86400;  // rounds to no minute at all
  auto keyWithoutNetwork = MakeEvent(1, Day(20), 60, "A", {28006, 1101, 0, 0});
  struct Case {
    const char* what;
    TEPGClass event;
    EPGAddResult result;
  } cases[] = {
      {"ended yesterday", MakeEvent(1, EncodeDateTime(2024, 3, 9, 22), 60, "A"), EPGAddResult::Past},
      {"started yesterday, ends today", MakeEvent(1, EncodeDateTime(2024, 3, 9, 23, 30), 60, "A"), EPGAddResult::Added},
      {"ends at today's 00:00", MakeEvent(1, EncodeDateTime(2024, 3, 9, 23), 60, "A"), EPGAddResult::Added},
      {"earlier today", MakeEvent(1, Day(6), 60, "A"), EPGAddResult::Added},
      {"no title", untitled, EPGAddResult::Invalid},
      {"all-zero key", noKey, EPGAddResult::Invalid},
      {"key without network and kind", keyWithoutNetwork, EPGAddResult::Added},
      {"NaN start", nanStart, EPGAddResult::Invalid},
      {"start beyond the calendar", farFuture, EPGAddResult::Invalid},
      {"duration under half a minute", secondsOnly, EPGAddResult::Invalid},
  };
  for (const auto& c : cases) {
    store.Clear();
    EXPECT_EQ(Add(c.event), c.result) << c.what;
    EXPECT_EQ(store.EventCount(), IsStored(c.result) ? 1u : 0u) << c.what;
  }
}

// The flag callback returns 1 only for SID 28006: the add from source 1 there is blocked, while
// source 2 and service 28007 are admitted.
TEST_F(EPGBufferTest, ChannelEPGFlagBlocksMatchingSources) {
  TEPGBuffer blocked{TEPGBufferPorts{&clock.wall(), nullptr, [](const channels::TChannelKey& key) {
                                       return static_cast<uint8_t>(key.SID == 28006 ? 1 : 0);
                                     }}};
  EXPECT_EQ(blocked.AddEvent(MakeEvent(1, Day(20), 60, "A"), true, 1), EPGAddResult::Blocked);
  EXPECT_EQ(blocked.AddEvent(MakeEvent(1, Day(20), 60, "A"), true, 2), EPGAddResult::Added);
  EXPECT_EQ(blocked.AddEvent(MakeEvent(1, Day(20), 60, "A", ServiceKey(28007)), true, 1), EPGAddResult::Added);
}

TEST_F(EPGBufferTest, UTCTimesGetTheOffsetAndWholeMinutes) {
  // 19:00:40 UTC is 20:00:40 local, stored as 20:01.
  auto e = MakeEvent(1, Day(19, 0, 40), 0, "A");
  e.duration = (44 * 60 + 29) / 86400.0;  // 44:29 rounds to 44 minutes
  ASSERT_EQ(store.AddEvent(e, false, 1), EPGAddResult::Added);
  const auto stored = store.EventByID(ServiceKey(28006), 1);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->start, RoundToMinute(Day(20, 1)));
  EXPECT_EQ(stored->duration, RoundToMinute(44 * kOneMinute));
  // LocalNow is the clock's 11:00 UTC plus one hour.
  EXPECT_DOUBLE_EQ(store.LocalNow(), Day(12));
}

// Events run from start up to their end, not including it: at 21:00 B is now and A is over, and in
// the 22:00–23:00 gap there is no current event while C is next.
TEST_F(EPGBufferTest, NowAndNextAtBoundaries) {
  AddEvening();
  struct Case {
    TDateTime at;
    const char* now;
    const char* next;
  } cases[] = {
      {Day(19, 59, 59), "-", "A"}, {Day(20), "A", "B"},  {Day(20, 59, 59), "A", "B"}, {Day(21), "B", "C"},
      {Day(22), "-", "C"},         {Day(22, 30), "-", "C"}, {Day(23, 29, 59), "C", "-"}, {Day(23, 30), "-", "-"},
  };
  const auto key = ServiceKey(28006);
  for (const auto& c : cases) {
    const TEPGNowNext nn = store.NowNext(key, c.at);
    EXPECT_EQ(TitleOf(nn.now), c.now) << TimeText(c.at);
    EXPECT_EQ(TitleOf(nn.next), c.next) << TimeText(c.at);
    EXPECT_EQ(TitleOf(store.EventAt(key, c.at)), c.now) << TimeText(c.at);
  }
  EXPECT_EQ(TitleOf(store.NextEvent(*store.EventByID(key, 1))), "B");
  EXPECT_EQ(TitleOf(store.NextEvent(*store.EventByID(key, 3))), "-");
  // NextEvent needs an event holding the given start.
  EXPECT_EQ(TitleOf(store.NextEvent(MakeEvent(9, Day(22, 30), 10, "X"))), "-");
  // A service with no events has no current event.
  EXPECT_FALSE(store.NowNext(ServiceKey(1), Day(20)).now);
}

// A positive to limits the range by start, while a negative to picks one event: whichever of the
// running and the next starts nearer to from, provided it starts within the magnitude of to.
TEST_F(EPGBufferTest, QueryRanges) {
  AddEvening();
  // D on another service must never show in queries for 28006.
  ASSERT_EQ(Add(MakeEvent(4, Day(20), 60, "D", ServiceKey(28007))), EPGAddResult::Added);
  struct Case {
    TDateTime from, to;
    std::string titles;
  } cases[] = {
      {0, 0, "ABC"},
      {Day(20, 30), 0, "ABC"},
      {Day(22, 30), 0, "C"},              // none holds from: the first after it
      {Day(22, 30), Day(22, 30), ""},     // ... except when from = to
      {Day(20, 30), Day(20, 30), "A"},    // to = from: the first only
      {Day(20, 30), Day(21), "AB"},       // the last starting at or before to
      {Day(20, 30), Day(22, 59), "AB"},
      {0, Day(21, 30), "AB"},
      {Day(22), Day(23), "C"},
      {Day(23, 40), 0, ""},
      {Day(20, 50), -Day(23, 59), "B"},   // the next starts nearer to from
      {Day(20, 10), -Day(23, 59), "A"},   // the current one starts nearer
      {Day(20, 50), -Day(20, 55), "A"},   // the next starts too late
      {Day(22, 30), -Day(23, 59), "C"},   // nothing running: the next
      {Day(22, 30), -Day(22, 45), ""},
  };
  for (const auto& c : cases) {
    std::vector<TEPGEventPtr> out;
    const size_t n = store.Query(ServiceKey(28006), c.from, c.to, out);
    std::string titles;
    for (const auto& e : out) titles += TitleOf(e);
    EXPECT_EQ(titles, c.titles) << c.from << " " << c.to;
    EXPECT_EQ(n, out.size());
  }

  std::vector<TEPGEventPtr> all;
  // An empty key queries every service; D, on 28007, comes after the three evening events.
  store.Query({}, 0, 0, all);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(TitleOf(all.back()), "D");

  // The leading nullptr shows that results are appended; the returned count, 2, covers only the
  // added events.
  std::vector<TEPGEventPtr> filtered{nullptr};  // results are appended
  EXPECT_EQ(store.Query({}, 0, 0, filtered, [](const TEPGClass& e) { return e.start >= RoundToMinute(Day(21)); }), 2u);
  ASSERT_EQ(filtered.size(), 3u);
  EXPECT_EQ(TitleOf(filtered[1]) + TitleOf(filtered[2]), "BC");
}

// A key from a record whose network was never learnt still finds satellite service 28006, but not
// once the tuner type is cable.
TEST_F(EPGBufferTest, ChannelKeysWithoutNetworkFindTheService) {
  AddEvening();
  channels::TTuningRecord record;
  record.TunerType = channels::kSatellite;
  record.SID = 28006;
  record.StreamID = 1101;
  record.NetworkID = 0;  // never learnt
  const auto key = channels::TChannelKey::Of(record);
  EXPECT_TRUE(store.HasEvents(key));
  EXPECT_EQ(TitleOf(store.EventAt(key, Day(20, 30))), "A");
  record.TunerType = channels::kCable;
  EXPECT_FALSE(store.HasEvents(channels::TChannelKey::Of(record)));
  // An event with such a key joins the same service.
  EXPECT_EQ(Add(MakeEvent(5, Day(23, 30), 30, "E", key)), EPGAddResult::Added);
  EXPECT_EQ(All().size(), 4u);
}

// Going from 1 h to 2 h moves each local start one hour later, so A covers 21:30 and C starts at
// Day(24), the next midnight; 20 s and 25 s extra round to the same minute, so the second call
// changes nothing and keeps the revision.
TEST_F(EPGBufferTest, UTCOffsetChangeMovesEveryStart) {
  AddEvening();
  const uint64_t before = store.Revision();
  store.SetUTCOffset(120 * kOneMinute + 20.0 / 86400);  // 2 h and 20 s
  EXPECT_EQ(store.UTCOffset(), RoundToMinute(120 * kOneMinute));
  EXPECT_EQ(TitleOf(store.EventAt(ServiceKey(28006), Day(21, 30))), "A");
  EXPECT_EQ(store.EventByID(ServiceKey(28006), 3)->start, RoundToMinute(Day(24)));
  EXPECT_GT(store.Revision(), before);
  EXPECT_TRUE(store.IsConsistent());

  const uint64_t shifted = store.Revision();
  store.SetUTCOffset(120 * kOneMinute + 25.0 / 86400);  // the same minute
  EXPECT_EQ(store.Revision(), shifted);
  EXPECT_EQ(TitleOf(store.EventAt(ServiceKey(28006), Day(21, 30))), "A");
}

TEST_F(EPGBufferTest, ExtendedTextsByEventId) {
  AddEvening();
  // The "<eng>" prefix puts the text under the eng language, and EventAt returns the same object
  // as the id lookup.
  EXPECT_TRUE(store.SetDescriptionsByID(ServiceKey(28006), 2, "<eng>The story"));
  const auto e = store.EventByID(ServiceKey(28006), 2);
  ASSERT_TRUE(e->descriptions.Find("eng"));
  EXPECT_EQ(*e->descriptions.Find("eng"), "The story");
  EXPECT_EQ(store.EventAt(ServiceKey(28006), Day(21, 30)), e);
  // An unknown id or an unknown service answers false.
  EXPECT_FALSE(store.SetDescriptionsByID(ServiceKey(28006), 99, "x"));
  EXPECT_FALSE(store.SetDescriptionsByID(ServiceKey(1), 2, "x"));
}

// A held event keeps its text and start after an update and after Clear, so the store replaces
// events instead of changing them in place.
TEST_F(EPGBufferTest, SnapshotsStayAsTheyWereWhenTheStoreMoves) {
  ASSERT_EQ(Add(WithDescription(MakeEvent(1, Day(20), 60, "A"), "old")), EPGAddResult::Added);
  const TEPGEventPtr held = store.EventAt(ServiceKey(28006), Day(20));
  ASSERT_EQ(Add(WithDescription(MakeEvent(1, Day(20, 5), 60, "A"), "a newer, longer text")), EPGAddResult::Updated);
  store.Clear();
  EXPECT_EQ(*held->descriptions.Find("deu"), "old");
  EXPECT_EQ(held->start, RoundToMinute(Day(20)));
}

TEST_F(EPGBufferTest, RevisionCountsChangesOnly) {
  const uint64_t r0 = store.Revision();
  Add(MakeEvent(1, Day(20), 60, "A"));
  const uint64_t r1 = store.Revision();
  EXPECT_GT(r1, r0);
  // Re-adding an unchanged event and adding one that ended two days ago both leave the revision as
  // it was.
  Add(MakeEvent(1, Day(20), 60, "A"));
  Add(MakeEvent(2, EncodeDateTime(2024, 3, 8, 20), 60, "old"));
  EXPECT_EQ(store.Revision(), r1);
}

TEST_F(EPGBufferTest, RemembersTheCurrentChannel) {
  store.SetCurrentChannel(ServiceKey(28106));
  EXPECT_EQ(store.CurrentChannel().SID, 28106);
}

}  // namespace

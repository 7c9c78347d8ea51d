/*
 * Exercises TPCRRefClock on a core::ManualClock time base, so every read and every due advise
 * follows from explicit Advance calls rather than wall time. The fixture plays a broadcaster whose
 * PCR, in 27 MHz ticks, is the manual time plus a fixed offset. The clock gathers these PCRs into
 * windows, takes the first complete window as its reference offset, and moves itself by later
 * drift in whole milliseconds. GetTime reads in 100 ns units truncated to whole milliseconds, and
 * ServeDue runs due AdviseTime and AdvisePeriodic callbacks in time order, then returns the next
 * due time. The last three tests instead let the clock's own scheduler thread serve advises.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "core/Clock.h"
#include "ts/PCRRefClock.h"

namespace {

using namespace vantoro;
using namespace vantoro::ts;
using namespace std::chrono_literals;

// One millisecond in the clock's 100 ns units, so 2 * kMs is 20000.
constexpr int64_t kMs = 10000;  // 100 ns units
// Where the broadcaster's clock stands against ours: 12.3 s ahead.
constexpr int64_t kOffset = 123'456'780;

// Drives a clock on a manual time base without its scheduler thread, and
// plays a broadcaster whose PCR runs `offset` ahead of the manual time.
class PCRRefClockTest : public testing::Test {
 protected:
  // The options are the DVB-clock setting, the window length and a third field left false here;
  // clock_ reads time only through manual_.monotonic(), which works because manual_ is declared
  // first and so is built first.
  explicit PCRRefClockTest(bool useDVBClock = true, std::chrono::milliseconds window = 10s)
      : clock_(std::make_unique<TPCRRefClock>(TPCRRefClockOptions{useDVBClock, window, false}, manual_.monotonic())) {}

  TPCRRefClock& clock() { return *clock_; }

  // Manual time in 100 ns.
  int64_t Now() { return manual_.monotonic().now().time_since_epoch().count() / 100; }
  // Nothing fires on its own here; advises run only when a test calls ServeDue.
  void Advance(std::chrono::nanoseconds d) { manual_.advance(d); }

  // Converts manual time plus offset from 100 ns units to 27 MHz PCR ticks, 2.7 ticks per unit: at
  // 10 ms with offset 0 that is 100000 * 27 / 10 = 270000.
  void PCRNow(int64_t offset) { clock_->OnPCR((Now() + offset) * 27 / 10); }
  // `count` PCRs, the manual time advancing by `step` before each.
  void FeedPCRs(int count, std::chrono::milliseconds step, int64_t offset) {
    // Time advances before each PCR, so count PCRs span (count - 1) * step: 101 at 100 ms span 10
    // s, and 100 at 250 ms span 24.75 s.
    for (int i = 0; i < count; ++i) {
      Advance(step);
      PCRNow(offset);
    }
  }
  // 101 PCRs 100 ms apart: the first spans the default window exactly.
  void FeedWindow(int64_t offset) { FeedPCRs(101, 100ms, offset); }

  // Must stay declared above clock_, whose construction uses manual_'s monotonic source.
  core::ManualClock manual_;
  std::unique_ptr<TPCRRefClock> clock_;
};

// Reads truncate to whole milliseconds, and advanced is true only when a reading passed the
// previous one. After 400 us the read is 0 with no advance; the next 600 us reaches 1 ms; 2.5 ms
// more reads 3 ms, not 3.5; 999 us more stays at 4 ms.
TEST_F(PCRRefClockTest, ReadsFollowWholeMillisecondsAndReportWhenTheyDidNotAdvance) {
  struct Step {
    std::chrono::nanoseconds advance;
    int64_t time;
    bool advanced;
  };
  // Each advance adds to the ones before it.
  const Step steps[] = {
      {0ns, 0, true},  // the first read always counts as advancing
      {0ns, 0, false},
      {400us, 0, false},
      {600us, 1 * kMs, true},
      {2500us, 3 * kMs, true},
      {500us, 4 * kMs, true},
      {999us, 4 * kMs, false},
  };
  for (const auto& s : steps) {
    Advance(s.advance);
    const TRefClockReading r = clock().GetTime();
    SCOPED_TRACE(testing::Message() << "at " << Now());
    EXPECT_EQ(r.time, s.time);
    EXPECT_EQ(r.advanced, s.advanced);
  }
}

// After a 2 ms move back, the clock repeats the held value with advanced false until its own time
// passes that value again.
TEST_F(PCRRefClockTest, MovingTheClockBackHoldsReadsUntilItCatchesUp) {
  // The first window sets the reference. The next 100 PCRs, 2 ms behind, plus the PCR below make a
  // second window of 101 that spans the 10 s default.
  FeedWindow(kOffset);
  FeedPCRs(100, 100ms, kOffset - 2 * kMs);
  Advance(100ms);
  // Taken before the move; the hold after the move is measured against this value.
  const int64_t before = clock().GetTime().time;
  PCRNow(kOffset - 2 * kMs);  // completes the window: the clock goes back 2 ms
  ASSERT_EQ(clock().Stats().totalAdjustmentMs, -2);

  struct Step {
    std::chrono::milliseconds advance;
    int64_t time;
    bool advanced;
  };
  // Two 1 ms steps only bring the moved clock back to before. The third passes it by 1 ms, and
  // from then on reads run unheld.
  const Step steps[] = {
      {0ms, before, false},
      {1ms, before, false},
      {1ms, before, false},
      {1ms, before + 1 * kMs, true},
      {5ms, before + 6 * kMs, true},
  };
  for (const auto& s : steps) {
    Advance(s.advance);
    const TRefClockReading r = clock().GetTime();
    EXPECT_EQ(r.time, s.time);
    EXPECT_EQ(r.advanced, s.advanced);
  }
}

// The first complete window only records the broadcaster's offset: there is no adjustment, and the
// clock still reads the manual time.
TEST_F(PCRRefClockTest, FirstWindowSetsTheReferenceWithoutMovingTheClock) {
  FeedWindow(kOffset);
  const TPCRClockStats stats = clock().Stats();
  EXPECT_TRUE(stats.referenceSet);
  EXPECT_EQ(stats.referenceOffset, kOffset);
  EXPECT_EQ(stats.adjustments, 0);
  EXPECT_EQ(clock().GetTime().time, Now());
}

// Drift is in 100 ns units, and the move is that drift rounded to whole milliseconds as the table
// fixes it: 0.3 ms and 0.5 ms give none, 0.501 ms and 1.4 ms give 1, 1.5 ms gives 2, and negative
// drift moves the clock back the same way.
TEST_F(PCRRefClockTest, LaterWindowsMoveTheClockByTheDriftInWholeMilliseconds) {
  struct Case {
    int64_t drift;  // 100 ns
    int64_t moveMs;
  };
  const Case cases[] = {
      {20000, 2},   {-20000, -2}, {3000, 0},  {-3000, 0}, {5000, 0},  {5010, 1},
      {6000, 1},    {14000, 1},   {15000, 2}, {-7000, -1}, {-15000, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "drift " << c.drift);
    // Each case gets a fresh clock on the shared manual time, so it starts with no reference and
    // no adjustments.
    clock_ = std::make_unique<TPCRRefClock>(TPCRRefClockOptions{true, 10s, false}, manual_.monotonic());
    FeedWindow(kOffset);
    FeedWindow(kOffset + c.drift);
    TPCRClockStats stats = clock().Stats();
    EXPECT_EQ(stats.totalAdjustmentMs, c.moveMs);
    EXPECT_EQ(stats.adjustments, c.moveMs != 0 ? 1 : 0);
    // A move back holds reads; a second later the clock shows its true moved time, moveMs ahead of
    // the manual time.
    Advance(1s);  // past any hold from a move back
    EXPECT_EQ(clock().GetTime().time - Now(), c.moveMs * kMs);

    // Moved the right way, the same broadcaster no longer drifts from us.
    FeedWindow(kOffset + c.drift);
    // The third window at the same drift finds only what the rounding left over, at most half a
    // millisecond, which rounds to nothing, so the counts stay as they were.
    stats = clock().Stats();
    EXPECT_EQ(stats.totalAdjustmentMs, c.moveMs);
    EXPECT_EQ(stats.adjustments, c.moveMs != 0 ? 1 : 0);
  }
}

// A window completes only with at least 100 PCRs that span at least the configured length. 99 PCRs
// over 24.5 s fall short on count, and 100 over 9.9 s fall short on time.
TEST_F(PCRRefClockTest, AWindowNeedsItsDurationAndAHundredPCRs) {
  struct Case {
    const char* name;
    std::chrono::milliseconds window;
    int count;
    std::chrono::milliseconds step;
    bool complete;
  };
  const Case cases[] = {
      {"99 PCRs over 24.5 s", 10s, 99, 250ms, false},
      {"100 PCRs over 24.75 s", 10s, 100, 250ms, true},
      {"100 PCRs over 9.9 s", 10s, 100, 100ms, false},
      {"101 PCRs over 10 s", 10s, 101, 100ms, true},
      {"configured 2 s window, 100 PCRs over 0.99 s", 2s, 100, 10ms, false},
      {"configured 2 s window, 100 PCRs over 4.95 s", 2s, 100, 50ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock_ = std::make_unique<TPCRRefClock>(TPCRRefClockOptions{true, c.window, false}, manual_.monotonic());
    FeedPCRs(c.count, c.step, kOffset);
    const TPCRClockStats stats = clock().Stats();
    EXPECT_EQ(stats.referenceSet, c.complete);
    // windowSamples counts the PCRs held in an incomplete window and returns to 0 once a window
    // completes and sets the reference.
    EXPECT_EQ(stats.windowSamples, c.complete ? 0 : c.count);
  }
}

// Without the reset, 120 PCRs span 29.75 s and complete a window; with it, each run of 60 stays
// below the 100 needed.
TEST_F(PCRRefClockTest, UnsetPCRStartsTheStatisticsOver) {
  // Half a window, maybe a reset, another half: only unbroken PCRs make a window.
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "with reset" : "without reset");
    clock_ = std::make_unique<TPCRRefClock>(TPCRRefClockOptions{true, 10s, false}, manual_.monotonic());
    FeedPCRs(60, 250ms, kOffset);
    // kPCRUnset discards the window gathered so far.
    if (reset) clock().OnPCR(kPCRUnset);
    FeedPCRs(60, 250ms, kOffset);
    EXPECT_EQ(clock().Stats().referenceSet, !reset);
  }
}

// kPCRUnset clears the reference and the adjustment statistics, but not the clock's time.
TEST_F(PCRRefClockTest, AStreamAfterAnUnsetPCRGetsItsOwnReference) {
  FeedWindow(kOffset);
  FeedWindow(kOffset + 2 * kMs);
  ASSERT_EQ(clock().Stats().adjustments, 1);

  clock().OnPCR(kPCRUnset);
  TPCRClockStats stats = clock().Stats();
  EXPECT_FALSE(stats.referenceSet);
  EXPECT_EQ(stats.windowSamples, 0);
  EXPECT_EQ(stats.adjustments, 0);
  EXPECT_EQ(stats.totalAdjustmentMs, 0);

  // Another service's PCR base far away is a new reference, not a jump.
  const int64_t otherOffset = -987'654'320;
  FeedWindow(otherOffset);
  stats = clock().Stats();
  EXPECT_TRUE(stats.referenceSet);
  // The clock is still 2 ms ahead of manual time, so PCRs that are otherOffset ahead of manual
  // time stand otherOffset minus 2 ms ahead of the clock.
  EXPECT_EQ(stats.referenceOffset, otherOffset - 2 * kMs);
  EXPECT_EQ(stats.adjustments, 0);
  Advance(1s);
  EXPECT_EQ(clock().GetTime().time, Now() + 2 * kMs);  // the earlier move stays
}

// The same fixture, with the DVB-clock setting off at construction.
class PCRRefClockSettingTest : public PCRRefClockTest {
 protected:
  PCRRefClockSettingTest() : PCRRefClockTest(false) {}
};

// With the setting off, PCRs build no window and the clock stays on manual time. Switching it on
// before any PCR makes the clock follow as if it had been on from the start, and switching it off
// makes the clock ignore PCRs.
TEST_F(PCRRefClockSettingTest, PCRsCountOnlyWithTheDVBClockSetting) {
  struct Case {
    const char* name;
    bool atStart;
    std::optional<bool> setTo;
    bool follows;
  };
  const Case cases[] = {
      {"off", false, std::nullopt, false},
      {"on", true, std::nullopt, true},
      {"switched on", false, true, true},
      {"switched off", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock_ = std::make_unique<TPCRRefClock>(TPCRRefClockOptions{c.atStart, 10s, false}, manual_.monotonic());
    if (c.setTo) clock().SetUseDVBClock(*c.setTo);
    EXPECT_EQ(clock().UseDVBClock(), c.follows);
    FeedWindow(kOffset);
    FeedWindow(kOffset + 2 * kMs);
    const TPCRClockStats stats = clock().Stats();
    EXPECT_EQ(stats.referenceSet, c.follows);
    EXPECT_EQ(stats.totalAdjustmentMs, c.follows ? 2 : 0);
    EXPECT_EQ(clock().GetTime().time - Now(), c.follows ? 2 * kMs : 0);
  }
}

// Toggling off and on drops the first 60 PCRs, so the next 60 alone stay short of a window, where
// 120 unbroken ones would complete one.
TEST_F(PCRRefClockTest, SwitchingTheSettingDropsAHalfGatheredWindow) {
  FeedPCRs(60, 250ms, kOffset);
  clock().SetUseDVBClock(false);
  clock().SetUseDVBClock(true);
  FeedPCRs(60, 250ms, kOffset);
  EXPECT_FALSE(clock().Stats().referenceSet);
}

// ServeDue returns the time of the next pending advise, or nullopt once none is left; a one-shot
// advise is gone after it fires.
TEST_F(PCRRefClockTest, OneShotAdviseFiresOnceWhenItsTimeComes) {
  int fired = 0;
  ASSERT_NE(clock().AdviseTime(5 * kMs, [&] { ++fired; }), 0u);
  struct Step {
    std::chrono::nanoseconds advance;
    int fired;
    std::optional<int64_t> next;
  };
  // At 4.9 ms the clock reads 4 ms, since reads are whole milliseconds, so the 5 ms advise is not
  // yet due.
  const Step steps[] = {
      {0ns, 0, 5 * kMs},
      {4900us, 0, 5 * kMs},  // still 4 ms on the clock
      {100us, 1, std::nullopt},
      {10ms, 1, std::nullopt},
  };
  for (const auto& s : steps) {
    Advance(s.advance);
    SCOPED_TRACE(testing::Message() << "at " << Now());
    EXPECT_EQ(clock().ServeDue(), s.next);
    EXPECT_EQ(fired, s.fired);
  }
}

// AdvisePeriodic takes the first due time and the period, 10 ms and 20 ms here; periods that come
// due between two ServeDue calls each fire rather than merging.
TEST_F(PCRRefClockTest, PeriodicAdviseFiresEveryPeriodUntilUnadvised) {
  int fired = 0;
  const auto cookie = clock().AdvisePeriodic(10 * kMs, 20 * kMs, [&] { ++fired; });
  ASSERT_NE(cookie, 0u);
  struct Step {
    std::chrono::milliseconds advance;
    int fired;
    int64_t next;
  };
  const Step steps[] = {
      {9ms, 0, 10 * kMs},  {1ms, 1, 30 * kMs},  {19ms, 1, 30 * kMs},
      {1ms, 2, 50 * kMs},  {45ms, 4, 90 * kMs},  // 50 and 70 both came due
  };
  for (const auto& s : steps) {
    Advance(s.advance);
    SCOPED_TRACE(testing::Message() << "at " << Now());
    EXPECT_EQ(clock().ServeDue(), std::optional<int64_t>(s.next));
    EXPECT_EQ(fired, s.fired);
  }
  // The first Unadvise removes the advise; the second finds nothing and returns false.
  EXPECT_TRUE(clock().Unadvise(cookie));
  EXPECT_FALSE(clock().Unadvise(cookie));
  Advance(1s);
  EXPECT_EQ(clock().ServeDue(), std::nullopt);
  EXPECT_EQ(fired, 4);
}

// Advises added out of order still fire by due time, with the periodic one placed at 15 and 25 ms;
// the next due time returned is its 35 ms.
TEST_F(PCRRefClockTest, DueAdvisesFireInTimeOrder) {
  std::vector<char> order;
  clock().AdviseTime(30 * kMs, [&] { order.push_back('c'); });
  clock().AdviseTime(10 * kMs, [&] { order.push_back('a'); });
  clock().AdvisePeriodic(15 * kMs, 10 * kMs, [&] { order.push_back('p'); });
  clock().AdviseTime(20 * kMs, [&] { order.push_back('b'); });
  Advance(30ms);
  EXPECT_EQ(clock().ServeDue(), std::optional<int64_t>(35 * kMs));
  EXPECT_EQ(order, (std::vector<char>{'a', 'p', 'b', 'p', 'c'}));
}

// A zero or negative period and a null callback are refused with cookie 0, which no accepted
// advise gets, and Unadvise of 0 or of a cookie never handed out returns false.
TEST_F(PCRRefClockTest, InvalidAdvisesAreRefused) {
  EXPECT_EQ(clock().AdvisePeriodic(0, 0, [] {}), 0u);
  EXPECT_EQ(clock().AdvisePeriodic(0, -1, [] {}), 0u);
  EXPECT_EQ(clock().AdviseTime(0, nullptr), 0u);
  EXPECT_FALSE(clock().Unadvise(0));
  EXPECT_FALSE(clock().Unadvise(12345));
  EXPECT_EQ(clock().ServeDue(), std::nullopt);
}

// The callback calls GetTime and Unadvise from inside ServeDue. Its second firing removes the
// periodic advise, so of the eleven periods due by 100 ms only two run.
TEST_F(PCRRefClockTest, ACallbackMayUseTheClockAndUnadviseItself) {
  int fired = 0;
  int64_t seen = -1;
  TPCRRefClock::Cookie cookie = 0;
  cookie = clock().AdvisePeriodic(0, 10 * kMs, [&] {
    seen = clock().GetTime().time;
    if (++fired == 2) {
      EXPECT_TRUE(clock().Unadvise(cookie));
    }
  });
  Advance(100ms);
  EXPECT_EQ(clock().ServeDue(), std::nullopt);
  EXPECT_EQ(fired, 2);
  // The callback reads the clock's current time, 100 ms, not the due time of its period.
  EXPECT_EQ(seen, 100 * kMs);
}

// A forward move makes an advise due with no time passing on the manual clock: before the move
// ServeDue reports it pending at `at`, and after the move ServeDue fires it.
TEST_F(PCRRefClockTest, MovingTheClockForwardBringsAdvisesDue) {
  FeedWindow(kOffset);
  FeedPCRs(100, 100ms, kOffset + 2 * kMs);
  Advance(100ms);
  int fired = 0;
  const int64_t at = clock().GetTime().time + 2 * kMs;
  clock().AdviseTime(at, [&] { ++fired; });
  EXPECT_EQ(clock().ServeDue(), std::optional<int64_t>(at));
  PCRNow(kOffset + 2 * kMs);  // completes the window: the clock moves 2 ms on
  EXPECT_EQ(clock().ServeDue(), std::nullopt);
  EXPECT_EQ(fired, 1);
}

TEST(PCRRefClockSchedulerTest, TheSchedulerThreadFiresADueAdvise) {
  core::ManualClock manual;
  std::promise<int64_t> fired;  // outlives the scheduler thread that sets it
  // With default options the clock's own thread serves advises, and ServeDue is never called here.
  TPCRRefClock clock({}, manual.monotonic());
  manual.advance(7ms);
  // The advise is due at 5 ms while the clock already reads 7 ms. Manual time never moves again,
  // so the callback reads exactly 7 ms.
  clock.AdviseTime(5 * kMs, [&] { fired.set_value(clock.GetTime().time); });
  auto result = fired.get_future();
  // Only a bound against a broken scheduler; the advise is due at once.
  ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(result.get(), 7 * kMs);
}

TEST(PCRRefClockSchedulerTest, TheSchedulerThreadWaitsForAnAdviseOnTheSystemClock) {
  std::promise<int64_t> fired;
  // Default construction reads the system clock, so the thread fires the advise once real time has
  // passed the point 3 ms ahead.
  TPCRRefClock clock;
  const int64_t at = clock.GetTime().time + 3 * kMs;
  clock.AdviseTime(at, [&] { fired.set_value(clock.GetTime().time); });
  auto result = fired.get_future();
  ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
  EXPECT_GE(result.get(), at);
}

// Each callback holds a copy of token. use_count can fall back to 1 only if destroying the clock
// destroys both pending callbacks, and fired stays 0 because neither was due.
TEST(PCRRefClockSchedulerTest, DestroyingTheClockDropsPendingAdvisesUnfired) {
  core::ManualClock manual;
  auto token = std::make_shared<int>(0);
  std::atomic<int> fired{0};
  {
    TPCRRefClock clock({}, manual.monotonic());
    clock.AdviseTime(3600'000 * kMs, [token, &fired] { ++fired; });
    clock.AdvisePeriodic(1800'000 * kMs, 100 * kMs, [token, &fired] { ++fired; });
    EXPECT_EQ(token.use_count(), 3);
  }
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(fired.load(), 0);
}

}  // namespace

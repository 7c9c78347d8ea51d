// The times of the stages of starting playback: from the start, the first
// time only, and forgotten by a restart.

#include "media/StartupTrace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace vantoro::media {
namespace {

using namespace std::chrono_literals;

TEST(StartupTrace, EachStageKeepsTheFirstTimeItWasReachedCountedFromTheStart) {
  core::ManualClock clock;
  clock.advance(5s);  // the clock's zero is not the start
  TStartupTrace trace(clock.monotonic());
  EXPECT_FALSE(trace.At(TStartupStage::Tuned));
  clock.advance(2ms);
  trace.Mark(TStartupStage::Tuned);
  clock.advance(40ms);
  trace.Mark(TStartupStage::FirstShown);
  clock.advance(40ms);
  trace.Mark(TStartupStage::FirstShown);  // the second picture
  EXPECT_EQ(trace.At(TStartupStage::Tuned), 2ms);
  EXPECT_EQ(trace.At(TStartupStage::FirstShown), 42ms);
  EXPECT_FALSE(trace.At(TStartupStage::FirstSound));

  trace.Restart();
  EXPECT_FALSE(trace.At(TStartupStage::Tuned));
  clock.advance(7ms);
  trace.Mark(TStartupStage::FirstShown);
  EXPECT_EQ(trace.At(TStartupStage::FirstShown), 7ms);
}

// Several threads reach a stage at once (the decoders, the presentation):
// one time is kept, that of one of them.
TEST(StartupTrace, AStageMarkedFromSeveralThreadsKeepsOneOfTheirTimes) {
  core::ManualClock clock;
  TStartupTrace trace(clock.monotonic());
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      clock.advance(1ms);
      trace.Mark(TStartupStage::FirstDecoded);
    });
  for (auto& t : threads) t.join();
  const auto at = trace.At(TStartupStage::FirstDecoded);
  ASSERT_TRUE(at);
  EXPECT_GE(*at, 1ms);
  EXPECT_LE(*at, 4ms);
}

}  // namespace
}  // namespace vantoro::media

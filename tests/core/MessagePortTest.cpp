/*
 * Tests QueueMessagePort, a first-in, first-out queue of Message values made of msg, wParam and
 * lParam. The tests cover the order of post and tryTake, parameters at full width, four threads
 * posting to one taker, a blocking take with a timeout, and drain. take returns std::nullopt when
 * its timeout passes with nothing queued. drain keeps delivering the messages its own handler
 * posts until the queue is empty.
 */
#include "core/MessagePort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace vantoro::core;
using namespace std::chrono_literals;

TEST(MessagePortTest, MessagesArriveInPostingOrder) {
  QueueMessagePort port;
  // Message i carries 100+i, 2i and -i, so a swapped field or a swapped order shows up in the
  // comparison; for i=3 the message is {103, 6, -3}.
  for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(port.post(100 + i, i * 2, -static_cast<intptr_t>(i)));
  EXPECT_EQ(port.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i)
    EXPECT_EQ(port.tryTake(), (Message{100 + i, i * 2, -static_cast<intptr_t>(i)}));
  EXPECT_EQ(port.tryTake(), std::nullopt);
  EXPECT_EQ(port.size(), 0u);
}

TEST(MessagePortTest, FullWidthParametersArriveUnchanged) {
  QueueMessagePort port;
  port.post(UINT32_MAX, UINTPTR_MAX, INTPTR_MIN);
  EXPECT_EQ(port.tryTake(), (Message{UINT32_MAX, UINTPTR_MAX, INTPTR_MIN}));
}

TEST(MessagePortTest, PostsFromSeveralThreadsArriveExactlyOnce) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  QueueMessagePort port;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&port, t] {
      for (int i = 0; i < kPerThread; ++i) port.post(static_cast<uint32_t>(t), static_cast<uintptr_t>(i), 0);
    });
  // Take while the posters are still running.
  std::vector<int> next(kThreads, 0);
  std::set<std::pair<uint32_t, uintptr_t>> seen;
  bool inOrder = true;
  for (int n = 0; n < kThreads * kPerThread; ++n) {
    // The long timeout only bounds a hang; while posters are still running, take blocks until a
    // message arrives.
    auto m = port.take(60s);
    ASSERT_TRUE(m) << "after " << n << " messages";
    ASSERT_LT(m->msg, static_cast<uint32_t>(kThreads));
    EXPECT_TRUE(seen.insert({m->msg, m->wParam}).second) << "twice: " << m->msg << "/" << m->wParam;
    // Each thread's own messages keep their order.
    inOrder = inOrder && m->wParam == static_cast<uintptr_t>(next[m->msg]);
    ++next[m->msg];
  }
  for (auto& p : posters) p.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kPerThread));
  EXPECT_EQ(port.tryTake(), std::nullopt);
}

TEST(MessagePortTest, TakeWaitsForAMessageFromAnotherThread) {
  QueueMessagePort port;
  std::thread poster([&port] { port.post(7, 8, 9); });
  const auto m = port.take(60s);
  poster.join();
  EXPECT_EQ(m, (Message{7, 8, 9}));
}

TEST(MessagePortTest, TakeOnAnEmptyQueueTimesOut) {
  QueueMessagePort port;
  EXPECT_EQ(port.take(1ms), std::nullopt);
  EXPECT_EQ(port.take(0ms), std::nullopt);
  port.post(1, 0, 0);
  EXPECT_EQ(port.take(0ms), (Message{1, 0, 0}));
}

TEST(MessagePortTest, DrainDeliversMessagesPostedByTheHandler) {
  QueueMessagePort port;
  port.post(1, 0, 0);
  port.post(2, 0, 0);
  std::vector<uint32_t> handled;
  const size_t n = port.drain([&](const Message& m) {
    handled.push_back(m.msg);
    if (m.msg == 1) port.post(10, 0, 0);
    if (m.msg == 10) port.post(11, 0, 0);
  });
  // Four handler calls: the two queued messages, then 10 and 11, which the handler posted during
  // the drain and which arrive after 2.
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(handled, (std::vector<uint32_t>{1, 2, 10, 11}));
  EXPECT_EQ(port.size(), 0u);
  EXPECT_EQ(port.drain([](const Message&) { ADD_FAILURE() << "nothing queued"; }), 0u);
}

}  // namespace

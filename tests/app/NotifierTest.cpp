#include "app/Notifier.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vantoro::app {
namespace {

using Log = std::vector<std::string>;

// Writes "<name>:<code>" to the shared log, then runs its action.
class Client : public INotifyClient {
 public:
  using Action = std::function<void(uint8_t code, int32_t value, bool& handled, int32_t extra)>;

  Client(std::string name, Log& log) : name_(std::move(name)), log_(log) {}
  void Notify(uint8_t code, int32_t value, bool& handled, int32_t extra) override {
    log_.push_back(name_ + ":" + std::to_string(code));
    if (action) action(code, value, handled, extra);
  }
  Action action;

 private:
  std::string name_;
  Log& log_;
};

NotifyCodeSet Codes(std::initializer_list<int> codes) {
  NotifyCodeSet set;
  for (int c : codes) set.set(static_cast<size_t>(c));
  return set;
}

const NotifyCodeSet kAll = NotifyCodeSet().set();

TEST(NotifierTest, CallsSubscribersInOrderAndCountsThem) {
  TNotifier n;
  Log log;
  Client a("a", log), b("b", log), c("c", log);
  int32_t seenValue = 0, seenExtra = 0;
  b.action = [&](uint8_t, int32_t value, bool&, int32_t extra) {
    seenValue = value;
    seenExtra = extra;
  };
  n.RegisterClient(&a, Codes({kNotifyTimers}));
  n.RegisterClient(&b, Codes({kNotifyTimers, kNotifyChannels}));
  n.RegisterClient(&c, Codes({kNotifyChannels}));

  EXPECT_EQ(n.Broadcast(kNotifyChannels, kNotifyChannelListChanged, 7), 2);
  EXPECT_EQ(log, (Log{"b:4", "c:4"}));
  EXPECT_EQ(seenValue, kNotifyChannelListChanged);
  EXPECT_EQ(seenExtra, 7);
}

TEST(NotifierTest, CodesAboveSevenReachNobody) {
  for (int code : {8, 9, 255}) {
    SCOPED_TRACE(code);
    TNotifier n;
    Log log;
    Client a("a", log);
    n.RegisterClient(&a, kAll);
    EXPECT_EQ(n.Broadcast(static_cast<uint8_t>(code), 0, 0), 0);
    EXPECT_TRUE(log.empty());
  }
}

TEST(NotifierTest, HandledStopsTheWalk) {
  TNotifier n;
  Log log;
  Client a("a", log), b("b", log), c("c", log);
  b.action = [](uint8_t, int32_t, bool& handled, int32_t) { handled = true; };
  for (Client* x : {&a, &b, &c}) n.RegisterClient(x, kAll);

  EXPECT_EQ(n.Broadcast(kNotifyDevices, kNotifyDevicesMayRelease, 0), -1);
  EXPECT_EQ(log, (Log{"a:2", "b:2"}));
}

TEST(NotifierTest, RegisteringAgainReplacesTheCodeSet) {
  TNotifier n;
  Log log;
  Client a("a", log), b("b", log);
  n.RegisterClient(&a, Codes({1}));
  n.RegisterClient(&b, Codes({2}));
  n.RegisterClient(&a, Codes({2}));

  EXPECT_EQ(n.Broadcast(1, 0, 0), 0);
  EXPECT_EQ(n.Broadcast(2, 0, 0), 2);
  // One entry, still in its first place.
  EXPECT_EQ(log, (Log{"a:2", "b:2"}));
}

TEST(NotifierTest, UnregisteredClientIsNotCalled) {
  TNotifier n;
  Log log;
  Client a("a", log), b("b", log);
  n.RegisterClient(&a, kAll);
  n.RegisterClient(&b, kAll);
  n.UnregisterClient(&a);
  n.UnregisterClient(&a);  // twice is harmless

  EXPECT_EQ(n.Broadcast(0, 0, 0), 1);
  EXPECT_EQ(log, (Log{"b:0"}));
  EXPECT_EQ(n.SlotCount(), 1u);
}

TEST(NotifierTest, UnregisteringDuringBroadcast) {
  struct Case {
    const char* name;
    int unregisterer;  // index of the client that acts
    int unregistered;  // index of the client it removes
    Log first, second;
    int firstAnswer;
  };
  const Case cases[] = {
      {"self", 1, 1, {"a:0", "b:0", "c:0"}, {"a:0", "c:0"}, 3},
      {"later client", 0, 2, {"a:0", "b:0"}, {"a:0", "b:0"}, 2},
      {"earlier client", 2, 0, {"a:0", "b:0", "c:0"}, {"b:0", "c:0"}, 3},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TNotifier n;
    Log log;
    Client a("a", log), b("b", log), c("c", log);
    Client* clients[] = {&a, &b, &c};
    bool done = false;
    clients[tc.unregisterer]->action = [&](uint8_t, int32_t, bool&, int32_t) {
      if (!done) n.UnregisterClient(clients[tc.unregistered]);
      done = true;
    };
    for (Client* x : clients) n.RegisterClient(x, kAll);

    EXPECT_EQ(n.Broadcast(0, 0, 0), tc.firstAnswer);
    EXPECT_EQ(log, tc.first);
    EXPECT_EQ(n.SlotCount(), 2u);
    log.clear();
    EXPECT_EQ(n.Broadcast(0, 0, 0), 2);
    EXPECT_EQ(log, tc.second);
  }
}

TEST(NotifierTest, ClientRegisteredDuringBroadcastWaitsForTheNextOne) {
  TNotifier n;
  Log log;
  Client a("a", log), b("b", log), late("late", log);
  a.action = [&](uint8_t, int32_t, bool&, int32_t) {
    n.RegisterClient(&late, kAll);
    n.UnregisterClient(&b);
    n.RegisterClient(&b, kAll);  // back again, but now behind the walk
  };
  n.RegisterClient(&a, kAll);
  n.RegisterClient(&b, kAll);

  EXPECT_EQ(n.Broadcast(5, 0, 0), 1);
  EXPECT_EQ(log, (Log{"a:5"}));
  a.action = nullptr;
  log.clear();
  EXPECT_EQ(n.Broadcast(5, 0, 0), 3);
  EXPECT_EQ(log, (Log{"a:5", "late:5", "b:5"}));
}

TEST(NotifierTest, NestedBroadcastKeepsSlotsUntilTheOuterOneEnds) {
  TNotifier n;
  Log log;
  Client a("a", log), b("b", log), c("c", log), d("d", log), e("e", log);
  int nestedAnswer = 0;
  size_t slotsAfterNested = 0;
  a.action = [&](uint8_t code, int32_t, bool&, int32_t) {
    if (code != 1) return;
    nestedAnswer = n.Broadcast(2, 0, 0);
    slotsAfterNested = n.SlotCount();
  };
  b.action = [&](uint8_t, int32_t, bool&, int32_t) {
    n.UnregisterClient(&b);
    n.UnregisterClient(&c);
  };
  n.RegisterClient(&a, Codes({1, 2}));
  n.RegisterClient(&b, Codes({2}));
  n.RegisterClient(&c, Codes({1, 2}));
  n.RegisterClient(&d, Codes({1}));
  n.RegisterClient(&e, Codes({1, 2}));

  EXPECT_EQ(n.Broadcast(1, 0, 0), 3);
  EXPECT_EQ(log, (Log{"a:1", "a:2", "b:2", "e:2", "d:1", "e:1"}));
  EXPECT_EQ(nestedAnswer, 3);
  EXPECT_EQ(slotsAfterNested, 5u);
  EXPECT_EQ(n.SlotCount(), 3u);
}

TEST(NotifierTest, NestedRefusalDoesNotStopTheOuterBroadcast) {
  TNotifier n;
  Log log;
  Client a("a", log), b("b", log), c("c", log);
  int nestedAnswer = 0;
  a.action = [&](uint8_t code, int32_t, bool&, int32_t) {
    if (code == kNotifyTimers) nestedAnswer = n.Broadcast(kNotifyDevices, kNotifyDevicesMayRelease, 0);
  };
  b.action = [](uint8_t, int32_t, bool& handled, int32_t) { handled = true; };
  n.RegisterClient(&a, Codes({kNotifyTimers}));
  n.RegisterClient(&b, Codes({kNotifyDevices}));
  n.RegisterClient(&c, Codes({kNotifyTimers}));

  EXPECT_EQ(n.Broadcast(kNotifyTimers, kNotifyTimerListChanged, kNotifyNoExtra), 2);
  EXPECT_EQ(nestedAnswer, -1);
  EXPECT_EQ(log, (Log{"a:3", "b:2", "c:3"}));
}

TEST(NotifierTest, ThrowingClient) {
  struct Case {
    const char* name;
    uint8_t code;
    int32_t value;
    bool setsHandledFirst;
    bool throwsStd;
    Log expected;
  };
  const Case cases[] = {
      {"question stops", kNotifyDevices, kNotifyDevicesMayRelease, false, true, {"a:2", "b:2"}},
      {"question stops (not std)", kNotifyDevices, kNotifyDevicesMayRelease, false, false,
       {"a:2", "b:2"}},
      {"release goes on", kNotifyDevices, kNotifyDevicesRelease, false, true,
       {"a:2", "b:2", "c:2", "d:2"}},
      {"timers go on", kNotifyTimers, kNotifyTimerListChanged, false, false,
       {"a:3", "b:3", "c:3", "d:3"}},
      {"handled of a throwing call is ignored", kNotifyChannels, kNotifyChannelListChanged, true,
       true, {"a:4", "b:4", "c:4", "d:4"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TNotifier n;
    Log log;
    Client a("a", log), b("b", log), c("c", log), d("d", log);
    b.action = [&](uint8_t, int32_t, bool& handled, int32_t) {
      if (tc.setsHandledFirst) handled = true;
      if (tc.throwsStd) throw std::runtime_error("broken");
      throw 42;
    };
    for (Client* x : {&a, &b, &c, &d}) n.RegisterClient(x, kAll);

    EXPECT_EQ(n.Broadcast(tc.code, tc.value, 0), -1);
    EXPECT_EQ(log, tc.expected);
    // The depth count survived: removal outside a broadcast compacts at once.
    n.UnregisterClient(&a);
    EXPECT_EQ(n.SlotCount(), 3u);
  }
}

TEST(NotifierTest, ReportsMisuse) {
  TNotifier n;
  std::vector<std::pair<std::string, std::string>> reports;
  n.SetErrorReporter([&](std::string_view caption, std::string_view text) {
    reports.emplace_back(caption, text);
  });
  Log log;
  Client a("a", log);

  n.UnregisterClient(&a);  // never registered: not an error
  n.RegisterClient(nullptr, kAll);
  n.UnregisterClient(nullptr);

  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].first, "Notifier-Error");
  EXPECT_EQ(reports[1].first, "NOTIFY-Error");
  EXPECT_FALSE(reports[0].second.empty());
  EXPECT_EQ(n.SlotCount(), 0u);
}

TEST(NotifierTest, MisuseWithoutReporterIsSilent) {
  TNotifier n;
  n.RegisterClient(nullptr, kAll);
  n.UnregisterClient(nullptr);
  EXPECT_EQ(n.Broadcast(0, 0, 0), 0);
}

}  // namespace
}  // namespace vantoro::app

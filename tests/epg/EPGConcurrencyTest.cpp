#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "EPGTestEvents.h"
#include "epg/EPGBuffer.h"
#include "epg/EPGFile.h"

namespace {

using namespace vantoro;
using namespace vantoro::epg;
using test::Day;
using test::MakeEvent;
using test::ServiceKey;

constexpr int kRounds = 40;
constexpr int kServices = 8;
constexpr int kEvents = 12;

// Round r of event i: a description and a short text r + 1 characters long
// (each round's are longer, so they replace the stored ones), starting a
// minute later in odd rounds so the event also moves in the time order.
TEPGClass RoundEvent(int service, int i, int r) {
  TEPGClass e = MakeEvent(static_cast<uint32_t>(i + 1), Day(18) + (30 * i + r % 2) * kOneMinute, 30,
                          "Event " + std::to_string(i + 1), ServiceKey(static_cast<uint16_t>(100 + service)));
  e.descriptions.Set("deu", std::string(r + 1, 'd'));
  e.shortTexts.Set("deu", std::string(r + 1, 's'));
  return e;
}

// A snapshot is whole: its texts come from one round.
bool Whole(const TEPGEventPtr& e) {
  if (!e) return true;
  const std::string* d = e->descriptions.Find("deu");
  const std::string* s = e->shortTexts.Find("deu");
  return d && s && d->size() == s->size() && *e->titles.Find("deu") == "Event " + std::to_string(e->eventId);
}

// The parsers add from a device thread while the user interface asks for
// now/next, ranges and a save; run under ThreadSanitizer as well.
TEST(EPGConcurrencyTest, ParserAddsWhileTheInterfaceReads) {
  core::ManualClock clock{test::UtcInstant(2024, 3, 10, 11)};
  TEPGBuffer store{TEPGBufferPorts{&clock.wall(), nullptr, {}}};
  store.SetUTCOffset(60 * kOneMinute);

  std::atomic<bool> done{false};
  // The parser starts once the reader is about to read, so the two overlap
  // (and the reader reads at least once however fast the parser is).
  std::latch reading(1);
  std::thread parser([&] {
    reading.wait();
    for (int r = 0; r < kRounds; ++r)
      for (int s = 0; s < kServices; ++s)
        for (int i = 0; i < kEvents; ++i) store.AddEvent(RoundEvent(s, i, r), true, 1);
    done = true;
  });

  size_t reads = 0, broken = 0, badSaves = 0;
  reading.count_down();
  do {
    for (int s = 0; s < kServices; ++s) {
      const TEPGNowNext nn = store.NowNext(ServiceKey(static_cast<uint16_t>(100 + s)), Day(19, 45));
      broken += !Whole(nn.now) + !Whole(nn.next);
    }
    std::vector<TEPGEventPtr> all;
    store.Query({}, 0, 0, all);
    for (const auto& e : all) broken += !Whole(e);
    if (++reads % 16 == 0) {
      const std::string bytes = store.Serialize();
      badSaves += !ParseEPGFile({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}).ok();
    }
  } while (!done);
  parser.join();

  EXPECT_GT(reads, 0u);
  EXPECT_EQ(broken, 0u);
  EXPECT_EQ(badSaves, 0u);
  EXPECT_TRUE(store.IsConsistent());
  EXPECT_EQ(store.EventCount(), static_cast<size_t>(kServices * kEvents));
  const auto last = store.EventByID(ServiceKey(100), 1);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->descriptions.Find("deu")->size(), static_cast<size_t>(kRounds));
  EXPECT_EQ(last->start, RoundToMinute(Day(18) + ((kRounds - 1) % 2) * kOneMinute));
}

}  // namespace

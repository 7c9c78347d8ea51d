#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/Log.h"
#include "epg/EPGBuffer.h"
#include "epg/EPGFile.h"

// The guide of a large satellite list: 500 services with 200 events each
// (100,000 events, four days of 30-minute programmes from today 00:00), each
// with a title, short text, a 400-byte description, components and a rating.
// Aims: adding them all under 1 s, saving and loading "epg.dat" under 200 ms
// each (the file on /dev/shm, so the disk is not what is measured), now/next
// for all 500 services under 1 ms.

namespace {

using namespace vantoro;
using namespace vantoro::epg;

constexpr int kServices = 500;
constexpr int kEventsPerService = 200;
const TDateTime kToday = EncodeDateTime(2024, 3, 10);

channels::TChannelKey Key(int service) {
  return {static_cast<uint16_t>(10000 + service), static_cast<uint16_t>(1000 + service / 20), 1, 2};
}

std::vector<TEPGClass> MakeGuide(int revision = 0) {
  std::vector<TEPGClass> events;
  events.reserve(kServices * kEventsPerService);
  const std::string description(400 + revision, 'd');
  for (int i = 0; i < kEventsPerService; ++i) {
    for (int s = 0; s < kServices; ++s) {  // as EIT arrives: all services, a few events at a time
      TEPGClass e;
      e.charset = kCharsetUtf8;
      e.key = Key(s);
      e.eventId = static_cast<uint32_t>(i + 1);
      e.start = kToday + i * 30 * kOneMinute;
      e.duration = 30 * kOneMinute;
      e.titles.Set("deu", "Programm " + std::to_string(i) + " auf Sender " + std::to_string(s));
      e.shortTexts.Set("deu", "Magazin, Deutschland 2024");
      e.descriptions.Set("deu", description);
      e.components = {{1, 0x0B, 1, {'d', 'e', 'u'}, "HD"}, {2, 0x03, 2, {'d', 'e', 'u'}, "Stereo"}};
      e.ratings = {{9, {'D', 'E', 'U'}}};
      e.genre = 0x20;
      events.push_back(std::move(e));
    }
  }
  return events;
}

struct Fixture {
  core::ManualClock clock{SystemFromDateTime(kToday + 11.0 / 24)};
  core::TLog quiet{{}, {}, clock.wall()};
  TEPGBufferPorts Ports() { return {&clock.wall(), &quiet, {}}; }
};

void Fill(TEPGBuffer& store, const std::vector<TEPGClass>& events) {
  for (const auto& e : events) store.AddEvent(e, true, 1);
}

std::filesystem::path BenchFile() {
  return std::filesystem::path("/dev/shm") / ("vantoro-bench-" + std::to_string(::getpid()) + "-epg.dat");
}

void BM_AddNewEvents(benchmark::State& state) {
  Fixture f;
  const auto events = MakeGuide();
  for (auto _ : state) {
    TEPGBuffer store(f.Ports());
    Fill(store, events);
    benchmark::DoNotOptimize(store.EventCount());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * events.size()));
}
BENCHMARK(BM_AddNewEvents)->Unit(benchmark::kMillisecond);

// The next EIT cycle: every event again, with a longer description to merge.
void BM_MergeKnownEvents(benchmark::State& state) {
  Fixture f;
  const auto events = MakeGuide(), update = MakeGuide(1);
  for (auto _ : state) {
    state.PauseTiming();
    TEPGBuffer store(f.Ports());
    Fill(store, events);
    state.ResumeTiming();
    Fill(store, update);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * update.size()));
}
BENCHMARK(BM_MergeKnownEvents)->Unit(benchmark::kMillisecond);

void BM_SaveFile(benchmark::State& state) {
  Fixture f;
  TEPGBuffer store(f.Ports());
  Fill(store, MakeGuide());
  const auto file = BenchFile();
  for (auto _ : state) {
    if (!store.Save(file).ok()) state.SkipWithError("save failed");
  }
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
  std::filesystem::remove(file);
}
BENCHMARK(BM_SaveFile)->Unit(benchmark::kMillisecond);

void BM_LoadFile(benchmark::State& state) {
  Fixture f;
  const auto file = BenchFile();
  {
    TEPGBuffer store(f.Ports());
    Fill(store, MakeGuide());
    if (!store.Save(file).ok()) state.SkipWithError("save failed");
  }
  // Into an empty store, as at start-up; freeing it is not measured.
  for (auto _ : state) {
    auto store = std::make_unique<TEPGBuffer>(f.Ports());
    const TEPGLoadResult r = store->Load(file);
    if (r.events != static_cast<size_t>(kServices * kEventsPerService)) state.SkipWithError("load failed");
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  std::filesystem::remove(file);
}
BENCHMARK(BM_LoadFile)->Unit(benchmark::kMillisecond);

// The status line and the OSD's channel list: now and next of every service.
void BM_NowNextAllServices(benchmark::State& state) {
  Fixture f;
  TEPGBuffer store(f.Ports());
  Fill(store, MakeGuide());
  const TDateTime now = kToday + (20 * 60 + 10) * kOneMinute;
  for (auto _ : state) {
    size_t found = 0;
    for (int s = 0; s < kServices; ++s) found += store.NowNext(Key(s), now).now != nullptr;
    if (found != kServices) state.SkipWithError("missing events");
  }
  state.SetItemsProcessed(state.iterations() * kServices);
}
BENCHMARK(BM_NowNextAllServices)->Unit(benchmark::kMicrosecond);

}  // namespace

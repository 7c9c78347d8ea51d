#include <chrono>
#include <span>
#include <string>

#include "core/Clock.h"
#include "core/Log.h"
#include "epg/EPGBuffer.h"
#include "epg/EPGFile.h"
#include "fuzz/FuzzTarget.h"

// Any bytes read as "epg.dat": the reader never crashes or runs away, what it
// accepts the writer writes back as a fixed point, a store loaded from it
// keeps its two orders in step, and what that store saves loads again.
VANTORO_FUZZ_TARGET(epg_dat)(const uint8_t* data, size_t size) {
  using namespace vantoro;
  using namespace vantoro::epg;
  auto bytes = [](const std::string& s) { return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()); };

  const TEPGFileParse parsed = ParseEPGFile({data, size});
  if (parsed.ok()) {
    const std::string once = SerializeEPGFile(parsed.utcOffset, parsed.blocks);
    const TEPGFileParse again = ParseEPGFile(bytes(once));
    if (!again.ok() || SerializeEPGFile(again.utcOffset, again.blocks) != once) __builtin_trap();
  }

  // A fixed "today" (10 March 2024, 12:00 CET), the day the seed files are of.
  static core::ManualClock clock(SystemFromDateTime(EncodeDateTime(2024, 3, 10, 11)));
  static core::TLog quiet({}, {}, clock.wall());  // writes nothing
  const TEPGBufferPorts ports{&clock.wall(), &quiet, {}};
  TEPGBuffer store(ports);
  store.SetUTCOffset(60 * kOneMinute);
  const TEPGLoadResult loaded = store.LoadFromBytes({data, size});
  if (!store.IsConsistent()) __builtin_trap();
  if (loaded.outcome == EPGLoadOutcome::Loaded && loaded.events != store.EventCount()) __builtin_trap();

  TEPGBuffer reloaded(ports);
  reloaded.SetUTCOffset(60 * kOneMinute);
  if (reloaded.LoadFromBytes(bytes(store.Serialize())).outcome != EPGLoadOutcome::Loaded) __builtin_trap();
  if (!reloaded.IsConsistent()) __builtin_trap();
  return 0;
}

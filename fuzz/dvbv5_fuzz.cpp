#include <string_view>

#include "channels/DvbV5File.h"
#include "core/Utf8.h"
#include "fuzz/FuzzTarget.h"

// dvbv5 transponder lists and channel files: any text reads within the
// limits, every name and value is valid UTF-8, and what is written reads back
// as the same number of blocks.
VANTORO_FUZZ_TARGET(dvbv5)(const uint8_t* data, size_t size) {
  using namespace vantoro::channels;
  const auto doc = ParseDvbV5(std::string_view(reinterpret_cast<const char*>(data), size));
  if (doc.Entries.size() > kMaxDvbV5Entries) __builtin_trap();
  for (const auto& e : doc.Entries) {
    if (e.Properties.size() > kMaxDvbV5Properties || !vantoro::core::IsValidUtf8(e.Name)) __builtin_trap();
    for (const auto& [k, v] : e.Properties)
      if (!vantoro::core::IsValidUtf8(v)) __builtin_trap();
    if (const auto r = TransponderOf(e); r && r->Frequency == 0) __builtin_trap();
    if (auto c = ChannelOf(e, "x"); c && c->Rec.SID == 0) __builtin_trap();
  }
  if (doc.Entries.size() < 200) {
    const auto again = ParseDvbV5(FormatDvbV5(doc.Entries));
    if (again.Entries.size() != doc.Entries.size()) __builtin_trap();
  }
  return 0;
}

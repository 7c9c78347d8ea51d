#include <string_view>

#include "core/Utf8.h"
#include "fuzz/FuzzTarget.h"
#include "network/IPTVStream.h"
#include "network/M3UPlaylist.h"

// Reads a fuzzer-made playlist: every entry is an IPTV tuning of a multicast
// group with a port, named in valid UTF-8 of at most 255 bytes.

VANTORO_FUZZ_TARGET(m3u_playlist)(const uint8_t* data, size_t size) {
  using namespace vantoro::network;
  const auto p = ParseM3U(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!p) return 0;
  for (const auto& e : p->entries) {
    if (e.tuning.TunerType != vantoro::channels::kIPTV || e.tuning.Symbolrate <= 0) __builtin_trap();
    if ((e.tuning.Frequency >> 28) != 0xE) __builtin_trap();
    if (e.name.empty() || e.name.size() > 255 || !vantoro::core::IsValidUtf8(e.name)) __builtin_trap();
    if (e.group.size() > 255 || !vantoro::core::IsValidUtf8(e.group)) __builtin_trap();
  }
  return 0;
}

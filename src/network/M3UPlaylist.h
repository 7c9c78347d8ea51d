#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channels/TuningRecord.h"

// M3U playlists of IPTV channels, as operators and users share them:
// "#EXTM3U", then per channel an "#EXTINF:-1 group-title=\"News\",Name" line
// and the address ("udp://@239.1.1.1:1234", "rtp://10.0.0.1@232.1.1.1:5000").
// A "#EXTVLCOPT:program=N" line before the address names the service to
// watch where a multicast carries several.

namespace vantoro::network {

inline constexpr size_t kMaxPlaylistSize = 16 * 1024 * 1024;
inline constexpr size_t kMaxPlaylistLine = 4096;

struct TM3UEntry {
  std::string name;
  std::string group;  // group-title, may be empty
  channels::TTuningRecord tuning;
  std::string url;
};

struct TM3UPlaylist {
  std::vector<TM3UEntry> entries;
  // Lines that were skipped, with why ("line 7: not a multicast address: …").
  std::vector<std::string> skipped;
};

// Reads a playlist; none when the text does not start with "#EXTM3U" (after
// a byte order mark) or is larger than kMaxPlaylistSize.
std::optional<TM3UPlaylist> ParseM3U(std::string_view text);
// The IPTV tuning of a udp:// or rtp:// multicast address; none for
// anything else.
std::optional<channels::TTuningRecord> IPTVTuningFromURL(std::string_view url);

}  // namespace vantoro::network

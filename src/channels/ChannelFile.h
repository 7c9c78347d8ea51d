#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "channels/TuningRecord.h"

namespace vantoro::channels {

class TBaseChannel;
class TChannelList;

// One channel variant as "channels.dat" stores it: the tuning record and
// three 26-byte texts (root, name, category). Names longer than 25 bytes
// continue in the unused tails of the root and category fields.
struct TChannelFileRecord {
  static constexpr size_t kSize = 132;
  static constexpr size_t kTextMax = 25;

  TTuningRecord Rec;
  std::string Root, Name, Category;  // UTF-8

  static TChannelFileRecord Read(std::span<const uint8_t, kSize> bytes);
  void Write(std::span<uint8_t, kSize> out) const;
};

inline constexpr uint16_t kChannelFileVersion = 0x0108;
inline constexpr uint16_t kChannelFileMinVersion = 0x0107;
inline constexpr size_t kChannelFileHeaderSize = 7;

// The whole file for a list: header, then every variant of every channel.
std::string SerializeChannelFile(const TChannelList& list);

// What reading the binary file found.
struct ChannelFileContents {
  bool headerOk = false;
  std::vector<TChannelFileRecord> records;  // normalised, records without a frequency left out
  size_t trailingBytes = 0;                 // a partial record at the end, ignored
};
ChannelFileContents ParseChannelFile(std::span<const uint8_t> bytes);

// Repairs what older files and other writers leave in a stored record.
void NormaliseLoadedRecord(TTuningRecord& r);

// Settings-text channel files: sections "Channel0", "Channel1", …
std::vector<TChannelFileRecord> ParseChannelSettingsText(std::string_view text);

}  // namespace vantoro::channels

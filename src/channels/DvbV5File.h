#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "channels/BaseChannel.h"
#include "channels/ChannelList.h"
#include "channels/TuningRecord.h"
#include "core/Status.h"

// The dvbv5 key=value files of the Linux DVB tools: the transponder lists of
// the dtv-scan-tables collection (/usr/share/dvb/dvb-s/Astra-19.2E, …) and
// the channel files "dvbv5-scan -o" writes. A file is a series of blocks,
// each a "[name]" line followed by "KEY = VALUE" lines; "#" starts a comment.
//
// Reading is bounded: the file, a line, the number of blocks and of keys per
// block have limits; a line that is neither a block head nor a key=value
// line is skipped and counted.

namespace vantoro::channels {

inline constexpr size_t kMaxDvbV5FileSize = 4u << 20;
inline constexpr size_t kMaxDvbV5Line = 1024;
inline constexpr size_t kMaxDvbV5Entries = 10000;
inline constexpr size_t kMaxDvbV5Properties = 64;

// One block.
struct TDvbV5Entry {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Properties;  // keys upper case, in file order

  const std::string* Find(std::string_view key) const;
  std::optional<int64_t> Number(std::string_view key) const;
  void Set(std::string key, std::string value);
};

struct TDvbV5Document {
  std::vector<TDvbV5Entry> Entries;
  size_t SkippedLines = 0;
  bool Truncated = false;  // a limit cut the rest off
};

TDvbV5Document ParseDvbV5(std::string_view text);
core::Status ReadDvbV5File(const std::filesystem::path& path, TDvbV5Document& out);
std::string FormatDvbV5(const std::vector<TDvbV5Entry>& entries);

// The tuning of a block's transponder (DELIVERY_SYSTEM, FREQUENCY, …);
// nothing for a delivery system the program does not tune or no frequency.
// Satellite frequencies come in kHz and become MHz; the others come in Hz
// and become kHz.
std::optional<TTuningRecord> TransponderOf(const TDvbV5Entry& entry);
// The transponder keys of a tuning.
void PutTransponder(const TTuningRecord& r, TDvbV5Entry& entry);

// A channel file block (SERVICE_ID, VIDEO_PID, AUDIO_PID and the
// transponder) as a channel with a variant per further audio PID.
std::unique_ptr<TBaseChannel> ChannelOf(const TDvbV5Entry& entry, const std::string& root);
TDvbV5Entry EntryOf(const TBaseChannel& channel);

// Adds the channels of a dvbv5 channel file that the list does not have yet
// (the same service on the same transponder); answers how many.
core::Status ImportDvbV5Channels(const std::filesystem::path& path, TChannelList& list, const std::string& root,
                                 int& added);
core::Status ExportDvbV5Channels(const std::filesystem::path& path, const TChannelList& list);

// The folders the dtv-scan-tables lists lie in, per delivery system.
inline constexpr const char* kDvbV5TablesFolder = "/usr/share/dvb";
inline constexpr const char* kDvbV5TableKinds[] = {"dvb-s", "dvb-t", "dvb-c", "atsc", "isdb-t"};
// A list by name ("Astra-19.2E", "dvb-s/Astra-19.2E") below the tables
// folder; nothing when there is none (or the name tries to leave the folder).
std::optional<std::filesystem::path> FindDvbV5Table(const std::filesystem::path& tablesFolder, const std::string& name);
// The lists of one kind ("dvb-t", …), sorted by name.
std::vector<std::filesystem::path> DvbV5Tables(const std::filesystem::path& tablesFolder, const std::string& kind);

}  // namespace vantoro::channels

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "channels/BaseChannel.h"
#include "channels/ChannelList.h"
#include "scan/ScanEntry.h"

// Turns the programs a scan found into channels of the channel list: a
// program already in the list (same transponder, same service) updates its
// channel, keeping what the user set on it; any other becomes a new channel
// with a variant per further audio track.

namespace vantoro::scan {

inline constexpr size_t kMaxChannelName = 25;  // characters

struct TMergeOptions {
  std::string Root;            // the branch the new channels go to; empty: the network name, else "Scan <date>"
  bool FreeToAirOnly = false;  // leave encrypted programs out
  bool Update = true;          // refresh channels already in the list instead of adding them again
  bool SortByFrequency = false;  // category = the frequency in kHz (terrestrial)
};

struct TMergeCounts {
  int Added = 0;      // new channels
  int Updated = 0;    // channels whose tuning data changed
  int Unchanged = 0;  // channels found again as they were
  int Skipped = 0;    // encrypted with free-to-air only, or no audio or video
};

// The records a program becomes: one per audio track (at least one), with
// its name ("Name (AC3)", "Name (deu)", … when the tracks differ).
struct TTrackRecord {
  channels::TTuningRecord Rec;
  std::string Name;
};
std::vector<TTrackRecord> RecordsOf(const TScanEntry& entry, const TTransponderResult& transponder);

// Whether a program becomes a channel at all.
bool IsChannelCandidate(const TScanEntry& entry, bool freeToAirOnly);

TMergeCounts MergeScan(channels::TChannelList& list, const std::vector<TTransponderResult>& results,
                       const TMergeOptions& options);

// "Scan " and the date, for a scan without a root name or network name.
std::string DefaultRootName();

}  // namespace vantoro::scan

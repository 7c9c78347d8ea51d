#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "channels/SatList.h"
#include "channels/TuningRecord.h"

// Where the tunings of a scan come from: the transponder lists of the
// "Transponders" folder and the dtv-scan-tables lists (dvbv5 files).

namespace vantoro::scan {

// The tunings of a "Transponders" list: LNB and tone from its local
// oscillators, its DiSEqC preset and position.
std::vector<channels::TTuningRecord> TuningsOf(const channels::TSatPos& list);

// The tunings of the tuner type in a list file: a "Transponders" list
// (".ini") or a dvbv5 file; nothing, with the reason, when it has none.
std::optional<std::vector<channels::TTuningRecord>> TuningsFromFile(const std::filesystem::path& file,
                                                                    uint8_t tunerType, std::string& error);

struct TListChoice {
  std::string Label;  // the list's name, or "dvb-t/de-Berlin"
  std::filesystem::path File;
};
// The lists offered for a tuner type: those of the "Transponders" folder
// first, then the dtv-scan-tables lists of its kind.
std::vector<TListChoice> ListsFor(uint8_t tunerType, const std::filesystem::path& transpondersFolder,
                                  const std::filesystem::path& tablesFolder);
// A list by its label or file name among ListsFor's, or a dtv-scan-tables
// list by name whatever its kind.
std::optional<std::filesystem::path> FindList(const std::string& name, uint8_t tunerType,
                                              const std::filesystem::path& transpondersFolder,
                                              const std::filesystem::path& tablesFolder);

}  // namespace vantoro::scan

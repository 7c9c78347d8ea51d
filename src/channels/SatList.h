#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The transponder lists of the folder "Transponders" in the configuration
// folder: one settings-style file per satellite or network, with the list's
// name, its position code (which also says the tuner type), the LNB and
// DiSEqC presets and one comma-separated line per transponder.

namespace vantoro::channels {

inline constexpr const char* kTranspondersFolder = "Transponders";
inline constexpr size_t kMaxTransponders = 4000;  // entries taken from one list

// One entry of a list.
struct TTransponder {
  uint32_t Frequency = 0;   // satellite MHz, others kHz
  uint32_t Symbolrate = 0;  // kSymbols/s
  uint8_t Polarity = 0;     // satellite 0 H / 1 V, cable QAM index, terrestrial bandwidth code
  uint8_t FEC = 0;
  uint8_t SatModulation = 0;
  uint8_t Reserved = 0;
  int32_t StreamID = 0;  // PLP id, -1 none (terrestrial); 0 for cable and satellite
  bool operator==(const TTransponder&) const = default;
};

// One list.
struct TSatPos {
  std::string Name;
  uint16_t DiSEqC = 3;
  uint32_t Position = 0;
  uint32_t LOF1 = 9750;
  uint32_t LOF2 = 10600;
  uint32_t LOFSW = 11700;
  bool European = false;  // a terrestrial list named "(EUR)": European channel numbers
  uint8_t TunerType = 1;
  std::vector<TTransponder> Transponders;  // sorted by frequency
};

// The tuner type a position code names: 4000..4999 cable, 5000..5999
// terrestrial, 6000..6999 ATSC, 7000..7999 IPTV, anything else satellite.
uint8_t TunerTypeOfPosition(uint32_t code);
// One entry line of a list of the tuner type; nothing for a line without a
// frequency.
std::optional<TTransponder> ParseTransponderLine(std::string_view line, uint8_t tunerType);
// A list file's text; nothing when its name, code or entries are missing.
std::optional<TSatPos> ParseSatPos(std::string_view text);

class TSatList {
 public:
  // Reads every "*.ini" of the folder (in name order) and keeps the lists of
  // the tuner type; unreadable or incomplete files are left out.
  TSatList(const std::filesystem::path& folder, uint8_t tunerType);
  uint8_t TunerType() const { return tunerType_; }
  const std::vector<TSatPos>& Lists() const { return lists_; }
  const TSatPos* Find(std::string_view name) const;

 private:
  uint8_t tunerType_;
  std::vector<TSatPos> lists_;
};

}  // namespace vantoro::channels

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "channels/TuningRecord.h"

// Where a scan without a transponder list goes: the built-in channel rasters
// of cable, terrestrial and ATSC networks, and the tunings tried in turn on
// a bare frequency (symbol rates, QAM, polarisation) until one of them finds
// a transponder.

namespace vantoro::scan {

// One frequency (or one symbol rate on it): its tunings are tried in order
// and the first that finds a PAT ends the step.
struct TScanStep {
  std::vector<channels::TTuningRecord> Tries;
};

// The symbol rates a bare cable or satellite frequency is tried with.
inline constexpr const char* kDefaultCableSymbolRates = "6900,6111,6875";
inline constexpr const char* kDefaultSatelliteSymbolRates = "22000,27500";
inline constexpr size_t kMaxSymbolRates = 20;

// "6900,6111,6875": the non-zero rates in order (zeros are left out); nothing
// when a part is not a number or there are more than kMaxSymbolRates.
std::optional<std::vector<uint32_t>> ParseSymbolRates(const std::string& text);
std::string DefaultSymbolRates(uint8_t tunerType);

// The built-in raster of a tuner type, in kHz: cable 106 channels,
// terrestrial 60, ATSC 69; empty for other types.
std::vector<uint32_t> BuiltInRaster(uint8_t tunerType);
// The European channel number of a terrestrial frequency (kHz): 2-4 and 5-12
// in VHF, 21-69 in UHF; 0 for a frequency off the raster.
int EuropeanChannel(uint32_t kHz);

// The satellite's side of a scan: local oscillators of the LNB and how the
// dish is switched or turned.
struct TDishSetup {
  uint16_t LOF1 = channels::kUniversalLOF1;
  uint16_t LOF2 = channels::kUniversalLOF2;
  uint16_t LOFSW = channels::kUniversalLOFSwitch;
  uint8_t DiseqC = 0;         // the DiseqC type of the records
  uint16_t DiSEqCValue = 0;   // position (type 7) or orbital position (types 8, 9)
  uint16_t OrbitalPos = 0;    // of the satellite scanned; 0 unknown

  // LNB, tone and DiSEqC of a satellite record.
  void ApplyTo(channels::TTuningRecord& r) const;
};

// The tries for a bare frequency (satellite MHz, others kHz):
//   cable: one step per symbol rate, each trying QAM 16..256 (index 0..5);
//   satellite: one step trying every symbol rate horizontal, then vertical;
//   terrestrial: 8 MHz above 227 MHz, else 7 MHz; ATSC 6 MHz.
// Inner FEC is left to the tuner.
std::vector<TScanStep> TrialSteps(uint8_t tunerType, uint32_t frequency, const std::vector<uint32_t>& symbolRates,
                                  const TDishSetup& dish = {});

}  // namespace vantoro::scan

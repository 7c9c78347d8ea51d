/*
 * Produces the frequencies and trial tunings of a blind scan. Built-in rasters expand into
 * frequency lists for cable, terrestrial and ATSC, and symbol rate text is parsed or defaulted.
 * TrialSteps turns one frequency into the steps and tries that TScanController::Run works through,
 * and Run ends a step at the first try with a signal. EuropeanChannel maps a frequency back to a
 * channel number.
 */
#include "scan/ScanRaster.h"

#include "core/Text.h"

namespace vantoro::scan {

namespace {

// One stretch of a raster: entries first..last at base + step * index (kHz).
struct TRasterBand {
  int first;
  int last;
  uint32_t base;
  uint32_t step;
};

constexpr TRasterBand kCableRaster[] = {{0, 7, 50500, 7000}, {8, 35, 51500, 7000}, {36, 105, 18000, 8000}};
constexpr TRasterBand kTerrestrialRaster[] = {{0, 2, 50000, 7000}, {3, 10, 156500, 7000}, {11, 59, 386000, 8000}};
// ATSC channels 2-4, 5-6, 7-13 and 14-69 (and 70); channels 5 and 6 sit at 79
// and 85 MHz, after the gap of 72-76 MHz.
constexpr TRasterBand kATSCRaster[] = {{0, 2, 57000, 6000}, {3, 4, 61000, 6000}, {5, 11, 147000, 6000}, {12, 68, 401000, 6000}};

constexpr uint32_t kTerrestrial8MHzAbove = 227000;  // kHz
constexpr uint8_t kQAMTries = 6;                    // QAM index 0 (auto) to 5 (256)
constexpr uint8_t kBandwidth6MHz = 0;
constexpr uint8_t kBandwidth7MHz = 1;
constexpr uint8_t kBandwidth8MHz = 2;

// Frequencies come out band by band in index order. For example, the second cable band starts at
// 51500 + 7000 × 8 = 107500 kHz, and the whole cable raster expands to 106 frequencies.
template <size_t N>
std::vector<uint32_t> Expand(const TRasterBand (&bands)[N]) {
  std::vector<uint32_t> out;
  for (const TRasterBand& b : bands)
    for (int i = b.first; i <= b.last; ++i) out.push_back(b.base + b.step * static_cast<uint32_t>(i));
  return out;
}

}  // namespace

// Unlike the frequency list, empty parts are skipped and 0 is accepted but dropped, so "6900,
// ,0,6875" gives 6900 and 6875. Empty text gives an empty list, not nothing.
std::optional<std::vector<uint32_t>> ParseSymbolRates(const std::string& text) {
  std::vector<uint32_t> out;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view part = core::Trim(rest.substr(0, comma));
    if (!part.empty()) {
      const auto n = core::ParseInt64(part);
      if (!n || *n < 0 || *n > UINT32_MAX) return std::nullopt;
      if (*n != 0) out.push_back(static_cast<uint32_t>(*n));
      if (out.size() > kMaxSymbolRates) return std::nullopt;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::string DefaultSymbolRates(uint8_t tunerType) {
  switch (tunerType) {
    case channels::kCable: return kDefaultCableSymbolRates;
    case channels::kSatellite: return kDefaultSatelliteSymbolRates;
    default: return {};
  }
}

std::vector<uint32_t> BuiltInRaster(uint8_t tunerType) {
  switch (tunerType) {
    case channels::kCable: return Expand(kCableRaster);
    case channels::kTerrestrial: return Expand(kTerrestrialRaster);
    case channels::kATSC: return Expand(kATSCRaster);
    default: return {};
  }
}

// Off the raster the result is 0. For example, 474000 kHz gives 21, 482000 gives 22, 177500 gives
// 5 and 474500 gives 0.
int EuropeanChannel(uint32_t f) {
  if (f >= 50000 && f <= 64000 && (f - 50000) % 7000 == 0) return 2 + static_cast<int>((f - 50000) / 7000);
  if (f >= 177500 && f <= 226500 && (f - 177500) % 7000 == 0) return 5 + static_cast<int>((f - 177500) / 7000);
  if (f >= 474000 && f <= 858000 && (f - 474000) % 8000 == 0) return 21 + static_cast<int>((f - 474000) / 8000);
  return 0;
}

void TDishSetup::ApplyTo(channels::TTuningRecord& r) const {
  channels::ApplyLNB(r, LOF1, LOF2, LOFSW);
  r.DiseqC = DiseqC;
  r.DiSEqCValue = DiSEqCValue;
  if (OrbitalPos != 0) r.OrbitalPos = OrbitalPos;
}

std::vector<TScanStep> TrialSteps(uint8_t tunerType, uint32_t frequency, const std::vector<uint32_t>& symbolRates,
                                  const TDishSetup& dish) {
  channels::TTuningRecord base;
  base.TunerType = tunerType;
  base.Frequency = frequency;
  std::vector<TScanStep> steps;
  switch (tunerType) {
    case channels::kCable:
      // Every symbol rate is scanned: a network may use several on one frequency plan.
      for (uint32_t rate : symbolRates) {
        TScanStep step;
        // Each symbol rate gets six tries, from QAM index 0 upward; an empty rate list gives no
        // steps at all.
        for (uint8_t qam = 0; qam < kQAMTries; ++qam) {
          channels::TTuningRecord r = base;
          r.Symbolrate = static_cast<int32_t>(rate);
          r.Polarity = qam;
          step.Tries.push_back(r);
        }
        steps.push_back(std::move(step));
      }
      break;
    case channels::kSatellite: {
      // All rates and both polarities go into a single step. Two rates give four tries, in the
      // order rate 1 polarity 0, rate 1 polarity 1, rate 2 polarity 0, rate 2 polarity 1.
      TScanStep step;
      for (uint32_t rate : symbolRates)
        for (uint8_t polarity : {uint8_t{0}, uint8_t{1}}) {
          channels::TTuningRecord r = base;
          r.Symbolrate = static_cast<int32_t>(rate);
          r.Polarity = polarity;
          dish.ApplyTo(r);
          step.Tries.push_back(r);
        }
      if (!step.Tries.empty()) steps.push_back(std::move(step));
      break;
    }
    case channels::kTerrestrial:
    case channels::kATSC: {
      channels::TTuningRecord r = base;
      // The test is strictly above 227000 kHz, so 226500 and 227000 get the 7 MHz index and 474000
      // gets the 8 MHz one.
      r.Polarity = tunerType == channels::kATSC ? kBandwidth6MHz
                   : frequency > kTerrestrial8MHzAbove ? kBandwidth8MHz
                                                       : kBandwidth7MHz;
      steps.push_back({{r}});
      break;
    }
    default:
      // Other tuner types get a single try with only the type and frequency set.
      steps.push_back({{base}});
      break;
  }
  return steps;
}

}  // namespace vantoro::scan

/*
 * Translates a channel tuning record into the ordered Linux DVB v5 property list that
 * TLinuxDVBDevice sends with FE_SET_PROPERTY, and turns raw signal statistics into level, quality
 * and error figures. MakeTuneRequest picks the delivery system from the record's tuner type and
 * the frontend's system list, fails with a reason when the frontend lacks it, and for satellite
 * also fills the LNB tone and supply. The helpers decode the record's packed fields: FEC index,
 * modulation and inversion bits, QAM index and stream id. TFrontendInfo's queries read the systems
 * list that ReadFrontendInfo fills.
 */
#include "hardware/LinuxDVBTuning.h"

#include <algorithm>
#include <cmath>

namespace vantoro::hardware {

namespace {

using channels::TTuningRecord;

constexpr uint8_t kCable = channels::kCable;
constexpr uint8_t kSatellite = channels::kSatellite;
constexpr uint8_t kTerrestrial = channels::kTerrestrial;
constexpr uint8_t kATSC = channels::kATSC;

// LNB local oscillators when a record carries none, in MHz.
constexpr uint32_t kDefaultLOFLow = 9750;
constexpr uint32_t kDefaultLOFHigh = 10600;
constexpr uint32_t kISDBBandwidthHz = 6000000;
constexpr uint32_t kAllISDBLayers = 7;

// `FEC` 0..9: auto, 1/2, 2/3, 3/4, 5/6, 7/8, 8/9, 3/5, 4/5, 9/10.
constexpr fe_code_rate kFEC[] = {FEC_AUTO, FEC_1_2, FEC_2_3, FEC_3_4, FEC_5_6,
                                 FEC_7_8,  FEC_8_9, FEC_3_5, FEC_4_5, FEC_9_10};
// The QAM index of cable (and of ATSC over cable) in `Polarity`: auto, 16, 32, 64, 128, 256.
constexpr fe_modulation kQAM[] = {QAM_AUTO, QAM_16, QAM_32, QAM_64, QAM_128, QAM_256};
// `SatModulation` bits 3..4.
constexpr fe_rolloff kRollOff[] = {ROLLOFF_35, ROLLOFF_25, ROLLOFF_20, ROLLOFF_AUTO};

// An FEC index past the table falls back to FEC_AUTO instead of reading out of range.
fe_code_rate FECOf(const TTuningRecord& r) { return r.FEC < std::size(kFEC) ? kFEC[r.FEC] : FEC_AUTO; }

// `SatModulation` bits 5..6 as the spectral-inversion setting: not defined,
// automatic, normal, inverted.
fe_spectral_inversion InversionOf(const TTuningRecord& r) {
  // Example: SatModulation 0x40 gives (0x40 >> 5) & 3 = 2, INVERSION_OFF; values 0 and 1 both mean
  // automatic.
  switch ((r.SatModulation >> 5) & 3) {
    case 2: return INVERSION_OFF;
    case 3: return INVERSION_ON;
    default: return INVERSION_AUTO;
  }
}

// Bits 0..1: value 3 is 16APSK on DVB-S2 and QAM_16 otherwise; value 0 lets an S2 demodulator
// detect the modulation.
fe_modulation SatelliteModulation(const TTuningRecord& r, bool s2) {
  switch (r.SatModulation & 3) {
    case 1: return QPSK;
    case 2: return PSK_8;
    case 3: return s2 ? APSK_16 : QAM_16;
    default: return s2 ? QAM_AUTO : QPSK;  // first generation is QPSK
  }
}

fe_modulation QAMOf(const TTuningRecord& r, const TTuneOptions& o) {
  // ForceAutoModulation or an index past the table gives QAM_AUTO; otherwise, e.g., Polarity 3
  // gives QAM_64.
  if (o.forceAutoModulation || r.Polarity >= std::size(kQAM)) return QAM_AUTO;
  return kQAM[r.Polarity];
}

// The stream of a multistream satellite transponder or the PLP of a T2
// multiplex: `SubStreamID` holds the id + 1.
uint32_t StreamIdOf(const TTuningRecord& r) { return r.SubStreamID ? r.SubStreamID - 1u : NO_STREAM_ID_FILTER; }

}  // namespace

bool TFrontendInfo::Has(fe_delivery_system s) const {
  // The systems list holds bytes, so the system is compared as uint8_t.
  return std::find(systems.begin(), systems.end(), static_cast<uint8_t>(s)) != systems.end();
}

// One tuner type per family, in the order cable, satellite, terrestrial, ATSC; annex B counts as
// ATSC, not cable. A frontend with no known system gives an empty list and so no scan entry.
std::vector<uint8_t> TFrontendInfo::TunerTypes() const {
  std::vector<uint8_t> out;
  if (Has(SYS_DVBC_ANNEX_A) || Has(SYS_DVBC_ANNEX_C)) out.push_back(kCable);
  if (Has(SYS_DVBS) || Has(SYS_DVBS2) || Has(SYS_TURBO)) out.push_back(kSatellite);
  if (Has(SYS_DVBT) || Has(SYS_DVBT2) || Has(SYS_ISDBT)) out.push_back(kTerrestrial);
  if (Has(SYS_ATSC) || Has(SYS_DVBC_ANNEX_B)) out.push_back(kATSC);
  return out;
}

// Used in errors and logs; a system without a case gives "unknown".
const char* DeliverySystemName(uint32_t system) {
  switch (system) {
    case SYS_DVBC_ANNEX_A: return "DVB-C";
    case SYS_DVBC_ANNEX_B: return "QAM-B (ATSC cable)";
    case SYS_DVBC_ANNEX_C: return "DVB-C annex C";
    case SYS_DVBT: return "DVB-T";
    case SYS_DVBT2: return "DVB-T2";
    case SYS_DVBS: return "DVB-S";
    case SYS_DVBS2: return "DVB-S2";
    case SYS_TURBO: return "Turbo";
    case SYS_ATSC: return "ATSC";
    case SYS_ISDBT: return "ISDB-T";
    case SYS_ISDBS: return "ISDB-S";
    case SYS_ISDBC: return "ISDB-C";
    case SYS_DTMB: return "DTMB";
    default: return "unknown";
  }
}

// Resets out, then appends DTV_CLEAR so no setting of an earlier tune carries over, the system's
// parameters, and DTV_TUNE last, which starts the tune. A system the frontend lacks or an unknown
// tuner type sets error and returns false.
bool MakeTuneRequest(const TTuningRecord& r, const TFrontendInfo& info, const TTuneOptions& o, TTuneRequest& out,
                     std::string& error) {
  out = TTuneRequest();
  auto& p = out.properties;
  p.emplace_back(DTV_CLEAR, 0);
  auto need = [&](fe_delivery_system s) {
    if (info.Has(s)) return true;
    error = std::string("the tuner does not receive ") + DeliverySystemName(s);
    return false;
  };
  switch (r.TunerType) {
    case kSatellite: {
      const bool s2 = channels::IsSecondGeneration(r);
      out.system = s2 ? SYS_DVBS2 : SYS_DVBS;
      if (!need(out.system)) return false;
      out.satellite = true;
      // The band follows the tone; the record's LNB is the oscillator of that band.
      const bool high = r.LNBSelection != 0;
      // Example: 11836 MHz on the high band with no LNB in the record uses 10600, giving 1236 MHz,
      // sent as 1236000 kHz. The absolute difference also covers an oscillator above the
      // frequency.
      const uint32_t lof = r.LNB ? r.LNB : (high ? kDefaultLOFHigh : kDefaultLOFLow);
      const uint32_t ifMHz = r.Frequency > lof ? r.Frequency - lof : lof - r.Frequency;
      out.lnb.tone = high ? SEC_TONE_ON : SEC_TONE_OFF;
      // Polarity values past 3 switch the supply off.
      switch (r.Polarity) {
        case 0: case 2: out.lnb.voltage = SEC_VOLTAGE_18; break;  // horizontal, circular left
        case 1: case 3: out.lnb.voltage = SEC_VOLTAGE_13; break;  // vertical, circular right
        default: out.lnb.voltage = SEC_VOLTAGE_OFF; break;
      }
      p.emplace_back(DTV_DELIVERY_SYSTEM, out.system);
      p.emplace_back(DTV_FREQUENCY, ifMHz * 1000);  // kHz for satellite
      // The symbol rate times 1000, with a negative value sent as 0.
      p.emplace_back(DTV_SYMBOL_RATE, static_cast<uint32_t>(std::max(r.Symbolrate, 0)) * 1000);
      p.emplace_back(DTV_INNER_FEC, FECOf(r));
      p.emplace_back(DTV_MODULATION, SatelliteModulation(r, s2));
      p.emplace_back(DTV_INVERSION, InversionOf(r));
      if (s2) {
        // Bits 3..4 give 0..3, covering all four roll-off entries, so no range check is needed.
        p.emplace_back(DTV_ROLLOFF, kRollOff[(r.SatModulation >> 3) & 3]);
        // A record without the pilot bit may simply not know: the demodulator finds out.
        p.emplace_back(DTV_PILOT, (r.SatModulation & channels::kModPilotOrT2) ? PILOT_ON : PILOT_AUTO);
        p.emplace_back(DTV_STREAM_ID, StreamIdOf(r));
      }
      break;
    }
    case kTerrestrial: {
      // The record's frequency times 1000 gives the Hz the kernel expects for terrestrial.
      const uint32_t hz = r.Frequency * 1000;
      // ISDB-T is chosen by the option or by a frontend that only receives it, with a fixed 6 MHz
      // bandwidth, automatic inversion and all layers enabled.
      if (o.isdb || info.ISDBOnly()) {
        out.system = SYS_ISDBT;
        if (!need(SYS_ISDBT)) return false;
        p.emplace_back(DTV_DELIVERY_SYSTEM, SYS_ISDBT);
        p.emplace_back(DTV_FREQUENCY, hz);
        p.emplace_back(DTV_BANDWIDTH_HZ, kISDBBandwidthHz);
        p.emplace_back(DTV_INVERSION, INVERSION_AUTO);
        p.emplace_back(DTV_ISDBT_PARTIAL_RECEPTION, static_cast<uint32_t>(-1));
        p.emplace_back(DTV_ISDBT_LAYER_ENABLED, kAllISDBLayers);
        break;
      }
      const bool t2 = channels::IsSecondGeneration(r);
      out.system = t2 ? SYS_DVBT2 : SYS_DVBT;
      if (!need(out.system)) return false;
      p.emplace_back(DTV_DELIVERY_SYSTEM, out.system);
      p.emplace_back(DTV_FREQUENCY, hz);
      p.emplace_back(DTV_BANDWIDTH_HZ, channels::BandwidthKHz(r) * 1000);
      // Besides frequency, bandwidth and inversion, every parameter is left for the demodulator to
      // detect.
      p.emplace_back(DTV_CODE_RATE_HP, FEC_AUTO);
      p.emplace_back(DTV_CODE_RATE_LP, FEC_AUTO);
      p.emplace_back(DTV_MODULATION, QAM_AUTO);
      p.emplace_back(DTV_TRANSMISSION_MODE, TRANSMISSION_MODE_AUTO);
      p.emplace_back(DTV_GUARD_INTERVAL, GUARD_INTERVAL_AUTO);
      p.emplace_back(DTV_HIERARCHY, HIERARCHY_AUTO);
      p.emplace_back(DTV_INVERSION, InversionOf(r));
      if (t2) p.emplace_back(DTV_STREAM_ID, StreamIdOf(r));
      break;
    }
    case kCable: {
      // Annex C (Japan) only where the tuner has no annex A.
      out.system = info.Has(SYS_DVBC_ANNEX_A) || !info.Has(SYS_DVBC_ANNEX_C) ? SYS_DVBC_ANNEX_A : SYS_DVBC_ANNEX_C;
      if (!need(out.system)) return false;
      p.emplace_back(DTV_DELIVERY_SYSTEM, out.system);
      p.emplace_back(DTV_FREQUENCY, r.Frequency * 1000);
      p.emplace_back(DTV_SYMBOL_RATE, static_cast<uint32_t>(std::max(r.Symbolrate, 0)) * 1000);
      p.emplace_back(DTV_MODULATION, QAMOf(r, o));
      p.emplace_back(DTV_INNER_FEC, FECOf(r));
      p.emplace_back(DTV_INVERSION, InversionOf(r));
      break;
    }
    case kATSC: {
      // The QAM index 0 is broadcast 8VSB; any other is QAM over cable (annex B).
      const bool vsb = r.Polarity == 0;
      out.system = vsb ? SYS_ATSC : SYS_DVBC_ANNEX_B;
      if (!need(out.system)) return false;
      p.emplace_back(DTV_DELIVERY_SYSTEM, out.system);
      p.emplace_back(DTV_FREQUENCY, r.Frequency * 1000);  // the channel's centre
      p.emplace_back(DTV_MODULATION, vsb ? VSB_8 : QAMOf(r, o));
      p.emplace_back(DTV_INVERSION, INVERSION_AUTO);
      break;
    }
    default:
      error = "not a tuning for a tuner";
      return false;
  }
  p.emplace_back(DTV_TUNE, 0);
  return true;
}

// Decibel strength is in 0.001 dB, so /1000 + 100 maps -100..0 dBm to 0..100, e.g. -65000 gives
// 35; relative strength scales 0..65535 to 0..100.
TSignalFigures ConvertSignal(const TSignalReading& r) {
  TSignalFigures f;
  f.locked = r.locked;
  // Example: 32768 gives 32768 * 100 / 65535 = 50.
  auto relative = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 65535) * 100 / 65535); };
  if (r.strengthScale == FE_SCALE_DECIBEL)
    f.level = static_cast<int32_t>(std::clamp<int64_t>(r.strength / 1000 + 100, 0, 100));  // -100 dBm .. 0 dBm
  else if (r.strengthScale == FE_SCALE_RELATIVE)
    f.level = relative(r.strength);
  if (r.hasBitErrors) {
    // Post-FEC counts are used when their total is nonzero, else pre-FEC; a zero total leaves the
    // error rate at its default.
    const uint64_t errors = r.postTotalBits ? r.postErrorBits : r.preErrorBits;
    const uint64_t total = r.postTotalBits ? r.postTotalBits : r.preTotalBits;
    if (total) f.bitErrorRate = static_cast<double>(errors) / static_cast<double>(total);
  }
  if (r.hasUncorrected) f.uncorrectedBlocks = static_cast<int64_t>(r.uncorrectedBlocks);
  if (r.cnrScale == FE_SCALE_DECIBEL) {
    // CNR in 0.001 dB divided by 250 maps 25000 (25 dB) to 100; e.g. 12500 (12.5 dB) gives 50.
    f.quality = static_cast<int32_t>(std::clamp<int64_t>(r.cnr / 250, 0, 100));  // 25 dB and more is perfect
  } else if (r.cnrScale == FE_SCALE_RELATIVE) {
    f.quality = relative(r.cnr);
  } else if (f.bitErrorRate >= 0) {
    // No noise figure: the error rate on a log scale, 1e-2 nothing, 1e-8 and better all.
    const double ber = std::max(f.bitErrorRate, 1e-9);
    f.quality = static_cast<int32_t>(std::clamp((-std::log10(ber) - 2.0) * 100.0 / 6.0, 0.0, 100.0));
  } else {
    // With no figure at all, quality is 100 when locked and 0 otherwise.
    f.quality = r.locked ? 100 : 0;
  }
  return f;
}

}  // namespace vantoro::hardware

/*
 * Builds scan tunings and drives a scan over them. TuningForFrequency fills a bare frequency with
 * per-tuner defaults, the two parsers turn user text into frequency lists, and TuningFromDelivery
 * builds a tuning for a transponder announced in a NIT, modelled on the tuning it was found with.
 * TScanController::Run walks a queue of steps and tries each step's tunings through a TScanner
 * until one gives more than NoSignal. It reports each step to the observer and, with a network
 * search, appends announced transponders not yet queued so the same loop scans them.
 */
#include "scan/ScanController.h"

#include "core/Log.h"
#include "core/Text.h"

namespace vantoro::scan {

namespace {

using channels::ApplyLNB;
constexpr uint16_t kDefaultLOF1 = channels::kUniversalLOF1;
constexpr uint16_t kDefaultLOF2 = channels::kUniversalLOF2;
constexpr uint16_t kDefaultLOFSwitch = channels::kUniversalLOFSwitch;
constexpr int32_t kDefaultSatelliteSymbolRate = 27500;
constexpr int32_t kDefaultCableSymbolRate = 6900;
constexpr uint32_t kTerrestrial8MHzFrom = 227000;  // kHz
constexpr size_t kMaxRangeFrequencies = 10000;
// Bandwidth indexes of the tuning record.
constexpr uint8_t kBandwidth6MHz = 0;
constexpr uint8_t kBandwidth7MHz = 1;
constexpr uint8_t kBandwidth8MHz = 2;

// Unknown widths, including 0, fall back to the 8 MHz index.
uint8_t BandwidthIndex(uint32_t kHz) {
  switch (kHz) {
    case 6000: return kBandwidth6MHz;
    case 7000: return kBandwidth7MHz;
    case 8000: return kBandwidth8MHz;
    case 5000: return 3;
    case 10000: return 4;
    case 1712: return 5;
    default: return kBandwidth8MHz;
  }
}

// Searches every try of every step, whether already scanned or still queued, so a transponder
// announced by several NITs is queued only once.
bool Known(const std::vector<TScanStep>& steps, const channels::TTuningRecord& r) {
  for (const TScanStep& step : steps)
    for (const auto& t : step.Tries)
      if (channels::SameTransponder(t, r)) return true;
  return false;
}

}  // namespace

// Only the fields of the given tuner type are set; all others keep the record's defaults. For
// terrestrial, 226000 kHz gets the 7 MHz index and 227000 kHz the 8 MHz one.
channels::TTuningRecord TuningForFrequency(uint8_t tunerType, uint32_t frequency) {
  channels::TTuningRecord r;
  r.TunerType = tunerType;
  r.Frequency = frequency;
  switch (tunerType) {
    case channels::kSatellite:
      r.Symbolrate = kDefaultSatelliteSymbolRate;
      ApplyLNB(r, kDefaultLOF1, kDefaultLOF2, kDefaultLOFSwitch);
      break;
    case channels::kCable:
      r.Symbolrate = kDefaultCableSymbolRate;
      break;
    case channels::kTerrestrial:
      r.Polarity = frequency >= kTerrestrial8MHzFrom ? kBandwidth8MHz : kBandwidth7MHz;
      break;
    case channels::kATSC:
      r.Polarity = kBandwidth6MHz;
      break;
    default:
      break;
  }
  return r;
}

std::optional<channels::TTuningRecord> TuningFromDelivery(const ts::TDeliverySystem& d,
                                                          const channels::TTuningRecord& like) {
  channels::TTuningRecord r = like;
  // These PIDs belong to a program of the old transponder and must not carry over to the new one.
  r.VPID = r.APID = r.SID = r.PMTPID = r.PCRPID = r.TelePID = 0;
  r.Frequency = d.frequency;
  switch (d.kind) {
    case ts::TDeliverySystem::kSatellite:
      if (like.TunerType != channels::kSatellite) return std::nullopt;
      r.Symbolrate = static_cast<int32_t>(d.symbol_rate);
      r.Polarity = d.polarization == 1 || d.polarization == 3 ? 1 : 0;
      // Packs the modulation's low two bits, the second-generation flag and, only for second
      // generation, the roll-off in bits 3 and 4. For example, modulation 2 with roll-off 1 gives
      // 2 | kModSecondGeneration | 8.
      r.SatModulation = static_cast<uint8_t>((d.modulation & 0x03) | (d.second_generation ? channels::kModSecondGeneration : 0) |
                                             (d.second_generation ? (d.roll_off & 0x03) << 3 : 0));
      r.FEC = d.FEC_inner <= 9 ? d.FEC_inner : 0;  // the descriptor's codes 1..9 are the record's
      // Rejected only when both positions are non-zero and differ.
      if (d.orbital_position != 0 && like.OrbitalPos != 0 && d.orbital_position != like.OrbitalPos) return std::nullopt;
      if (like.LNB != 0) ApplyLNB(r, kDefaultLOF1, kDefaultLOF2, kDefaultLOFSwitch);
      break;
    case ts::TDeliverySystem::kCable:
      if (like.TunerType != channels::kCable) return std::nullopt;
      r.Symbolrate = static_cast<int32_t>(d.symbol_rate);
      r.Polarity = d.modulation <= 5 ? d.modulation : 0;
      break;
    case ts::TDeliverySystem::kTerrestrial:
      if (like.TunerType != channels::kTerrestrial) return std::nullopt;
      r.Polarity = BandwidthIndex(d.bandwidth_kHz);
      break;
    default:
      return std::nullopt;
  }
  if (r.Frequency == 0) return std::nullopt;
  return r;
}

// Each comma-separated part must be a positive number that fits in 32 bits, or the whole list
// fails. A trailing comma leaves an empty rest and ends the loop, so "474000,482000," gives two
// frequencies, while empty text gives nothing.
std::optional<std::vector<uint32_t>> ParseFrequencyList(const std::string& text) {
  std::vector<uint32_t> out;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const auto n = core::ParseInt64(core::Trim(rest.substr(0, comma)));
    if (!n || *n <= 0 || *n > UINT32_MAX) return std::nullopt;
    out.push_back(static_cast<uint32_t>(*n));
    // Checked after each push, so exactly kMaxRangeFrequencies entries pass and one more fails.
    if (out.size() > kMaxRangeFrequencies) return std::nullopt;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::vector<uint32_t>> ParseFrequencyRange(const std::string& text) {
  const size_t dash = text.find('-');
  const size_t slash = text.find('/');
  // The text is split at the first dash and the first slash, so the slash must come after the
  // dash.
  if (dash == std::string::npos || slash == std::string::npos || slash < dash) return std::nullopt;
  const auto a = core::ParseInt64(core::Trim(std::string_view(text).substr(0, dash)));
  const auto b = core::ParseInt64(core::Trim(std::string_view(text).substr(dash + 1, slash - dash - 1)));
  const auto step = core::ParseInt64(core::Trim(std::string_view(text).substr(slash + 1)));
  if (!a || !b || !step || *a <= 0 || *b > UINT32_MAX || *a > *b || *step <= 0) return std::nullopt;
  // The loop produces (B - A) / STEP + 1 values. For example, "474000-858000/8000" gives 48 here
  // and 49 frequencies, from 474000 to 858000, so at most kMaxRangeFrequencies values get through.
  if ((*b - *a) / *step >= static_cast<int64_t>(kMaxRangeFrequencies)) return std::nullopt;
  std::vector<uint32_t> out;
  for (int64_t f = *a; f <= *b; f += *step) out.push_back(static_cast<uint32_t>(f));
  return out;
}

std::vector<TTransponderResult> TScanController::Run(const TScanRequest& request, IScanObserver* observer,
                                                     const std::atomic<bool>* cancel) {
  // Copied because a network search appends to this queue.
  std::vector<TScanStep> queue = request.Steps;
  std::vector<TTransponderResult> results;
  TScanner scanner(device_, sleeper_, request.Timeouts);
  size_t current = 0;
  // The probe captures current by reference, so each sample carries the index of the step being
  // collected.
  if (observer)
    scanner.SetSignalProbe([observer, &current](const TSignalSample& s) { observer->OnSignal(current, s); },
                           request.SignalInterval);
  // queue.size() is read on every pass, so steps appended by the network search below are scanned
  // by this same loop.
  for (size_t i = 0; i < queue.size(); ++i) {
    if (cancel && cancel->load()) break;
    current = i;
    TTransponderResult result;
    // A copy: a network search may grow the queue while the step runs.
    const std::vector<channels::TTuningRecord> tries = queue[i].Tries;
    for (channels::TTuningRecord tuning : tries) {
      // A list entry says nothing of the dish: a universal LNB unless the
      // tuning came with its own.
      if (tuning.TunerType == channels::kSatellite && tuning.LNB == 0)
        ApplyLNB(tuning, kDefaultLOF1, kDefaultLOF2, kDefaultLOFSwitch);
      if (observer) observer->OnTransponderStart(i, queue.size(), tuning);
      // The filters go in before the tune, so a source that starts at once
      // (a file) loses none of its first tables.
      if (scanner.Begin(request.NetworkSearch) && device_.SetTuner(tuning, true)) {
        result = scanner.Collect(cancel);
      } else {
        // A failed Begin or tune still aborts the scanner before the next try, and that try counts
        // as NoSignal.
        scanner.Abort();
        result = TTransponderResult{};
        result.Outcome = ScanOutcome::NoSignal;
      }
      result.Tuning = tuning;
      // A cancel also stops the remaining tries; the step's result is still reported and kept
      // below.
      if (result.Outcome != ScanOutcome::NoSignal || (cancel && cancel->load())) break;
    }
    // This refers into result, so it is used only before result is moved into results.
    const channels::TTuningRecord& tuning = result.Tuning;
    if (request.NetworkSearch) {
      for (const TAnnouncedTransponder& a : result.Announced) {
        const auto t = TuningFromDelivery(a.delivery, tuning);
        // Each new transponder becomes a step with a single try, built from the tuning this step
        // ended with.
        if (t && !Known(queue, *t)) queue.push_back({{*t}});
      }
    }
    core::AppLog().LogText(1, "TScanController", "Transponder",
                           channels::FrequencyText(tuning) + ": " + ScanOutcomeName(result.Outcome) + ", " +
                               std::to_string(result.Entries.size()) + " program(s)");
    if (observer) observer->OnTransponderDone(i, queue.size(), result);
    // Checked after the log and the report, so a cancelled step is still logged, shown to the
    // observer and kept.
    const bool cancelled = result.Outcome == ScanOutcome::Cancelled || (cancel && cancel->load());
    results.push_back(std::move(result));
    if (cancelled) break;
  }
  return results;
}

}  // namespace vantoro::scan

#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "channels/TuningRecord.h"
#include "core/Sleeper.h"
#include "hardware/DVBHardware.h"
#include "scan/ScanEntry.h"
#include "scan/ScanRaster.h"
#include "scan/Scanner.h"

// Scans a list of tunings one after another on one device: tunes, lets the
// scanner collect the transponder's tables, reports each result, and with a
// network search adds the transponders the NIT announces to the list.

namespace vantoro::scan {

// Told about the progress; called on the scanning thread.
class IScanObserver {
 public:
  virtual ~IScanObserver() = default;
  // index counts the steps from 0; count may grow during a network search.
  // Start comes for every tuning a step tries, Done once for the step.
  virtual void OnTransponderStart(size_t /*index*/, size_t /*count*/, const channels::TTuningRecord&) {}
  virtual void OnTransponderDone(size_t /*index*/, size_t /*count*/, const TTransponderResult&) {}
  // The tuner's signal while a transponder is collected.
  virtual void OnSignal(size_t /*index*/, const TSignalSample&) {}
};

struct TScanRequest {
  std::vector<TScanStep> Steps;
  bool NetworkSearch = false;
  TScanTimeouts Timeouts;
  // How often the signal is read while a transponder is collected.
  std::chrono::milliseconds SignalInterval{500};

  // A tuning tried on its own.
  void Add(const channels::TTuningRecord& tuning) { Steps.push_back({{tuning}}); }
  void Add(std::vector<TScanStep> steps) {
    for (auto& s : steps)
      if (!s.Tries.empty()) Steps.push_back(std::move(s));
  }
};

class TScanController {
 public:
  TScanController(hardware::TDVBHardware& device, core::Sleeper& sleeper) : device_(device), sleeper_(sleeper) {}

  // One result per step, with or without a signal, in scan order: the
  // result of the first try that found a PAT, else of the last try. A set
  // cancel ends the scan at once; what was found until then is kept, also
  // on the transponder being collected.
  std::vector<TTransponderResult> Run(const TScanRequest& request, IScanObserver* observer,
                                      const std::atomic<bool>* cancel = nullptr);

 private:
  hardware::TDVBHardware& device_;
  core::Sleeper& sleeper_;
};

// The tuning an announced transponder is reached with, made from the scan's
// tuning (LNB, DiSEqC); nothing when its delivery system is not the tuner's.
std::optional<channels::TTuningRecord> TuningFromDelivery(const ts::TDeliverySystem& d,
                                                          const channels::TTuningRecord& like);

// Scan tunings of a tuner type for bare frequencies (satellite in MHz, the
// others in kHz), with the usual defaults: satellite 27500 kSym/s, LNB by
// the universal LNB's 9750/10600 MHz switching at 11700 MHz; cable 6900
// kSym/s, QAM auto; terrestrial 7 MHz below 227 MHz and 8 MHz above; ATSC
// 6 MHz.
channels::TTuningRecord TuningForFrequency(uint8_t tunerType, uint32_t frequency);

// "F1,F2,..." (positive numbers); nothing when a part is not one.
std::optional<std::vector<uint32_t>> ParseFrequencyList(const std::string& text);
// "A-B/STEP": A, A+STEP, ... up to B; nothing for a bad text, A > B, a zero
// step or more than 10000 frequencies.
std::optional<std::vector<uint32_t>> ParseFrequencyRange(const std::string& text);

}  // namespace vantoro::scan

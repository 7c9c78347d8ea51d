#pragma once

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/Sleeper.h"
#include "hardware/DVBHardware.h"
#include "scan/ScanEntry.h"
#include "ts/PATSection.h"
#include "ts/PMTSection.h"
#include "ts/SDTSection.h"
#include "ts/SISection.h"

// Collects the PAT, the PMTs of its programs, the SDT (DVB) or the virtual
// channel table (ATSC) and, for a network search, the NIT of the transponder
// a device is tuned to, and says which programs it carries.
//
// Threads: Begin and Collect run on the scanning thread; OnPacket runs on the
// device's data thread. The state the handler writes is guarded by one
// mutex; Collect only reads it, and builds its result after the filters are
// gone, when no handler can run any more.

namespace vantoro::scan {

// The time each table is given, multiplied by Factor (slow network sources).
struct TScanTimeouts {
  std::chrono::milliseconds PAT{3000};
  std::chrono::milliseconds PMT{7500};  // after the last PMT that came
  std::chrono::milliseconds SDT{5000};  // after the PMTs, for SDT, VCT and NIT
  int Factor = 1;
};

inline constexpr uint16_t kATSCBasePID = 0x1FFB;
// At most this many PMTs are filtered at once; more wait for a free filter.
inline constexpr int kPMTBatchSmall = 16;
inline constexpr int kPMTBatchLarge = 128;

class TScanner final : public hardware::IPacketHandler {
 public:
  TScanner(hardware::TDVBHardware& device, core::Sleeper& sleeper, TScanTimeouts timeouts = {});
  ~TScanner() override;
  TScanner(const TScanner&) = delete;
  TScanner& operator=(const TScanner&) = delete;

  // Forgets the last transponder and installs the filters of a new
  // collection. Call it before tuning, so the first packets of the new
  // transponder already count. False when the device takes no filter.
  bool Begin(bool networkSearch);
  // Waits until every table is there, its time runs out, a source with an
  // end has delivered everything, or cancel is set; then removes the
  // filters and answers what was found.
  TTransponderResult Collect(const std::atomic<bool>* cancel = nullptr);
  // Removes the filters without waiting (a failed tune).
  void Abort();
  // While Collect waits, the device's signal is read every interval (and
  // once at its start) and handed to the probe, on the scanning thread.
  void SetSignalProbe(std::function<void(const TSignalSample&)> probe, std::chrono::milliseconds interval) {
    signalProbe_ = std::move(probe);
    signalInterval_ = interval;
  }

  void OnPacket(const uint8_t* packet, uintptr_t data) override;

 private:
  struct TProgram {
    uint16_t SID = 0;
    uint16_t PMTPID = 0;
    ts::TPMTInfo Streams;
    bool Parsed = false;
  };
  struct TServiceInfo {
    uint16_t OriginalNetworkID = 0;
    uint8_t ServiceType = 0;
    bool FreeCAMode = false;
    std::string Name;
    std::string Provider;
  };
  struct TVirtualChannel {
    uint16_t TSID = 0;
    uint16_t SourceID = 0;
    uint16_t Major = 0;
    uint16_t Minor = 0;
    uint8_t ServiceType = 0;
    bool AccessControlled = false;
    std::string Name;
  };
  // Which sections of a table came; complete when 0..last all did.
  struct TSectionSet {
    std::bitset<256> seen;
    int last = -1;
    bool Complete() const;
    // False when the section was already there.
    bool Mark(uint8_t number, uint8_t lastNumber);
  };

  void ResetLocked();
  void StartOverLocked();
  bool OnPAT(ts::TSISection& s);
  bool OnPMT(ts::TSISection& s);
  bool OnSDT(ts::TSISection& s);
  bool OnNIT(ts::TSISection& s);
  bool OnVCT(ts::TSISection& s);
  void FillPMTFiltersLocked();
  bool AllThereLocked() const;
  bool PMTsThereLocked() const;
  TTransponderResult BuildResult(ScanOutcome outcome) const;
  // The signal now; the quality counts the packets since the last sample.
  TSignalSample SampleSignal();
  core::MonotonicClock::time_point Now() const { return sleeper_.clock().now(); }
  std::chrono::nanoseconds Scaled(std::chrono::milliseconds t) const { return t * std::max(1, timeouts_.Factor); }

  hardware::TDVBHardware& device_;
  core::Sleeper& sleeper_;
  const TScanTimeouts timeouts_;
  std::function<void(const TSignalSample&)> signalProbe_;
  std::chrono::milliseconds signalInterval_{500};
  hardware::TDataStats lastStats_;
  int pmtSlots_ = 0;

  mutable std::mutex mutex_;
  bool networkSearch_ = false;
  ts::TPATSection pat_;
  ts::TSDTSection sdt_;
  ts::TSISection nit_;
  ts::TSISection vct_;
  std::map<uint16_t, std::unique_ptr<ts::TPMTSection>> pmts_;  // by PMT PID, filtered now
  std::vector<std::unique_ptr<ts::TPMTSection>> retiredPMTs_;  // done, freed when the collection ends
  std::deque<uint16_t> pendingPMTs_;
  TSectionSet patSections_, sdtSections_, nitSections_, vctSections_;
  bool havePAT_ = false;
  uint16_t tsid_ = 0;
  uint16_t nitPID_ = ts::kNITPID;
  std::vector<TProgram> programs_;
  std::map<uint16_t, TServiceInfo> services_;  // by service_id, from the SDT
  uint16_t sdtNetworkID_ = 0;
  std::map<uint16_t, TVirtualChannel> virtualChannels_;  // by program_number
  uint16_t networkID_ = 0;
  std::string networkName_;
  std::vector<TAnnouncedTransponder> announced_;
  core::MonotonicClock::time_point patAt_{};
  core::MonotonicClock::time_point lastPMTAt_{};
  bool filtering_ = false;
};

}  // namespace vantoro::scan

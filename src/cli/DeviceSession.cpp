/*
 * Helpers shared by verbs that tune a device. TakeTuneOption parses --address, --device,
 * --frequency and --seconds, and TuningOf turns those options into a tuning record. DeviceSession
 * loads the configured device list and acquires one device for a tuning. It then receives until a
 * time limit, a stop callback, the end of the source or an interrupt ends the wait. InterruptScope
 * replaces the SIGINT and SIGTERM handlers with one that sets the atomic flag that Receive polls,
 * and the destructor releases the acquired device.
 */
#include "cli/DeviceSession.h"

#include "core/Text.h"

#include <csignal>

#include "app/ConfigLocation.h"
#include "hardware/DeviceListFile.h"
#include "hardware/DiSEqCTable.h"
#include "network/M3UPlaylist.h"
#include "network/NetworkDeviceClasses.h"

namespace vantoro::cli {

namespace {

std::atomic<bool> gInterrupted{false};
extern "C" void OnInterrupt(int) { gInterrupted = true; }

// "DiSEqC.ini" of the configuration folder, read once.
const hardware::TDiSEqCTable& DiSEqCTable() {
  // This is a function-local static, so the file is read on the first call and every later call
  // shares that table. Changes made to the file while the program runs are not seen.
  static const hardware::TDiSEqCTable table =
      hardware::TDiSEqCTable::Load(app::ConfigLocation().ConfigFilePath(hardware::kDiSEqCFileName, false));
  return table;
}

hardware::TDVBHardware::TEnvironment EnvironmentWith(core::Sleeper& sleeper, epg::TEPGBuffer* guide) {
  hardware::TDVBHardware::TEnvironment env;
  env.sleeper = &sleeper;
  env.diseqcSettings = &DiSEqCTable();
  env.guide = guide;
  return env;
}

}  // namespace

// Returns false and leaves i alone when args[i] is not a tune option. Otherwise it returns true
// with i past the consumed value. A bad value sets error but still returns true, so callers must
// check error as well. A missing value is parsed as an empty string.
bool TakeTuneOption(const std::vector<std::string>& args, size_t& i, TuneOptions& o, std::string& error) {
  const std::string& a = args[i];
  if (a == "--address") {
    if (i + 1 >= args.size() || args[i + 1].empty()) error = "--address needs an address such as udp://@239.1.1.1:5000";
    else o.address = args[++i];
    return true;
  }
  if (a != "--device" && a != "--frequency" && a != "--seconds") return false;
  const auto n = core::ParseInt64(i + 1 < args.size() ? args[++i] : std::string());
  if (a == "--device") {
    // The bounds keep the casts exact: device 0 to 1000, and frequency 1 to UINT32_MAX. Seconds
    // are parsed as an integer, so "2.5" is rejected.
    if (!n || *n < 0 || *n > 1000) error = "--device needs a device number";
    else o.device = static_cast<int>(*n);
  } else if (a == "--frequency") {
    if (!n || *n <= 0 || *n > UINT32_MAX) error = "--frequency needs a positive number";
    else o.frequency = static_cast<uint32_t>(*n);
  } else {
    if (!n || *n <= 0) error = "--seconds needs a positive number";
    else o.seconds = static_cast<double>(*n);
  }
  return true;
}

std::string ProblemSuffix(const hardware::TDVBHardware& device) {
  const std::string problem = device.LastProblem();
  return problem.empty() ? std::string() : ": " + problem;
}

std::string TuneTarget(const TuneOptions& o) { return o.address.empty() ? std::to_string(o.frequency) : o.address; }

// Returns error text, or an empty string on success. An address takes precedence over a frequency.
// With only a frequency, just Frequency is set and the rest of the record stays as the caller
// passed it.
std::string TuningOf(const TuneOptions& o, channels::TTuningRecord& tuning) {
  if (!o.address.empty()) {
    const auto t = network::IPTVTuningFromURL(o.address);
    if (!t) return "--address " + o.address + " is not a udp:// or rtp:// multicast address";
    tuning = *t;
    return {};
  }
  if (o.frequency == 0) return "--frequency is required (or --address for a network stream)";
  tuning.Frequency = o.frequency;
  return {};
}

DeviceSession::DeviceSession(epg::TEPGBuffer* guide)
    : classes_(app::ConfigLocation().ConfigFolder()), list_(classes_.Table(), EnvironmentWith(sleeper_, guide)) {
  const auto file = app::ConfigLocation().ConfigFilePath(hardware::kDeviceListFileName, true);
  network::InstallNetworkDeviceClasses(classes_, &list_, file);
  hardware::LoadDeviceList(list_, file);
}

DeviceSession::~DeviceSession() { Release(); }

void DeviceSession::Receive(hardware::TDVBHardware& device, double seconds, const std::function<bool()>& stop) {
  InterruptScope interrupt;
  const auto start = sleeper_.clock().now();
  const auto limit = std::chrono::duration<double>(seconds);
  // A seconds value of 0 means no time limit. Each pass waits through WaitForSourceEnd with a 50
  // ms timeout and then checks interrupt, stop, source end, readiness and time again.
  while (!InterruptScope::Interrupted() && !(stop && stop()) && !device.SourceEnded() && device.IsReady() &&
         (seconds == 0 || sleeper_.clock().now() - start < limit))
    device.WaitForSourceEnd(std::chrono::milliseconds(50));
}

hardware::TDVBHardware* DeviceSession::Acquire(int n, channels::TTuningRecord& tuning, uint8_t ownerKind,
                                               std::string& error) {
  if (n < 0 || static_cast<size_t>(n) >= list_.Count()) {
    error = "there is no device " + std::to_string(n) + " (" + std::to_string(list_.Count()) + " configured)";
    return nullptr;
  }
  const hardware::TDeviceEntry& entry = list_.EntryAt(static_cast<size_t>(n));
  // The device entry's tuner type replaces whatever the caller put into the tuning record.
  tuning.TunerType = entry.TunerType;
  // Each call creates a new owner and replaces the previous one.
  owner_ = std::make_unique<hardware::TDeviceOwner>("vantoro-cli", ownerKind);
  owner_->DeviceIndex = n;
  device_ = list_.AllocateHardware(tuning, *owner_);
  if (!device_) {
    // The reason names the "do not use" status first, otherwise the entry's open problem,
    // otherwise nothing.
    error = "device " + std::to_string(n) + " (" + entry.Name + ") cannot be used" +
            (entry.Status == hardware::kStatusDoNotUse ? ": its status is \"do not use\""
             : !entry.OpenProblem.empty()             ? ": " + entry.OpenProblem
                                                      : "");
  }
  return device_;
}

void DeviceSession::Release() {
  if (device_) list_.ReleaseHardware(device_, *owner_);
}

InterruptScope::InterruptScope() {
  // The flag is reset so that an interrupt caught by an earlier scope does not end this one at
  // once.
  gInterrupted = false;
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  // The previous actions are kept in saved_ for the destructor to restore. sa_flags is zero, so
  // SA_RESTART is not set and an interrupted blocking call returns with EINTR.
  sigaction(SIGINT, &sa, &saved_[0]);
  sigaction(SIGTERM, &sa, &saved_[1]);
}

InterruptScope::~InterruptScope() {
  sigaction(SIGINT, &saved_[0], nullptr);
  sigaction(SIGTERM, &saved_[1], nullptr);
}

const std::atomic<bool>& InterruptScope::Flag() { return gInterrupted; }

}  // namespace vantoro::cli

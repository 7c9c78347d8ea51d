#pragma once

#include <array>
#include <atomic>
#include <csignal>
#include <memory>
#include <string>

#include "channels/TuningRecord.h"
#include "core/Sleeper.h"
#include "hardware/DeviceList.h"
#include "hardware/StandardDeviceClasses.h"

// What the commands that tune share: the device list of the configuration
// folder, the one device a command holds (released when the session ends),
// and Ctrl-C ending a command normally.

namespace vantoro::epg {
class TEPGBuffer;
}

namespace vantoro::cli {

class DeviceSession {
 public:
  // With a guide store, a tuned device collects its multiplex's guide into it.
  explicit DeviceSession(epg::TEPGBuffer* guide = nullptr);
  ~DeviceSession();
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  // Holds device n for the tuning, whose tuner type becomes the device's;
  // nullptr with the reason in `error` when it cannot.
  hardware::TDVBHardware* Acquire(int n, channels::TTuningRecord& tuning, uint8_t ownerKind, std::string& error);
  // Lets the device go before the session ends.
  void Release();
  core::Sleeper& Sleeper() { return sleeper_; }

 private:
  hardware::TStandardDeviceClasses classes_;
  core::SystemSleeper sleeper_;
  hardware::TDVBDevice list_;
  std::unique_ptr<hardware::TDeviceOwner> owner_;
  hardware::TDVBHardware* device_ = nullptr;
};

// While one lives, Ctrl-C and SIGTERM set its flag instead of ending the
// program, so a command can close its files.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  static const std::atomic<bool>& Flag();
  static bool Interrupted() { return Flag().load(); }

 private:
  std::array<struct sigaction, 2> saved_{};
};

}  // namespace vantoro::cli

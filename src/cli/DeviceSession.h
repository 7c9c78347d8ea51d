#pragma once

#include <array>
#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// What a command that tunes is told: --device N, --frequency F and
// --seconds S (0: until the source ends).
struct TuneOptions {
  int device = -1;
  uint32_t frequency = 0;
  double seconds = 0;
  std::string address;  // --address of a network stream (udp://@group:port)
};
// Takes args[i] (and its value, moving i on) when it is one of those options:
// true when taken, with `error` set when its value is bad; false for any
// other argument.
bool TakeTuneOption(const std::vector<std::string>& args, size_t& i, TuneOptions& o, std::string& error);
// The tuning the options name: the frequency, or the network address; an
// error text when neither is usable.
std::string TuningOf(const TuneOptions& o, channels::TTuningRecord& tuning);
// What was tuned to, for messages: the address or the frequency.
std::string TuneTarget(const TuneOptions& o);

// ": " and why the device could not tune, when its class says; else empty.
std::string ProblemSuffix(const hardware::TDVBHardware& device);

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
  // Lets the tuned device deliver until its source ends (a file of the file
  // device), it goes away, `seconds` pass (0: no limit), Ctrl-C, or `stop` says so; a
  // file's end is seen at once, the rest every 50 ms.
  void Receive(hardware::TDVBHardware& device, double seconds, const std::function<bool()>& stop = {});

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

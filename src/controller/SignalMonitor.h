#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "controller/Ports.h"
#include "controller/SignalReport.h"
#include "core/Clock.h"

// The signal window's ticks without the toolkit: where the device's signal
// and the source's statistics come from, and what each tick takes of them.

namespace vantoro::controller {

class TMainController;

// The window's timer.
inline constexpr std::chrono::milliseconds kSignalTickInterval{250};
// The device is asked for its signal, and the statistics labels are
// renewed, when more than this has passed since the last time.
inline constexpr std::chrono::milliseconds kSignalRefreshInterval{1000};

// The device's name and signal level (0..100); empty and 0 without a device.
struct TSignalReading {
  std::string deviceName;
  int32_t level = 0;
  std::optional<hardware::TReceptionCounts> reception = std::nullopt;  // a network device's counts
  bool operator==(const TSignalReading&) const = default;
};

// What the signal window reads. Threads: UI thread only.
class ISignalSource {
 public:
  virtual ~ISignalSource() = default;
  // Asks the device; a tuner may take a moment, so this is called at most
  // once a refresh interval.
  virtual TSignalReading Signal() = 0;
  // The playing source's statistics; none when the player is not one of the
  // source's players, or there is no player. Cheap: called every tick.
  virtual std::optional<media::TSourceStats> Stats() = 0;
};

// The main window's device and player, as the controller holds them at the
// moment of each call.
class TControllerSignalSource final : public ISignalSource {
 public:
  TControllerSignalSource(const TMainController& controller, IDevicePort& devices)
      : controller_(controller), devices_(devices) {}
  TSignalReading Signal() override;
  std::optional<media::TSourceStats> Stats() override;

 private:
  const TMainController& controller_;
  IDevicePort& devices_;
};

// One tick of the window: a new rate sample on every tick (zeros when the
// statistics cannot be read); the signal and the statistics texts when a
// refresh is due; the error texts on every tick without statistics.
class TSignalMonitor {
 public:
  TSignalMonitor(ISignalSource& source, const core::MonotonicClock& clock) : source_(source), clock_(clock) {}

  void Tick();
  const TRateHistory& History() const { return history_; }
  const TSignalReading& Reading() const { return reading_; }
  const TSignalReport& Report() const { return report_; }

 private:
  ISignalSource& source_;
  const core::MonotonicClock& clock_;
  std::optional<core::MonotonicClock::time_point> lastRefresh_;
  TRateHistory history_;
  TSignalReading reading_;
  TSignalReport report_;
};

}  // namespace vantoro::controller

#pragma once

#include <mutex>
#include <vector>

#include "controller/Ports.h"

namespace vantoro::controller {

// The PIDs a device player's handler goes on: video and audio (when valid),
// PID 0, the PMT PID (when valid), the PCR PID when valid and apart from
// video and audio, the teletext PID and the chosen subtitle stream's PID
// when valid. Each PID once.
std::vector<uint16_t> PlayerFilterPIDs(const TPlayerPIDs& pids);

// The device filters of one device player, shared between the UI thread and
// the player's threads (which report the PIDs). Once closed on the UI thread
// it touches the device no more, so the device may then be given back.
class TPlayerFilters {
 public:
  TPlayerFilters(IDevicePort& devices, TDeviceHandle device) : devices_(devices), device_(device) {}

  // Any thread: the handler's registrations become exactly these PIDs.
  void Register(const TPlayerPIDs& pids);
  // UI thread: removes every registration; Register does nothing afterwards.
  void Close();

 private:
  std::mutex mutex_;
  IDevicePort& devices_;
  const TDeviceHandle device_;
  bool open_ = true;
  std::vector<hardware::IPacketHandler*> handlers_;
};

}  // namespace vantoro::controller

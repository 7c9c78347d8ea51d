#pragma once

#include <cstdint>
#include <functional>
#include <string>

// A client of devices: live viewing, preview, the scanner, a timer recording.

namespace vantoro::hardware {

// Reasons of OnNotify.
inline constexpr uint8_t kNotifyTaken = 3;     // the device is being taken by the taker
inline constexpr uint8_t kNotifyGoingAway = 4;  // the device list is being cleared

class TDeviceOwner {
 public:
  TDeviceOwner(std::string name, uint8_t kind) : Name(std::move(name)), Kind(kind) {}

  std::string Name;       // in log lines
  int32_t DeviceIndex = -1;  // the only entry this owner may use; -1 any
  uint8_t Kind = 0;
  uint16_t SID = 0;  // the service received through a CAM; 0 when not encrypted
  std::string OpenError;  // why the last device this owner asked for did not open

  // The owner must give the device up (release it) when told; the answer is
  // not used.
  std::function<bool(uint8_t reason, TDeviceOwner* taker)> OnNotify;
  // Rank among owners of the same kind.
  std::function<int32_t()> OnGetPriority;

  bool Notify(uint8_t reason, TDeviceOwner* taker) { return OnNotify ? OnNotify(reason, taker) : true; }
  int32_t Priority() const { return OnGetPriority ? OnGetPriority() : 0; }
};

}  // namespace vantoro::hardware

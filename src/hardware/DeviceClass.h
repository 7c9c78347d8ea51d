#pragma once

#include <array>
#include <memory>
#include <vector>

#include "hardware/DVBHardware.h"
#include "hardware/DeviceEntry.h"

// A kind of device (tuner, network server, file) as the device list knows
// it: how its entries start, how it finds its devices, and how it makes a
// device object for an entry.

namespace vantoro::hardware {

class TDeviceClass {
 public:
  explicit TDeviceClass(uint8_t deviceType) : deviceType_(deviceType) {}
  virtual ~TDeviceClass() = default;

  uint8_t DeviceType() const { return deviceType_; }
  // Zeroed entry of this class: Groups 0xFF, Status 1, Priority 2, Present.
  virtual void InitEntry(TDeviceConfig& entry) const;
  // The device of an entry, closed; none when the class cannot make one here.
  virtual std::unique_ptr<TDVBHardware> CreateDevice(const TDeviceConfig&, TDVBHardware::TEnvironment) const {
    return nullptr;
  }
  // Completes an entry read from the device list file (its class keys are in).
  virtual void EntryRead(TDeviceConfig&) const {}
  // Appends the devices of this class present on the system.
  virtual void ScanDevices(std::vector<TDeviceConfig>&) const {}

 private:
  uint8_t deviceType_;
};

// A class whose devices cannot be opened in this build yet: its entries are
// kept and saved as they are, but never selected.
class TReservedDeviceClass final : public TDeviceClass {
 public:
  using TDeviceClass::TDeviceClass;
  void InitEntry(TDeviceConfig& entry) const override;
};

// The ten device classes by `DeviceType`; a slot without a class is a
// placeholder whose entries are skipped.
class TDeviceClassTable {
 public:
  const TDeviceClass* ClassOf(uint8_t deviceType) const {
    return deviceType < classes_.size() ? classes_[deviceType] : nullptr;
  }
  // The table does not own the classes.
  void Set(uint8_t deviceType, const TDeviceClass* deviceClass) {
    if (deviceType < classes_.size()) classes_[deviceType] = deviceClass;
  }

 private:
  std::array<const TDeviceClass*, kDeviceClassCount> classes_{};
};

}  // namespace vantoro::hardware

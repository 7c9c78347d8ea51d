#pragma once

#include "controller/Ports.h"
#include "hardware/DeviceList.h"

namespace vantoro::controller {

// The claims of this running copy in the instance table, by the device
// entry's instance identifier, for the device list (every device is free
// while no copy is registered).
hardware::TDeviceClaims InstanceTableClaims();

// The device port over the program's device list: a handle is the device
// the list gave out.
class DeviceListPort final : public IDevicePort {
 public:
  explicit DeviceListPort(hardware::TDVBDevice& devices) : devices_(devices) {}

  static hardware::TDVBHardware* HardwareOf(TDeviceHandle device) {
    return reinterpret_cast<hardware::TDVBHardware*>(static_cast<uintptr_t>(device));
  }
  static TDeviceHandle HandleOf(hardware::TDVBHardware* hardware) {
    return static_cast<TDeviceHandle>(reinterpret_cast<uintptr_t>(hardware));
  }

  TDeviceHandle Allocate(const channels::TTuningRecord& record, hardware::TDeviceOwner& owner) override;
  void Release(TDeviceHandle device, hardware::TDeviceOwner& owner) override;
  bool CanReceive(const channels::TTuningRecord& record, const hardware::TDeviceOwner& owner) const override;
  bool SetTuner(TDeviceHandle device, const channels::TTuningRecord& record) override;
  bool IsTunedTo(TDeviceHandle device, const channels::TTuningRecord& record) const override;
  void LeaveChannel(TDeviceHandle device, const channels::TTuningRecord& record) override;
  bool AddPIDFilter(TDeviceHandle device, uint16_t pid, uint8_t priority, hardware::IPacketHandler* handler) override;
  bool DelPIDFilter(TDeviceHandle device, uint16_t pid, hardware::IPacketHandler* handler) override;
  void BeginUpdate(TDeviceHandle device) override;
  void EndUpdate(TDeviceHandle device) override;
  int32_t SignalLevel(TDeviceHandle device) override;
  int32_t EntryIndexOf(TDeviceHandle device) const override;
  std::string DeviceName(TDeviceHandle device) const override;
  std::optional<hardware::TReceptionCounts> ReceptionCounts(TDeviceHandle device) const override;

 private:
  hardware::TDVBDevice& devices_;
};

}  // namespace vantoro::controller

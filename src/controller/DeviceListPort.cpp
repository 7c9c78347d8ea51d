/*
 * Adapts the program's device list to the controller's device port. Each call turns its handle
 * back into the hardware object it encodes, then forwards the request to that hardware or to the
 * list. A handle is simply the hardware pointer's integer value: Allocate's result goes out
 * through HandleOf, and every other method starts with HardwareOf. When a handle decodes to null,
 * the call does nothing and reports false, 0, -1, an empty name or no counts.
 */
#include "controller/DeviceListPort.h"

#include "app/SingleInstance.h"
#include "hardware/DVBHardware.h"

namespace vantoro::controller {

// The returned callback hands the entry's InstID and the claim operation straight to
// app::ClaimDevice and returns its answer, so claims are kept per device entry in the instance
// table.
hardware::TDeviceClaims InstanceTableClaims() {
  return [](const hardware::TDeviceConfig& entry, core::ClaimOp op) { return app::ClaimDevice(entry.InstID, op); };
}

TDeviceHandle DeviceListPort::Allocate(const channels::TTuningRecord& record, hardware::TDeviceOwner& owner) {
  // A failed allocation arrives as a null hardware pointer and so becomes the handle that decodes
  // back to null.
  return HandleOf(devices_.AllocateHardware(record, owner));
}

void DeviceListPort::Release(TDeviceHandle device, hardware::TDeviceOwner& owner) {
  hardware::TDVBHardware* hardware = HardwareOf(device);
  // Releasing a handle that decodes to null is a no-op, so Release is harmless on an unset handle.
  if (hardware) devices_.ReleaseHardware(hardware, owner);
}

bool DeviceListPort::CanReceive(const channels::TTuningRecord& record, const hardware::TDeviceOwner& owner) const {
  // Asks the list which device it would pick for this owner without claiming anything; a negative
  // index means no device could take the record.
  return devices_.SelectDevice(record, owner) >= 0;
}

bool DeviceListPort::SetTuner(TDeviceHandle device, const channels::TTuningRecord& record) {
  hardware::TDVBHardware* hardware = HardwareOf(device);
  return hardware && hardware->SetTuner(record, false);
}

bool DeviceListPort::IsTunedTo(TDeviceHandle device, const channels::TTuningRecord& record) const {
  const hardware::TDVBHardware* hardware = HardwareOf(device);
  return hardware && hardware->IsTunedTo(record);
}

void DeviceListPort::LeaveChannel(TDeviceHandle device, const channels::TTuningRecord& record) {
  if (hardware::TDVBHardware* hardware = HardwareOf(device)) hardware->LeaveChannel(record);
}

bool DeviceListPort::AddPIDFilter(TDeviceHandle device, uint16_t pid, uint8_t priority,
                                  hardware::IPacketHandler* handler) {
  hardware::TDVBHardware* hardware = HardwareOf(device);
  // The trailing 0 is passed to the hardware's filter call as is, and DelPIDFilter below passes
  // the same value.
  return hardware && hardware->AddPIDFilter(pid, priority, handler, 0);
}

bool DeviceListPort::DelPIDFilter(TDeviceHandle device, uint16_t pid, hardware::IPacketHandler* handler) {
  hardware::TDVBHardware* hardware = HardwareOf(device);
  return hardware && hardware->DelPIDFilter(pid, handler, 0);
}

void DeviceListPort::BeginUpdate(TDeviceHandle device) {
  if (hardware::TDVBHardware* hardware = HardwareOf(device)) hardware->BeginUpdate();
}

void DeviceListPort::EndUpdate(TDeviceHandle device) {
  if (hardware::TDVBHardware* hardware = HardwareOf(device)) hardware->EndUpdate();
}

int32_t DeviceListPort::SignalLevel(TDeviceHandle device) {
  hardware::TDVBHardware* hardware = HardwareOf(device);
  // A missing device reads as signal level 0.
  return hardware ? hardware->GetSignalLevel() : 0;
}

int32_t DeviceListPort::EntryIndexOf(TDeviceHandle device) const {
  const hardware::TDVBHardware* hardware = HardwareOf(device);
  // -1 means no entry; TMainController compares this index against the entry named in a
  // device-release notice.
  return hardware ? devices_.IndexOfHardware(hardware) : -1;
}

std::string DeviceListPort::DeviceName(TDeviceHandle device) const {
  const hardware::TDVBHardware* hardware = HardwareOf(device);
  return hardware ? hardware->Name() : std::string();
}

std::optional<hardware::TReceptionCounts> DeviceListPort::ReceptionCounts(TDeviceHandle device) const {
  const hardware::TDVBHardware* hardware = HardwareOf(device);
  return hardware ? hardware->ReceptionCounts() : std::nullopt;
}

}  // namespace vantoro::controller

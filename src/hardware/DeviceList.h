#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/DeviceClaim.h"
#include "channels/TuningRecord.h"
#include "hardware/DeviceClass.h"
#include "hardware/DeviceEntry.h"
#include "hardware/DeviceOwner.h"

// The process-wide list of configured devices and the arbiter between the
// clients that want them. Runs on the main thread; owners are notified
// synchronously there.

namespace vantoro::hardware {

// Claims of devices across running copies of the program (the instance
// table): Query answers whether another copy holds the device.
using TDeviceClaims = std::function<bool(const TDeviceConfig& entry, core::ClaimOp op)>;

class TDVBDevice {
 public:
  // Without claims every device counts as free.
  TDVBDevice(const TDeviceClassTable& classes, TDVBHardware::TEnvironment environment, TDeviceClaims claims = {});
  ~TDVBDevice();  // releases every device
  TDVBDevice(const TDVBDevice&) = delete;
  TDVBDevice& operator=(const TDVBDevice&) = delete;

  const TDeviceClassTable& Classes() const { return classes_; }
  const TDVBHardware::TEnvironment& Environment() const { return environment_; }

  // --- Entries ---
  size_t Count() const { return entries_.size(); }
  TDeviceEntry& EntryAt(size_t index) { return *entries_[index]; }
  const TDeviceEntry& EntryAt(size_t index) const { return *entries_[index]; }
  int IndexOfHardware(const TDVBHardware* hardware) const;
  int IndexOfKey(std::string_view key) const;
  // A new entry of the class with its defaults, inserted at the index (or
  // appended when the index is out of range); nullptr for a placeholder class.
  TDeviceEntry* NewEntry(uint8_t deviceType, int insertAt = -1);
  void Insert(TDeviceConfig config, int insertAt = -1);
  // Releases the entry's device first.
  void Remove(size_t index);
  // Releases every device, then empties the list.
  void Clear();

  // --- Arbitration ---
  // Chooses, preempts, opens and attaches; nullptr when no device can take
  // the tuning.
  TDVBHardware* AllocateHardware(const channels::TTuningRecord& tuning, TDeviceOwner& owner);
  // Detaches the owner and frees the device when no owner is left; the
  // reference becomes null in every case.
  void ReleaseHardware(TDVBHardware*& hardware, TDeviceOwner& owner);
  // The best entry for the tuning, or -1.
  int SelectDevice(const channels::TTuningRecord& tuning, const TDeviceOwner& owner) const;
  int64_t PreemptionCost(size_t index, const channels::TTuningRecord& tuning, const TDeviceOwner& owner) const;
  void PreemptOwners(size_t index, const channels::TTuningRecord& tuning, TDeviceOwner& owner);
  // Tells every owner that its device goes away and frees what is still open.
  void ReleaseAll();

 private:
  bool Claim(const TDeviceConfig& entry, core::ClaimOp op) const;

  const TDeviceClassTable& classes_;
  TDVBHardware::TEnvironment environment_;
  TDeviceClaims claims_;
  std::vector<std::unique_ptr<TDeviceEntry>> entries_;
};

}  // namespace vantoro::hardware

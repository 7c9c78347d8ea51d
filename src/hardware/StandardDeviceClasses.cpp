/*
 * Creates this build's device classes and owns them in classes_, while table_ holds raw pointers
 * by device type; Install fills or replaces a slot later.
 */
#include "hardware/StandardDeviceClasses.h"

#include "hardware/FileDevice.h"
#include "hardware/LinuxDVBDevice.h"

namespace vantoro::hardware {

TStandardDeviceClasses::TStandardDeviceClasses(const std::filesystem::path& configFolder, IDVBKernel& kernel) {
  classes_.push_back(std::make_unique<TLinuxDVBDeviceClass>(kernel));
  table_.Set(kDeviceTypeBDA, classes_.back().get());
  for (uint8_t type : {kDeviceTypeSkyStar2, kDeviceTypePVR, kDeviceTypeRTSP, kDeviceTypeIPTV,
                       kDeviceTypeUnicast, kDeviceTypeMulticast}) {
    classes_.push_back(std::make_unique<TReservedDeviceClass>(type));
    table_.Set(type, classes_.back().get());
  }
  classes_.push_back(std::make_unique<TFileDeviceClass>(configFolder));
  table_.Set(kDeviceTypeFile, classes_.back().get());
}

void TStandardDeviceClasses::Install(std::unique_ptr<TDeviceClass> deviceClass) {
  // Read before the move empties deviceClass; a replaced class stays owned in classes_.
  table_.Set(deviceClass->DeviceType(), deviceClass.get());
  classes_.push_back(std::move(deviceClass));
}

}  // namespace vantoro::hardware

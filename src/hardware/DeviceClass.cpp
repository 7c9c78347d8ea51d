/*
 * Fills an entry with its class defaults; the reserved class reuses them but marks the entry as
 * not present.
 */
#include "hardware/DeviceClass.h"

namespace vantoro::hardware {

void TDeviceClass::InitEntry(TDeviceConfig& entry) const {
  // Reset first, so no field of the previous entry survives.
  entry = TDeviceConfig();
  entry.DeviceClass = this;
  entry.DeviceType = deviceType_;
  entry.Groups = 0xFF;
  entry.Status = kStatusNormal;
  entry.Priority = 2;
  entry.Present = true;
}

void TReservedDeviceClass::InitEntry(TDeviceConfig& entry) const {
  TDeviceClass::InitEntry(entry);
  entry.Present = false;
}

}  // namespace vantoro::hardware

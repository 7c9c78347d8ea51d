#pragma once

#include <filesystem>

#include "hardware/DeviceList.h"
#include "hardware/StandardDeviceClasses.h"

// Puts the network tuners (SAT>IP over RTSP, multicast IPTV) into their
// slots of the program's device classes. With a device list and its file, a
// SAT>IP server found again at a new address is written to its entry and the
// file saved.

namespace vantoro::network {

void InstallNetworkDeviceClasses(hardware::TStandardDeviceClasses& classes, hardware::TDVBDevice* list = nullptr,
                                 std::filesystem::path listFile = {});

}  // namespace vantoro::network

#pragma once

#include "hardware/StandardDeviceClasses.h"

// Puts the network tuners (SAT>IP over RTSP, multicast IPTV) into their
// slots of the program's device classes.

namespace vantoro::network {

void InstallNetworkDeviceClasses(hardware::TStandardDeviceClasses& classes);

}  // namespace vantoro::network

#include "network/NetworkDeviceClasses.h"

#include "network/RTSPNetworkStream.h"

namespace vantoro::network {

void InstallNetworkDeviceClasses(hardware::TStandardDeviceClasses& classes) {
  classes.Install(std::make_unique<TRTSPDeviceClass>());
}

}  // namespace vantoro::network

#include "network/NetworkDeviceClasses.h"

#include "network/Discovery.h"
#include "network/RTSPNetworkStream.h"

namespace vantoro::network {

void InstallNetworkDeviceClasses(hardware::TStandardDeviceClasses& classes) {
  classes.Install(std::make_unique<TRTSPDeviceClass>(
      [](const std::string& udn, std::string& address, uint16_t& port) { return FindServer(port, udn, address); }));
}

}  // namespace vantoro::network

/*
 * Registers the SAT>IP and IPTV device classes. The SAT>IP class gets a lookup that runs
 * FindServer with a server's UDN and, when a device list and file are given, a callback that
 * records a server's new address.
 */
#include "network/NetworkDeviceClasses.h"

#include "core/Log.h"
#include "hardware/DeviceListFile.h"
#include "network/Discovery.h"
#include "network/IPTVStream.h"
#include "network/RTSPNetworkStream.h"

namespace vantoro::network {

void InstallNetworkDeviceClasses(hardware::TStandardDeviceClasses& classes, hardware::TDVBDevice* list,
                                 std::filesystem::path listFile) {
  TServerMoved moved;
  if (list && !listFile.empty()) {
    // Every RTSP entry with the server's key gets the new address and port, then the whole list is
    // saved. Without a list or file, the callback stays empty.
    moved = [list, listFile](const std::string& key, const std::string& address, uint16_t port) {
      for (size_t i = 0; i < list->Count(); ++i) {
        hardware::TDeviceEntry& e = list->EntryAt(i);
        if (e.DeviceType != hardware::kDeviceTypeRTSP || e.Key != key) continue;
        e.ClassKeys["DVBServerIP"] = address;
        e.ClassKeys["ServerPort"] = std::to_string(port);
      }
      if (!hardware::SaveDeviceList(*list, listFile))
        core::AppLog().LogText(0, "TDVBDevice", "Save", "cannot write " + listFile.string());
    };
  }
  classes.Install(std::make_unique<TRTSPDeviceClass>(
      [](const std::string& udn, std::string& address, uint16_t& port) { return FindServer(port, udn, address); },
      std::move(moved)));
  classes.Install(std::make_unique<TIPTVDeviceClass>());
}

}  // namespace vantoro::network

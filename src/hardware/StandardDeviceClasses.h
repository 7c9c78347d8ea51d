#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "hardware/DVBKernel.h"
#include "hardware/DeviceClass.h"

// The device classes of this build in their slots: the Linux DVB tuners
// (in the tuner slot), the file device, and reserved classes for the tuners and network sources still to come, whose
// entries are kept in the device list but not used.

namespace vantoro::hardware {

class TStandardDeviceClasses {
 public:
  explicit TStandardDeviceClasses(const std::filesystem::path& configFolder,
                                  IDVBKernel& kernel = SystemDVBKernel());
  const TDeviceClassTable& Table() const { return table_; }
  // Puts a class into its slot in place of what was there (the network
  // sources, which live above this layer).
  void Install(std::unique_ptr<TDeviceClass> deviceClass);

 private:
  std::vector<std::unique_ptr<TDeviceClass>> classes_;
  TDeviceClassTable table_;
};

}  // namespace vantoro::hardware

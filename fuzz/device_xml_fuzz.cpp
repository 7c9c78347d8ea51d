#include <string_view>

#include "fuzz/FuzzTarget.h"
#include "network/DeviceDescription.h"

// Reads a fuzzer-made device description: a port is always usable.

VANTORO_FUZZ_TARGET(device_xml)(const uint8_t* data, size_t size) {
  const auto s = vantoro::network::ParseDeviceDescription(std::string_view(reinterpret_cast<const char*>(data), size));
  if (s && s->RTSPPort == 0) __builtin_trap();
  return 0;
}

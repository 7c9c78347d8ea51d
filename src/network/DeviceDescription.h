#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "network/SSDP.h"

// The UPnP device description of a SAT>IP server: fetched over HTTP from the
// location its announcement names, read as XML.

namespace vantoro::network {

inline constexpr size_t kMaxDescriptionSize = 64 * 1024;
inline constexpr long kDescriptionTimeoutMs = 5000;

// The fields of the first `device` element under the root; none when the
// text is not XML or has no such element.
std::optional<TUPnPServer> ParseDeviceDescription(std::string_view xml);

// Fetches and reads the description. Only plain HTTP is used, from the
// announcing host itself (the location's host is replaced by the sender's
// address), without redirects, within 5000 ms and 64 KiB.
std::optional<TUPnPServer> FetchDeviceDescription(const std::string& location, const std::string& sender);

}  // namespace vantoro::network

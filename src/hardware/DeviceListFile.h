#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/IniDocument.h"
#include "hardware/DeviceList.h"

// The device list file "hardware.ini": one section per device, named after
// the device's `Key`, and the scan that refreshes the tuner entries of the
// list from what the system has.

namespace vantoro::hardware {

inline constexpr const char* kDeviceListFileName = "hardware.ini";

// Clears the list and fills it from the file (label "InitDevice"). When no
// usable entry is found, the devices of the system are scanned and the result
// is saved to the file. True when the file was read.
bool LoadDeviceList(TDVBDevice& list, const std::filesystem::path& file);
// Rewrites the file from the list, atomically: on a write error the old file
// stays and the result is false.
bool SaveDeviceList(const TDVBDevice& list, const std::filesystem::path& file);
// Merges what the device classes find on the system into the list: scanned
// tuners keep their settings and take the fresh identity, vanished tuners
// are removed, new ones go to the front; configured (network, file) entries
// stay as they are.
void ScanDevices(TDVBDevice& list);

// The file's text without the file: the list is cleared and filled with the
// usable sections of the document.
void ReadDeviceList(TDVBDevice& list, const core::IniDocument& doc);
// Replaces every section of the document by the entries of the list; returns
// how many entries were written (an entry whose key cannot be given a section
// name that loads back as that key is left out and logged).
size_t WriteDeviceList(const TDVBDevice& list, core::IniDocument& doc);

// The section name an entry's `Key` is stored under when it is the
// occurrence-th entry (1 for the first) to use that name: the key itself,
// then "2" + key, "3" + key, …
std::string DeviceSectionName(std::string_view key, size_t occurrence);
// The `Key` of a section: a tuner (`DeviceType` 1) section whose name does
// not begin with "@" carries a prefix, which is dropped: a decimal number
// before an "@", otherwise one character.
std::string DeviceKeyOfSection(uint8_t deviceType, std::string_view sectionName);
// The `DeviceType` of a `ClassID` (with or without braces, any case); none
// for an unreadable or unknown GUID.
std::optional<uint8_t> DeviceTypeOfClassID(std::string_view classID);

}  // namespace vantoro::hardware

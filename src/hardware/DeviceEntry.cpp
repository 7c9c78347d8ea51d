/*
 * Maps option ordinals to their key names in the device list file, and defines the special members
 * of TDeviceEntry.
 */
#include "hardware/DeviceEntry.h"

#include <array>

#include "hardware/DVBHardware.h"

namespace vantoro::hardware {

namespace {

// The order must follow THardwareOption: index i names the option whose bit is i.
constexpr std::array<std::string_view, kHardwareOptionCount> kOptionNames = {
    "HasCI",       "LowBandWidth",   "HasDialog",          "SharedLNB",     "UseHardwareFilter", "StopStream",
    "IsFilesource", "DisableEPG",    "DVBS2",              "CISendEncryptedOnly", "MultiPID",   "NoStandard",
    "useMSNP",     "DoReset",        "NoDiseqc",           "ActiveAntenna", "UseUnicablePIN",    "LNBOff",
    "IgnoreESCA",  "ResetCI",        "Diseqc10",           "NoPlugins",     "ForceAutoModulation", "AutoLNBOff",
    "SRx1000",     "ISDBTuner",
};

}  // namespace

std::string_view OptionName(THardwareOption o) {
  const auto i = static_cast<size_t>(o);
  // An ordinal beyond the table gives an empty view.
  return i < kOptionNames.size() ? kOptionNames[i] : std::string_view();
}

// Defined here, where TDVBHardware is complete, because the Hardware unique_ptr needs that to be
// destroyed.
TDeviceEntry::TDeviceEntry() = default;
TDeviceEntry::TDeviceEntry(TDeviceConfig config) : TDeviceConfig(std::move(config)) {}
TDeviceEntry::~TDeviceEntry() = default;
TDeviceEntry::TDeviceEntry(TDeviceEntry&&) noexcept = default;
TDeviceEntry& TDeviceEntry::operator=(TDeviceEntry&&) noexcept = default;

}  // namespace vantoro::hardware

#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

// One configured device: its identity, its class and the options that change
// how it behaves.

namespace vantoro::hardware {

class TDVBHardware;
class TDeviceClass;

// Option flags; the ordinal is the bit number in `Options`, the name the key
// in the device list file.
enum class THardwareOption : uint8_t {
  HasCI = 0,
  LowBandWidth,
  HasDialog,
  SharedLNB,
  UseHardwareFilter,
  StopStream,
  IsFilesource,
  DisableEPG,
  DVBS2,
  CISendEncryptedOnly,
  MultiPID,
  NoStandard,
  useMSNP,
  DoReset,
  NoDiseqc,
  ActiveAntenna,
  UseUnicablePIN,
  LNBOff,
  IgnoreESCA,
  ResetCI,
  Diseqc10,
  NoPlugins,
  ForceAutoModulation,
  AutoLNBOff,
  SRx1000,
  ISDBTuner,
};
inline constexpr size_t kHardwareOptionCount = 26;

inline constexpr uint32_t OptionBit(THardwareOption o) { return uint32_t{1} << static_cast<unsigned>(o); }
// The key name of the option ("HasCI", …).
std::string_view OptionName(THardwareOption o);

// Device classes, by `DeviceType`.
inline constexpr size_t kDeviceClassCount = 10;
inline constexpr uint8_t kDeviceTypeSkyStar2 = 0;
inline constexpr uint8_t kDeviceTypeBDA = 1;
inline constexpr uint8_t kDeviceTypePVR = 3;
inline constexpr uint8_t kDeviceTypeRTSP = 4;
inline constexpr uint8_t kDeviceTypeIPTV = 5;
inline constexpr uint8_t kDeviceTypeUnicast = 6;
inline constexpr uint8_t kDeviceTypeMulticast = 7;
inline constexpr uint8_t kDeviceTypeFile = 8;
// Types found by scanning the system; the others are configured by the user.
inline constexpr bool IsScannedDeviceType(uint8_t type) { return type <= kDeviceTypePVR; }

// `Status`.
inline constexpr uint8_t kStatusDoNotUse = 0;
inline constexpr uint8_t kStatusNormal = 1;
inline constexpr uint8_t kStatusPreferred = 2;

// Everything of an entry but its open device: what the device list file
// holds and a device is made from.
struct TDeviceConfig {
  uint8_t DeviceType = 0;
  bool Present = false;
  uint8_t TunerType = 0;
  uint8_t Status = 0;
  const TDeviceClass* DeviceClass = nullptr;
  std::string Name;
  std::string InstID;
  std::string Key;
  int32_t DeviceNr = -1;
  uint32_t Options = 0;
  int32_t Priority = 2;
  int32_t Tag = 0;
  uint8_t Groups = 0xFF;
  int32_t Retune = 0;
  uint8_t SkipComponents = 0;
  uint8_t MaxCIChannels = 1;
  int32_t DiSEqCCount = 1;
  int32_t SlotFrequency = 0;
  uint8_t Slot = 0;
  uint8_t UnicablePIN = 0;
  std::string CIName;
  std::string CIID;
  int32_t CAMSleep = 0;
  int32_t MaxPIDs = 0;
  uint8_t Vendor = 0;
  // Keys of the device list file that belong to the device class, kept as
  // read so that saving writes them back.
  std::map<std::string, std::string> ClassKeys;

  bool HasOption(THardwareOption o) const { return (Options & OptionBit(o)) != 0; }
  void SetOption(THardwareOption o, bool on) { Options = on ? Options | OptionBit(o) : Options & ~OptionBit(o); }
};

// One configured device of the device list.
struct TDeviceEntry : TDeviceConfig {
  std::unique_ptr<TDVBHardware> Hardware;  // the open device, none while closed
  std::string OpenProblem;                 // why the last open failed, when the class said

  TDeviceEntry();
  explicit TDeviceEntry(TDeviceConfig config);
  ~TDeviceEntry();
  TDeviceEntry(TDeviceEntry&&) noexcept;
  TDeviceEntry& operator=(TDeviceEntry&&) noexcept;
};

}  // namespace vantoro::hardware

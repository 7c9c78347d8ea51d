#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ts/BaseSection.h"
#include "ts/DescriptorLoop.h"

namespace vantoro::ts {

inline constexpr uint8_t kTVCTTableId = 0xC8;
inline constexpr uint8_t kCVCTTableId = 0xC9;

// One virtual channel of a terrestrial or cable VCT (A/65, 6.3).
struct TATSCVirtualChannel {
  std::string short_name;  // the seven UTF-16 units as UTF-8, trailing NULs dropped
  uint16_t major_channel_number = 0;
  uint16_t minor_channel_number = 0;
  uint8_t modulation_mode = 0;
  uint32_t carrier_frequency = 0;
  uint16_t channel_TSID = 0;
  uint16_t program_number = 0;
  uint8_t ETM_location = 0;
  bool access_controlled = false;
  bool hidden = false;
  bool path_select = false;  // cable only
  bool out_of_band = false;  // cable only
  bool hide_guide = false;
  uint8_t service_type = 0;
  uint16_t source_id = 0;
  std::span<const uint8_t> descriptors;

  TDescriptorLoop Descriptors() const { return TDescriptorLoop(descriptors); }
  // descriptors_length + 32.
  size_t TotalSize() const { return descriptors.size() + 32; }
};

using TATSCTerrestrialChannel = TATSCVirtualChannel;
using TATSCCableChannel = TATSCVirtualChannel;

// The layout both VCTs share; transport_stream_id is table_id_extension.
class TVirtualChannelSection : public TBaseSection {
 public:
  uint16_t transport_stream_id() const { return table_id_extension(); }
  uint8_t protocol_version() const { return protocol_version_; }
  // The channels read; reading stops at one that runs past the section.
  const std::vector<TATSCVirtualChannel>& Channels() const { return channels_; }
  std::span<const uint8_t> additional_descriptors() const { return additionalDescriptors_; }
  bool Complete() const { return complete_; }

 protected:
  TVirtualChannelSection(uint16_t pid, std::span<const uint8_t> bytes, uint8_t tableId);

 private:
  uint8_t protocol_version_ = 0;
  std::vector<TATSCVirtualChannel> channels_;
  std::span<const uint8_t> additionalDescriptors_;
  bool complete_ = true;
};

// 0xC8.
class TTerrestrialVirtualChannelSection : public TVirtualChannelSection {
 public:
  TTerrestrialVirtualChannelSection(uint16_t pid, std::span<const uint8_t> bytes)
      : TVirtualChannelSection(pid, bytes, kTVCTTableId) {}
};

// 0xC9.
class TCableVirtualChannelSection : public TVirtualChannelSection {
 public:
  TCableVirtualChannelSection(uint16_t pid, std::span<const uint8_t> bytes)
      : TVirtualChannelSection(pid, bytes, kCVCTTableId) {}
};

}  // namespace vantoro::ts

#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ts/BaseSection.h"
#include "ts/DescriptorLoop.h"

namespace vantoro::ts {

// The ATSC PSIP base PID, where the MGT, VCT, STT and RRT are sent.
inline constexpr uint16_t kPSIPBasePID = 0x1FFB;
inline constexpr uint8_t kMGTTableId = 0xC7;

// table_type values of the MGT (A/65, Table 6.3).
inline constexpr uint16_t kTableTypeTVCTCurrent = 0x0000;
inline constexpr uint16_t kTableTypeCVCTCurrent = 0x0002;
inline constexpr uint16_t kTableTypeChannelETT = 0x0004;
inline constexpr uint16_t kTableTypeEITFirst = 0x0100;  // EIT-0
inline constexpr uint16_t kTableTypeEITLast = 0x017F;   // EIT-127
inline constexpr uint16_t kTableTypeEventETTFirst = 0x0200;
inline constexpr uint16_t kTableTypeEventETTLast = 0x027F;

// One table the MGT announces.
struct TATSCTable {
  uint16_t table_type = 0;
  uint16_t table_type_PID = 0;
  uint8_t table_type_version_number = 0;
  uint32_t number_bytes = 0;
  std::span<const uint8_t> descriptors;

  bool IsEIT() const { return table_type >= kTableTypeEITFirst && table_type <= kTableTypeEITLast; }
  bool IsEventETT() const { return table_type >= kTableTypeEventETTFirst && table_type <= kTableTypeEventETTLast; }
  TDescriptorLoop Descriptors() const { return TDescriptorLoop(descriptors); }
  // table_type_descriptors_length + 11.
  size_t TotalSize() const { return descriptors.size() + 11; }
};

// The master guide table (A/65, 6.2) on the PSIP base PID: which tables are
// sent, on which PID and in which version.
class TMasterGuideSection : public TBaseSection {
 public:
  TMasterGuideSection(uint16_t pid, std::span<const uint8_t> bytes);

  uint8_t protocol_version() const { return protocol_version_; }
  // The entries read; reading stops at one that runs past the section.
  const std::vector<TATSCTable>& Tables() const { return tables_; }
  std::span<const uint8_t> descriptors() const { return descriptors_; }
  TDescriptorLoop Descriptors() const { return TDescriptorLoop(descriptors_); }
  // False when tables_defined or a length field claimed more than the
  // section holds.
  bool Complete() const { return complete_; }

 private:
  uint8_t protocol_version_ = 0;
  std::vector<TATSCTable> tables_;
  std::span<const uint8_t> descriptors_;
  bool complete_ = true;
};

}  // namespace vantoro::ts

#pragma once

#include "ts/SISection.h"

namespace vantoro::ts {

inline constexpr uint16_t kPATPID = 0x0000;
inline constexpr uint8_t kPATTableId = 0x00;

struct TPATProgram {
  uint16_t program_number = 0;  // 0 names the network PID
  uint16_t PID = 0;             // program_map_PID (or network_PID)
};

// The program association section (PID 0, table_id 0x00).
class TPATSection : public TSISection {
 public:
  explicit TPATSection(size_t capacity = kSectionCapacity);

  // The PMT PID of a service in the current section: 0 for service ID 0 or
  // when it is not listed.
  uint16_t PMTPIDOf(uint16_t serviceId) const { return PMTPIDOf(Section(), serviceId); }
  static uint16_t PMTPIDOf(std::span<const uint8_t> section, uint16_t serviceId);

  uint16_t TransportStreamID() const { return TableIdExtension(); }
  // The 4-byte entries between the header and the CRC.
  size_t ProgramCount() const { return ProgramCount(Section()); }
  TPATProgram Program(size_t index) const { return Program(Section(), index); }
  static size_t ProgramCount(std::span<const uint8_t> section);
  static TPATProgram Program(std::span<const uint8_t> section, size_t index);
};

}  // namespace vantoro::ts

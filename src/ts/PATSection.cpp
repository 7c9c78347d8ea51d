/*
 * Reads program entries straight from the bytes of a PAT section held by TSISection: 4-byte
 * entries from offset 8 up to the CRC, found by index or by a scan in section order.
 */
#include "ts/PATSection.h"

namespace vantoro::ts {

namespace {
constexpr size_t kFirstEntry = 8;
constexpr size_t kEntrySize = 4;
}  // namespace

TPATSection::TPATSection(size_t capacity) : TSISection(capacity, kPATPID, kPATTableId, kPATTableId) {}

size_t TPATSection::ProgramCount(std::span<const uint8_t> section) {
  // Header and CRC take 12 bytes; a PAT without a whole entry lists nothing.
  if (section.size() < kMinSectionLength + kEntrySize) return 0;
  // Example: a 20-byte section holds (20 - 12) / 4 = 2 entries.
  return (section.size() - kMinSectionLength) / kEntrySize;
}

TPATProgram TPATSection::Program(std::span<const uint8_t> section, size_t index) {
  if (index >= ProgramCount(section)) return {};
  const uint8_t* e = section.data() + kFirstEntry + index * kEntrySize;
  // The top three bits of the PID field are reserved and masked off.
  return {ReadU16BE(e), static_cast<uint16_t>(ReadU16BE(e + 2) & 0x1FFF)};
}

uint16_t TPATSection::PMTPIDOf(std::span<const uint8_t> section, uint16_t serviceId) {
  if (serviceId == 0) return 0;
  const size_t count = ProgramCount(section);
  for (size_t i = 0; i < count; ++i) {
    const TPATProgram p = Program(section, i);
    if (p.program_number == serviceId) return p.PID;
  }
  return 0;
}

}  // namespace vantoro::ts

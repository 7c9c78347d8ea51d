#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantoro::ts {

// The MPEG-2 CRC-32 of PSI/SI sections (ISO/IEC 13818-1 Annex A): polynomial
// 0x04C11DB7, initial value 0xFFFFFFFF, bits not reflected, no final
// inversion. The value is returned as it stands in the stream, most
// significant byte first. Sixteen bytes are folded per step
// (slicing-by-16), so a full 1024-byte section costs a few hundred
// nanoseconds and a typical PAT or PMT well under a hundred.
uint32_t CRC32(const uint8_t* bytes, size_t count);
inline uint32_t CRC32(std::span<const uint8_t> bytes) { return CRC32(bytes.data(), bytes.size()); }

// The same CRC a byte at a time through the 256-entry table; the reference
// the sliced version is tested and benchmarked against.
uint32_t CRC32Bytewise(const uint8_t* bytes, size_t count);

// True when the last four bytes of the section equal the CRC-32 of the bytes
// before them. A section of 4 bytes or fewer never passes (the CRC of nothing
// is 0xFFFFFFFF, so four 0xFF bytes would otherwise look valid).
bool SectionCRCOk(const uint8_t* section, size_t total);
inline bool SectionCRCOk(std::span<const uint8_t> section) {
  return SectionCRCOk(section.data(), section.size());
}

}  // namespace vantoro::ts

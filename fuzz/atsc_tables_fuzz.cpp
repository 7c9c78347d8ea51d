#include <vector>

#include "fuzz/FuzzTarget.h"
#include "fuzz/SIWalk.h"
#include "ts/Crc32.h"
#include "ts/SIParser.h"

// The ATSC PSIP tables: MGT, TVCT, CVCT, EIT, ETT and STT.
//
// Input: a byte that picks the table (and whether to make its table_id,
// section_length and CRC_32 right, so the parser gets past the checks),
// then the section.

namespace {

using namespace vantoro;
using namespace vantoro::ts;

constexpr uint8_t kTables[] = {kMGTTableId, kTVCTTableId, kCVCTTableId, kATSCEITTableId, kETTTableId, kSTTTableId};

}  // namespace

VANTORO_FUZZ_TARGET(atsc_tables)(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  std::vector<uint8_t> section(data + 1, data + size);
  const bool fixChecks = (pick & 0x80) != 0;
  if (fixChecks && section.size() >= 12 && section.size() <= kPrivateSectionCapacity) {
    section[0] = kTables[(pick & 0x7F) % std::size(kTables)];
    const size_t length = section.size() - 3;
    section[1] = static_cast<uint8_t>(0x80 | (section[1] & 0x70) | length >> 8);
    section[2] = static_cast<uint8_t>(length);
    const uint32_t crc = CRC32(section.data(), section.size() - 4);
    for (int i = 0; i < 4; ++i) section[section.size() - 4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  }
  const auto parsed = CreateSISection(0x1D00, section);
  if (!parsed) return 0;
  if (parsed->Bytes().size() > section.size()) __builtin_trap();
  fuzz::TouchSection(*parsed);
  return 0;
}

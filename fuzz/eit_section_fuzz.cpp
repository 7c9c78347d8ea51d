#include <algorithm>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "fuzz/SIWalk.h"
#include "ts/Crc32.h"
#include "ts/EventInformationSection.h"
#include "ts/SIParser.h"

// DVB EIT sections, alone and through the SI collector.
//
// Input: a mode byte, then
// - mode bit 0 clear: one EIT section. With bit 1 set, its section_length
//   and CRC_32 are made right first, so the parser gets past the checks;
// - mode bit 0 set: transport packets (188-byte pieces, the sync byte set)
//   for a collector with every EIT table registered on PIDs 0x12 and 0x13.
//   Its handler reads every event and, steered by the section's last byte,
//   removes its table, resets, clears or registers another PID, as an owner
//   may from a handler.

namespace {

using namespace vantoro;
using namespace vantoro::ts;

void RegisterEIT(TSIParser& parser, uint16_t pid) {
  for (int t = kEITPresentFollowingActual; t <= kEITScheduleOtherLast; ++t)
    parser.AddTable(pid, static_cast<uint8_t>(t));
}

void ParseOne(const uint8_t* data, size_t size, bool fixChecks) {
  std::vector<uint8_t> section(data, data + size);
  if (fixChecks && section.size() >= 12 && section.size() <= kPrivateSectionCapacity) {
    section[0] = std::clamp<uint8_t>(section[0], kEITPresentFollowingActual, kEITScheduleOtherLast);
    const size_t length = section.size() - 3;
    section[1] = static_cast<uint8_t>(0x80 | (section[1] & 0x70) | length >> 8);
    section[2] = static_cast<uint8_t>(length);
    const uint32_t crc = CRC32(section.data(), section.size() - 4);
    for (int i = 0; i < 4; ++i) section[section.size() - 4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  }
  const TEventInformationSection eit(kEITPID, section);
  if (fixChecks && section.size() >= 18 && section.size() <= kPrivateSectionCapacity && !eit.Valid())
    __builtin_trap();  // section_length and CRC were right
  fuzz::TouchSection(eit);
  if (!eit.Valid() && !eit.Events().empty()) __builtin_trap();
}

void Collect(const uint8_t* data, size_t size) {
  TSIParser* self = nullptr;
  TSIParser parser([&](const TSITable& table) {
    const auto* eit = table.SectionAs<TEventInformationSection>();
    if (!eit || !eit->Valid() || eit->table_id() != table.table_id()) __builtin_trap();
    fuzz::TouchSection(*eit);
    switch (eit->Bytes().back() % 16) {
      case 0: self->RemoveTable(table.PID(), table.table_id()); break;
      case 1: self->Reset(); break;
      case 2: self->Clear(); break;
      case 3: RegisterEIT(*self, 0x13); break;
      default: break;
    }
    fuzz::TouchSection(*eit);  // still readable after it was freed
  });
  self = &parser;
  parser.SetPreFilter([](std::span<const uint8_t> s, uint16_t) { return s.size() % 7 != 3; });
  RegisterEIT(parser, kEITPID);
  RegisterEIT(parser, 0x13);
  uint8_t packet[kTSPacketSize];
  for (size_t at = 0; at < size; at += kTSPacketSize) {
    const size_t n = std::min(size - at, kTSPacketSize);
    std::copy(data + at, data + at + n, packet);
    std::fill(packet + n, packet + kTSPacketSize, 0xFF);
    packet[0] = kTSSyncByte;
    parser.PushPacket(packet);
  }
}

}  // namespace

VANTORO_FUZZ_TARGET(eit_section)(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  if (mode & 0x01)
    Collect(data + 1, size - 1);
  else
    ParseOne(data + 1, size - 1, (mode & 0x02) != 0);
  return 0;
}

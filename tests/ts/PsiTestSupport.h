#pragma once

// Builds sections and transport packets for the assembler tests, as a
// multiplexer would: sections back to back, a pointer_field in every packet
// in which a section starts, 0xFF stuffing to the end of a packet.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <span>
#include <vector>

namespace vantoro::ts::test {

using Bytes = std::vector<uint8_t>;
using Packet = std::vector<uint8_t>;

// Bit-at-a-time MPEG-2 CRC-32, written from the standard independently of
// the table-driven one under test.
inline uint32_t ReferenceCRC32(std::span<const uint8_t> bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = ((b >> bit) & 1) != ((crc >> 31) & 1);
      crc <<= 1;
      if (in) crc ^= 0x04C11DB7;
    }
  }
  return crc;
}

inline void AppendCRC(Bytes& s) {
  const uint32_t crc = ReferenceCRC32(s);
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<uint8_t>(crc >> shift));
}

struct SectionHeader {
  uint8_t table_id = 0x02;
  uint16_t table_id_extension = 1;
  uint8_t version = 0;
  bool current_next = true;
  uint8_t section_number = 0;
  uint8_t last_section_number = 0;
};

// A long-form section with the body given and a correct CRC_32.
inline Bytes MakeSection(const SectionHeader& header, const Bytes& body) {
  const size_t sectionLength = 5 + body.size() + 4;
  Bytes s = {header.table_id,
             static_cast<uint8_t>(0xB0 | ((sectionLength >> 8) & 0x0F)),
             static_cast<uint8_t>(sectionLength),
             static_cast<uint8_t>(header.table_id_extension >> 8),
             static_cast<uint8_t>(header.table_id_extension),
             static_cast<uint8_t>(0xC0 | (header.version & 0x1F) << 1 | (header.current_next ? 1 : 0)),
             header.section_number,
             header.last_section_number};
  s.insert(s.end(), body.begin(), body.end());
  AppendCRC(s);
  return s;
}

// A section of the given total length (≥ 12) with a recognisable body.
inline Bytes MakeSectionOfLength(const SectionHeader& header, size_t total, uint8_t fill = 0x5A) {
  Bytes body(total - 12);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(fill + i);
  return MakeSection(header, body);
}

inline Bytes MakePAT(uint16_t tsid, uint8_t version,
                     const std::vector<std::pair<uint16_t, uint16_t>>& programs) {
  Bytes body;
  for (auto [number, pid] : programs) {
    body.push_back(static_cast<uint8_t>(number >> 8));
    body.push_back(static_cast<uint8_t>(number));
    body.push_back(static_cast<uint8_t>(0xE0 | pid >> 8));
    body.push_back(static_cast<uint8_t>(pid));
  }
  return MakeSection({0x00, tsid, version}, body);
}

struct PacketHeader {
  uint16_t pid = 0x100;
  bool unit_start = false;
  uint8_t cc = 0;
  int adaptation_field_length = -1;  // -1: no adaptation field
  bool transport_error = false;
  uint8_t scrambling = 0;
  bool payload = true;
};

// One packet: header, adaptation field, the payload given, 0xFF to the end.
// The payload is cut where the packet ends.
inline Packet MakePacket(const PacketHeader& h, std::span<const uint8_t> payload) {
  Packet p(188, 0xFF);
  p[0] = 0x47;
  p[1] =
      static_cast<uint8_t>((h.transport_error ? 0x80 : 0) | (h.unit_start ? 0x40 : 0) | (h.pid >> 8 & 0x1F));
  p[2] = static_cast<uint8_t>(h.pid);
  const uint8_t afc = (h.adaptation_field_length >= 0 ? 0x20 : 0) | (h.payload ? 0x10 : 0);
  p[3] = static_cast<uint8_t>(h.scrambling << 6 | afc | (h.cc & 0x0F));
  size_t offset = 4;
  if (h.adaptation_field_length >= 0) {
    p[4] = static_cast<uint8_t>(h.adaptation_field_length);
    if (h.adaptation_field_length > 0) p[5] = 0x00;  // no flags
    offset = 5 + static_cast<size_t>(h.adaptation_field_length);
  }
  for (size_t i = 0; i < payload.size() && offset + i < 188; ++i) p[offset + i] = payload[i];
  return p;
}

// A unit-start packet: pointer_field, then the bytes given.
inline Packet MakeUnitStart(PacketHeader h, uint8_t pointerField, std::span<const uint8_t> bytes) {
  h.unit_start = true;
  Bytes payload(1 + bytes.size());
  payload[0] = pointerField;
  std::copy(bytes.begin(), bytes.end(), payload.begin() + 1);
  return MakePacket(h, payload);
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Packs sections into packets of one PID. Without a random source the
// sections go back to back with no adaptation fields. With one, packets get
// adaptation fields of random length, some sections are followed by stuffing
// to the end of their packet, and some packets are sent twice (as a
// multiplexer may), all of which the assembler must see through.
class Packetizer {
 public:
  explicit Packetizer(uint16_t pid, uint8_t cc = 0) : pid_(pid), cc_(cc) {}

  std::vector<Packet> Pack(const std::vector<Bytes>& sections, std::mt19937* rng = nullptr) {
    Bytes stream;
    std::set<size_t> starts, breaks;
    for (const auto& s : sections) {
      starts.insert(stream.size());
      if (rng && (*rng)() % 3 == 0) breaks.insert(stream.size());
      stream.insert(stream.end(), s.begin(), s.end());
    }
    std::vector<Packet> out;
    size_t pos = 0;
    while (pos < stream.size()) {
      PacketHeader h{pid_};
      h.cc = cc_;
      cc_ = (cc_ + 1) & 0x0F;
      if (rng && (*rng)() % 4 == 0) h.adaptation_field_length = static_cast<int>((*rng)() % 160);
      const size_t space = 184 - (h.adaptation_field_length >= 0 ? h.adaptation_field_length + 1 : 0);
      const auto nextStart = starts.lower_bound(pos);
      const auto nextBreak = breaks.upper_bound(pos);
      size_t end;
      if (nextStart != starts.end() && *nextStart < pos + space - 1 &&
          (nextBreak == breaks.end() || *nextBreak != *nextStart)) {
        h.unit_start = true;
        end = pos + space - 1;
      } else {
        end = pos + space;
        // A section may not start in a packet without unit start: stuff
        // the packet up to it.
        if (nextStart != starts.end() && *nextStart < end) end = *nextStart;
      }
      if (nextBreak != breaks.end() && *nextBreak < end) end = *nextBreak;
      end = std::min(end, stream.size());
      const std::span<const uint8_t> data(stream.data() + pos, end - pos);
      out.push_back(h.unit_start ? MakeUnitStart(h, static_cast<uint8_t>(*nextStart - pos), data)
                                 : MakePacket(h, data));
      pos = end;
      if (rng && (*rng)() % 5 == 0) out.push_back(out.back());
    }
    return out;
  }

  uint8_t NextCC() {
    uint8_t c = cc_;
    cc_ = (cc_ + 1) & 0x0F;
    return c;
  }

 private:
  uint16_t pid_;
  uint8_t cc_;
};

}  // namespace vantoro::ts::test

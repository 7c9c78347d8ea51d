#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A small teletext transmitter for the tests, written from the coding rules
// of ETS 300 706 and EN 300 472 rather than from the decoder: Hamming 8/4
// from its code table, Hamming 24/18 and odd parity computed, bytes put in
// DVB bit order, lines wrapped in data units, PES packets and TS packets.

namespace vantoro::test {

inline uint8_t Reverse(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1 << i)) r = static_cast<uint8_t>(r | (0x80 >> i));
  return r;
}

// Hamming 8/4 codewords (ETS 300 706 Table 3), transmission order.
inline uint8_t Ham84(int d) {
  static constexpr uint8_t kCode[16] = {0x15, 0x02, 0x49, 0x5E, 0x64, 0x73, 0x38, 0x2F,
                                        0xD0, 0xC7, 0x8C, 0x9B, 0xA1, 0xB6, 0xFD, 0xEA};
  return kCode[d & 15];
}

inline uint8_t Odd(uint8_t c) {
  c &= 0x7F;
  return __builtin_popcount(c) % 2 == 0 ? static_cast<uint8_t>(c | 0x80) : c;
}

// Three bytes, least significant first, transmission order.
inline std::array<uint8_t, 3> Ham2418(uint32_t data) {
  uint32_t v = 0;
  int bit = 0;
  for (int pos = 1; pos <= 23; ++pos) {
    if ((pos & (pos - 1)) == 0) continue;  // parity positions
    if (data >> bit++ & 1) v |= 1u << (pos - 1);
  }
  for (int k = 0; k < 5; ++k) {
    int p = 0;
    for (int pos = 1; pos <= 23; ++pos)
      if ((pos & (1 << k)) && (v >> (pos - 1) & 1)) p ^= 1;
    if (p == 0) v |= 1u << ((1 << k) - 1);  // make each check odd
  }
  if (__builtin_popcount(v) % 2 == 0) v |= 1u << 23;
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
}

// One 42-byte line in DVB bit order.
using Line = std::array<uint8_t, 42>;

inline Line Address(int magazine, int y) {
  Line l{};
  l[0] = Reverse(Ham84((magazine & 7) | (y & 1) << 3));
  l[1] = Reverse(Ham84(y >> 1));
  return l;
}

struct HeaderFields {
  int magazine = 1;
  int page = 0x00;      // tens × 16 + units
  int subCode = 0;      // S4 S3 S2 S1 as 0x3F7F-style bits
  int control = 0;      // C4..C14 in the decoder's bit order (0x01 = C4 … 0x400 = C14)
  int nationalOption = 0;  // 0–7, C12 the most significant
};

inline Line Header(const HeaderFields& h, const std::string& text = "") {
  Line l = Address(h.magazine, 0);
  const int c = h.control;
  const int c12_14 = (h.nationalOption >> 2 & 1) | (h.nationalOption >> 1 & 1) << 1 | (h.nationalOption & 1) << 2;
  const int fields[8] = {h.page & 15,
                         h.page >> 4 & 15,
                         h.subCode & 15,
                         (h.subCode >> 4 & 7) | (c & 0x01) << 3,
                         h.subCode >> 8 & 15,
                         (h.subCode >> 12 & 3) | (c >> 1 & 1) << 2 | (c >> 2 & 1) << 3,
                         c >> 3 & 15,
                         (c >> 7 & 1) | c12_14 << 1};
  for (int i = 0; i < 8; ++i) l[static_cast<size_t>(2 + i)] = Reverse(Ham84(fields[i]));
  for (int i = 0; i < 32; ++i)
    l[static_cast<size_t>(10 + i)] = Reverse(Odd(i < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[static_cast<size_t>(i)]) : ' '));
  return l;
}

inline Line Row(int magazine, int y, const std::string& text) {
  Line l = Address(magazine, y);
  for (int i = 0; i < 40; ++i)
    l[static_cast<size_t>(2 + i)] = Reverse(Odd(i < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[static_cast<size_t>(i)]) : ' '));
  return l;
}

// X/26/designation with up to 13 triplets (address, mode, data); the rest
// are termination markers.
struct Triplet {
  int address, mode, data;
};
inline Line Enhancement(int magazine, const std::vector<Triplet>& triplets, int designation = 0) {
  Line l = Address(magazine, 26);
  l[2] = Reverse(Ham84(designation));
  for (size_t i = 0; i < 13; ++i) {
    const Triplet t = i < triplets.size() ? triplets[i] : Triplet{63, 0x1F, 0};
    const auto b = Ham2418(static_cast<uint32_t>(t.address | t.mode << 6 | t.data << 11));
    for (size_t k = 0; k < 3; ++k) l[3 + i * 3 + k] = Reverse(b[k]);
  }
  return l;
}

// X/27/0 with six links (page, magazine); linkControl sets the flag that
// shows row 24.
inline Line Links(int magazine, const std::array<std::pair<int, int>, 6>& links, bool linkControl = true) {
  Line l = Address(magazine, 27);
  std::vector<int> n = {0};
  for (const auto& [page, linkMagazine] : links) {
    const int relative = (linkMagazine & 7) ^ (magazine & 7);
    n.insert(n.end(), {page & 15, page >> 4 & 15, 0xF, 7 | (relative & 1) << 3, 0xF, 3 | (relative >> 1 & 3) << 2});
  }
  n.push_back(linkControl ? 0x08 : 0);
  for (size_t i = 0; i < n.size(); ++i) l[2 + i] = Reverse(Ham84(n[i]));
  return l;
}

// X/28/0 or M/29/0 with a G0 and a second designation.
inline Line Designation(int magazine, int y, int g0, int second) {
  Line l = Address(magazine, y);
  l[2] = Reverse(Ham84(0));
  const auto t1 = Ham2418(static_cast<uint32_t>(g0 << 7 | (second & 15) << 14));
  const auto t2 = Ham2418(static_cast<uint32_t>(second >> 4 & 7));
  for (size_t k = 0; k < 3; ++k) {
    l[3 + k] = Reverse(t1[k]);
    l[6 + k] = Reverse(t2[k]);
  }
  return l;
}

// The payload of one PES packet (data_identifier 0x10, a data unit per line).
inline std::vector<uint8_t> PESPayload(const std::vector<Line>& lines, uint8_t unitId = 0x02) {
  std::vector<uint8_t> p = {0x10};
  for (const Line& l : lines) {
    p.insert(p.end(), {unitId, 0x2C, 0xE0, 0xE4});
    p.insert(p.end(), l.begin(), l.end());
  }
  return p;
}

// The PES packet (header of 45 bytes, with a PTS) cut into TS packets of a PID.
inline std::vector<std::array<uint8_t, 188>> TSPackets(uint16_t pid, const std::vector<uint8_t>& payload, int64_t pts,
                                                       uint8_t& cc) {
  std::vector<uint8_t> pes = {0, 0, 1, 0xBD, 0, 0, 0x80, 0x80, 0x24};
  pes.push_back(static_cast<uint8_t>(0x21 | (pts >> 29 & 0x0E)));
  pes.push_back(static_cast<uint8_t>(pts >> 22));
  pes.push_back(static_cast<uint8_t>(0x01 | (pts >> 14 & 0xFE)));
  pes.push_back(static_cast<uint8_t>(pts >> 7));
  pes.push_back(static_cast<uint8_t>(0x01 | (pts << 1 & 0xFE)));
  pes.resize(45, 0xFF);
  pes.insert(pes.end(), payload.begin(), payload.end());
  // Stuffing data units (46 bytes each, like every unit) fill the last packet.
  while (pes.size() % 184 != 0) {
    pes.insert(pes.end(), {0xFF, 0x2C});
    pes.resize(pes.size() + 44, 0xFF);
  }
  const size_t length = pes.size() - 6;
  pes[4] = static_cast<uint8_t>(length >> 8);
  pes[5] = static_cast<uint8_t>(length);
  std::vector<std::array<uint8_t, 188>> out;
  for (size_t at = 0; at < pes.size(); at += 184) {
    std::array<uint8_t, 188> p{};
    p.fill(0xFF);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((at == 0 ? 0x40 : 0) | (pid >> 8 & 0x1F));
    p[2] = static_cast<uint8_t>(pid);
    p[3] = static_cast<uint8_t>(0x10 | (cc++ & 0x0F));
    for (size_t i = 0; i < 184 && at + i < pes.size(); ++i) p[4 + i] = pes[at + i];
    out.push_back(p);
  }
  return out;
}

}  // namespace vantoro::test

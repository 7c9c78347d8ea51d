// The packet view, the continuity counter and the PES assembler that every
// reader of transport streams shares.

#include <gtest/gtest.h>

#include <vector>

#include "ts/BitRateMeter.h"
#include "ts/PESAssembler.h"
#include "ts/PSUnit.h"
#include "ts/TSPacket.h"

namespace {

using namespace vantoro::ts;
using Bytes = std::vector<uint8_t>;

// A packet with the given header bytes 1..3, an adaptation field of af bytes
// (-1: none) and the payload filled with 0xAB.
Bytes Packet(uint8_t b1, uint8_t b2, uint8_t b3, int af = -1, uint8_t afFlags = 0) {
  Bytes p(kTSPacketSize, 0xAB);
  p[0] = kTSSyncByte, p[1] = b1, p[2] = b2, p[3] = b3;
  if (af >= 0) {
    p[3] |= 0x20;
    p[4] = static_cast<uint8_t>(af);
    if (af > 0) p[5] = afFlags;
  }
  return p;
}

TEST(TSPacketTest, FieldsAndABoundedPayload) {
  const struct {
    const char* what;
    Bytes packet;
    uint16_t pid;
    size_t payload;
    bool start;
  } cases[] = {
      {"payload only", Packet(0x41, 0x00, 0x1A), 0x100, 184, true},
      {"adaptation field and payload", Packet(0x01, 0x01, 0x15, 7, 0x10), 0x101, 176, false},
      {"adaptation field only", Packet(0x1F, 0xFF, 0x20, 183), 0x1FFF, 0, false},
      {"adaptation field of 182", Packet(0x00, 0x11, 0x10, 182), 0x11, 1, false},
      {"impossible adaptation field", Packet(0x00, 0x11, 0x10, 200), 0x11, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TTSPacket p(c.packet.data());
    EXPECT_EQ(p.PID(), c.pid);
    EXPECT_EQ(p.Payload().size(), c.payload);
    EXPECT_EQ(p.payload_unit_start_indicator(), c.start);
    EXPECT_LE(p.PayloadOffset(), kTSPacketSize);
  }
  Bytes pcr = Packet(0x01, 0x00, 0x30, 7, 0x10);
  // PCR base 0x1_0000_0001 (33 bits) and extension 0x123.
  pcr[6] = 0x80, pcr[7] = 0x00, pcr[8] = 0x00, pcr[9] = 0x00, pcr[10] = 0x80 | 0x7E | 0x01, pcr[11] = 0x23;
  int64_t value = 0;
  ASSERT_TRUE(TTSPacket(pcr.data()).PCR(value));
  EXPECT_EQ(value, int64_t{0x100000001} * 300 + 0x123);
  EXPECT_FALSE(TTSPacket(Packet(0x01, 0x00, 0x10).data()).PCR(value));
}

TEST(TSPacketTest, ContinuityCounter) {
  const struct {
    const char* what;
    std::vector<uint8_t> counters;  // 0x10 | cc, or with 0x20 and a discontinuity_indicator
    std::vector<bool> follows;
  } cases[] = {
      {"in order and wrapping", {14, 15, 0, 1}, {true, true, true, true}},
      {"a gap", {3, 5, 6}, {true, false, true}},
      {"a repeat", {3, 3, 4}, {true, true, true}},
      {"announced jump", {3, 0x80 | 9, 10}, {true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TContinuity continuity;
    for (size_t i = 0; i < c.counters.size(); ++i) {
      const uint8_t v = c.counters[i];
      const Bytes p = (v & 0x80) ? Packet(0x01, 0x00, static_cast<uint8_t>(0x10 | (v & 0x0F)), 1, 0x80)
                                 : Packet(0x01, 0x00, static_cast<uint8_t>(0x10 | v));
      EXPECT_EQ(continuity.Follows(TTSPacket(p.data())), c.follows[i]) << i;
    }
  }
  // The demultiplexer sees an announced jump as a gap too.
  TContinuity strict(false);
  strict.Follows(TTSPacket(Packet(0x01, 0x00, 0x13).data()));
  EXPECT_FALSE(strict.Follows(TTSPacket(Packet(0x01, 0x00, 0x19, 1, 0x80).data())));
}

// A PES of the given payload with a PTS; length 0 leaves it unbounded.
Bytes PES(const Bytes& payload, bool bounded, size_t extraHeader = 0) {
  Bytes h = {0x00, 0x00, 0x01, 0xC0, 0, 0, 0x84, 0x80, 0x05, 0x21, 0x00, 0x07, 0xD8, 0x61};
  h.insert(h.end(), extraHeader, 0xEE);
  const size_t length = h.size() - 6 + payload.size();
  if (bounded) h[4] = static_cast<uint8_t>(length >> 8), h[5] = static_cast<uint8_t>(length);
  h.insert(h.end(), payload.begin(), payload.end());
  return h;
}

TEST(PESAssemblerTest, TheSamePayloadHoweverThePESIsCut) {
  Bytes payload(500);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  for (const bool bounded : {true, false}) {
    for (const size_t extra : {size_t{0}, size_t{4}}) {
      Bytes pes = PES(payload, bounded, extra);
      pes.insert(pes.end(), 30, 0xFF);  // stuffing after the PES
      for (const size_t cut : {size_t{1}, size_t{5}, size_t{13}, size_t{14}, size_t{184}, pes.size()}) {
        SCOPED_TRACE(testing::Message() << "bounded " << bounded << ", extra " << extra << ", cut " << cut);
        TPESAssembler a;
        a.SetExtraHeader(extra);
        a.Start();
        Bytes got;
        for (size_t at = 0; at < pes.size(); at += cut) {
          const auto part = a.Push({pes.data() + at, std::min(cut, pes.size() - at)});
          got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_TRUE(a.InPayload());
        EXPECT_EQ(a.stream_id(), 0xC0);
        EXPECT_TRUE(a.data_alignment_indicator());
        EXPECT_EQ(a.HeaderBytes(), 14 + extra);
        if (bounded) {
          EXPECT_TRUE(a.Ended());
          EXPECT_EQ(got, payload);
        } else {
          EXPECT_FALSE(a.Ended());
          EXPECT_EQ(Bytes(got.begin(), got.begin() + 500), payload);
          EXPECT_EQ(got.size(), 530u);
        }
      }
    }
  }
}

TEST(PESAssemblerTest, StoppedAndShortPESHandOutNothing) {
  const Bytes pes = PES(Bytes(50, 1), true);
  TPESAssembler a;
  EXPECT_TRUE(a.Push(pes).empty());  // never started
  a.Start();
  EXPECT_TRUE(a.Push({pes.data(), 8}).empty());  // header not in yet
  EXPECT_FALSE(a.InPayload());
  a.Stop();
  EXPECT_TRUE(a.Push({pes.data() + 8, pes.size() - 8}).empty());
  // A length shorter than its own header: no payload, and the PES is over.
  Bytes shortPES = pes;
  shortPES[4] = 0, shortPES[5] = 3;
  a.Start();
  EXPECT_TRUE(a.Push(shortPES).empty());
  EXPECT_TRUE(a.Ended());
}

}  // namespace

namespace {

using vantoro::ts::TBitRateMeter;

// Units of 10,000 bytes every 40 ms: 250,000 bytes/s, counted once a unit is
// complete, over a window of the last units.
TEST(BitRateMeterTest, RateOfTheCompleteUnitsInTheWindow) {
  TBitRateMeter meter;
  EXPECT_EQ(meter.BytesPerSecond(), 0u);
  constexpr int64_t k40ms = 27000000 / 25;
  for (int i = 0; i < 300; ++i) {
    meter.Begin(6000, i * k40ms);
    meter.Add(4000);
    if (i == 0) EXPECT_EQ(meter.BytesPerSecond(), 0u);  // one unit: no span yet
  }
  EXPECT_EQ(meter.BytesPerSecond(), 250000u);
  // A faster stream replaces the old units once the window has moved on.
  for (int i = 300; i < 300 + static_cast<int>(TBitRateMeter::kUnits) + 1; ++i) meter.Begin(20000, i * k40ms);
  EXPECT_EQ(meter.BytesPerSecond(), 500000u);
  meter.Reset();
  EXPECT_EQ(meter.BytesPerSecond(), 0u);
}

}  // namespace

namespace {

using vantoro::ts::ReadPSUnit;
using vantoro::ts::TPSUnitKind;

TEST(PSUnitTest, TheUnitAtAStartCode) {
  // An MPEG-2 pack header with two stuffing bytes.
  const Bytes pack = {0x00, 0x00, 0x01, 0xBA, 0x44 | (0x1 << 3) | 0x0, 0x91, 0xA2 | 0x04 | 0x01, 0xB3, 0xC8 | 0x04 | 0x00, 0x2B,
                      0x01, 0x89, 0xC3, 0xFA, 0xFF, 0xFF};
  const struct {
    const char* what;
    Bytes bytes;
    TPSUnitKind kind;
    size_t size;
  } cases[] = {
      {"end code", {0x00, 0x00, 0x01, 0xB9}, TPSUnitKind::EndCode, 4},
      {"MPEG-2 pack", pack, TPSUnitKind::Pack, 16},
      {"MPEG-1 pack", {0x00, 0x00, 0x01, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1, 0, 0}, TPSUnitKind::MPEG1Pack, 12},
      {"system header", {0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C}, TPSUnitKind::SystemHeader, 18},
      {"PES", {0x00, 0x00, 0x01, 0xE0, 0x07, 0xEC}, TPSUnitKind::PES, 2034},
      {"PES without a length", {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00}, TPSUnitKind::PES, 6},
      {"a pack cut short", {0x00, 0x00, 0x01, 0xBA, 0x44}, TPSUnitKind::Incomplete, 0},
      {"a video start code", {0x00, 0x00, 0x01, 0xB3, 0x14, 0x00}, TPSUnitKind::NoUnit, 0},
      {"three bytes", {0x00, 0x00, 0x01}, TPSUnitKind::Incomplete, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto u = ReadPSUnit(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(u.kind, c.kind);
    EXPECT_EQ(u.size, c.size);
  }
  // Worked out by hand from the fields of 2.5.3.4: base 1226471033, extension 21.
  EXPECT_EQ(ReadPSUnit(pack.data(), pack.size()).SCR, int64_t{1226471033} * 300 + 21);
}

}  // namespace

// Section assembly on real broadcasts: the PAT, PMT and SDT packets of
// test-018.ts and test-108.ts (tests/data/broadcast, see its README). The
// expected figures were read from the raw bytes with an independent script
// (tests/data/broadcast/psi_facts.py), not with this code.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "PsiTestSupport.h"
#include "support/TempDir.h"
#include "ts/PATSection.h"
#include "ts/PMTSection.h"
#include "ts/SDTSection.h"

namespace {

using namespace vantoro::ts;
using vantoro::ts::test::Bytes;

// Reads the capture file whole and cuts it into kTSPacketSize-byte packets. The EXPECT flags a
// file whose length is not a whole number of packets, and the loop condition i + kTSPacketSize <=
// size drops a trailing partial packet instead of reading past the end.
std::vector<Bytes> ReadPackets(const std::string& name) {
  const std::string data = vantoro::test::ReadText(std::string(VANTORO_TEST_DATA_DIR) + "/broadcast/" + name);
  EXPECT_EQ(data.size() % kTSPacketSize, 0u);
  std::vector<Bytes> packets;
  for (size_t i = 0; i + kTSPacketSize <= data.size(); i += kTSPacketSize)
    packets.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(i),
                         data.begin() + static_cast<std::ptrdiff_t>(i + kTSPacketSize));
  return packets;
}

// The PID is 13 bits: the low five bits of byte 1 followed by all of byte 2. Since << binds
// tighter than |, bytes 0x41 0x00 give (0x01 << 8) | 0x00 = 256.
uint16_t PidOf(const Bytes& packet) { return static_cast<uint16_t>((packet[1] & 0x1F) << 8 | packet[2]); }

// Every section the object delivers from the packets of its PID.
std::vector<Bytes> Assemble(TSISection& s, const std::vector<Bytes>& packets) {
  std::vector<Bytes> out;
  // The handler copies each section out as it is delivered, so the returned list holds every
  // delivered section in delivery order.
  s.SetSectionHandler([&](TSISection& sec) {
    out.emplace_back(sec.Section().begin(), sec.Section().end());
    return false;
  });
  // Packets of other PIDs are skipped here, so one capture can be fed to a separate object per
  // PID. s.PID() is the PID that object was constructed with.
  for (const auto& p : packets)
    if (PidOf(p) == s.PID()) s.PushPacket(p);
  return out;
}

// Assembles with the CRC check on and off: the same sections must come out,
// so every section of the capture has a good CRC.
template <class Section, class... Args>
std::vector<Bytes> AssembleChecked(const std::vector<Bytes>& packets, Args... args) {
  // Both objects get identical constructor arguments, and only 'off' has its CRC check disabled,
  // so any difference between the two runs comes from the check alone.
  Section on(args...);
  Section off(args...);
  off.SetCRCCheck(false);
  auto sections = Assemble(on, packets);
  EXPECT_EQ(Assemble(off, packets), sections);
  // Each section is also checked directly with SectionCRCOk, which does not depend on the
  // assembler's own check.
  for (const auto& s : sections) EXPECT_TRUE(SectionCRCOk(s));
  return sections;
}

// Keeps the PAT's own entry order, so comparing against an expected vector checks order as well as
// content.
std::vector<std::pair<uint16_t, uint16_t>> ProgramsOf(const Bytes& pat) {
  std::vector<std::pair<uint16_t, uint16_t>> out;
  for (size_t i = 0; i < TPATSection::ProgramCount(pat); ++i) {
    const auto p = TPATSection::Program(pat, i);
    out.emplace_back(p.program_number, p.PID);
  }
  return out;
}

// The defaulted == lets EXPECT_EQ compare whole vectors of streams in one call.
struct Stream {
  uint8_t type;
  uint16_t pid;
  bool operator==(const Stream&) const = default;
};

// Has no operator==, so the tests check these fields one at a time.
struct PMTFacts {
  uint16_t program_number;
  uint8_t version;
  uint16_t PCR_PID;
  std::vector<Stream> streams;
};

// Re-feeds one already assembled section through a fresh TPMTSection, then reads every field from
// a second object filled by CopyFrom inside the handler rather than from the object that parsed
// it.
PMTFacts FactsOf(uint16_t pid, const Bytes& section) {
  TPMTSection copy(pid);
  TPMTSection live(pid);
  live.SetSectionHandler([&](TSISection& s) {
    copy.CopyFrom(s);
    return false;
  });
  // Fed again as one unit start plus continuations; the copy outlives the
  // buffer.
  for (const auto& p : vantoro::ts::test::Packetizer(pid).Pack({section})) live.PushPacket(p);
  // version_number is read from the raw bytes, not from the parser: it is bits 1 to 5 of section
  // byte 5. For example, byte 0xC9 gives (0xC9 >> 1) & 0x1F = 0x64 & 0x1F = 4.
  PMTFacts f{copy.ProgramNumber(), static_cast<uint8_t>((section[5] >> 1) & 0x1F), copy.PCRPID(), {}};
  auto loop = copy.Streams();
  for (TPMTStream es; loop.Next(es);) f.streams.push_back({es.stream_type, es.elementary_PID});
  // Checked after the loop, so a loop that stops in a failed state fails the test instead of
  // quietly yielding fewer streams.
  EXPECT_TRUE(loop.ok());
  return f;
}

struct ServiceFacts {
  uint16_t service_id;
  uint8_t service_type;
  std::string provider;
  std::string name;
  bool operator==(const ServiceFacts&) const = default;
};

// The argument true is the one that, in the test108 test below, also admits the 0x46 tables that
// false leaves out.
std::vector<ServiceFacts> ServicesOf(const Bytes& section) {
  TSDTSection sdt(true);
  std::vector<ServiceFacts> out;
  // The service loop runs inside the handler, while the just-assembled section is the current one
  // in sdt.
  sdt.SetSectionHandler([&](TSISection&) {
    auto loop = sdt.Services();
    for (TSDTService sv; loop.Next(sv);) {
      const auto d = TSDTSection::ServiceDescriptorOf(sv.descriptors);
      // A service without a service descriptor fails the test, with its id in the message, and is
      // left out of the result. Callers comparing lists would then see a shorter vector.
      EXPECT_TRUE(d) << sv.service_id;
      if (!d) continue;
      out.push_back({sv.service_id, d->service_type,
                     std::string(d->service_provider_name.begin(), d->service_provider_name.end()),
                     std::string(d->service_name.begin(), d->service_name.end())});
    }
    EXPECT_TRUE(loop.ok());
    return false;
  });
  // Repacks the single section on kSDTPID, so one call yields the services of that section only.
  for (const auto& p : vantoro::ts::test::Packetizer(kSDTPID).Pack({section})) sdt.PushPacket(p);
  return out;
}

// The SDT header fields: table_id, transport_stream_id, version, original_network_id.
struct SDTHeader {
  uint8_t table_id;
  uint16_t transport_stream_id;
  uint8_t version;
  uint16_t original_network_id;
  bool operator==(const SDTHeader&) const = default;
};

// Byte offsets in the section: table_id is byte 0, transport_stream_id is bytes 3 and 4, the
// version is bits 1 to 5 of byte 5, and original_network_id is bytes 8 and 9.
SDTHeader HeaderOf(const Bytes& s) {
  return {s[0], ReadU16BE(&s[3]), static_cast<uint8_t>((s[5] >> 1) & 0x1F), ReadU16BE(&s[8])};
}

TEST(BroadcastCaptureTest, Test018EveryPATPMTAndSDTSectionAssemblesWithAGoodCRC) {
  const auto packets = ReadPackets("test-018-psi.ts");
  ASSERT_EQ(packets.size(), 85u);

  const auto pats = AssembleChecked<TPATSection>(packets);
  ASSERT_EQ(pats.size(), 9u);
  // Every repetition is byte-identical to the first, so the rest of the test reads only pats[0].
  for (const auto& pat : pats) EXPECT_EQ(pat, pats[0]);
  EXPECT_EQ(ReadU16BE(&pats[0][3]), 6000);  // transport_stream_id
  EXPECT_EQ((pats[0][5] >> 1) & 0x1F, 2);
  const std::vector<std::pair<uint16_t, uint16_t>> programs = {
      {1, 256},   {2, 257},   {3, 258},   {4, 259},   {6, 262},   {7, 263},  {8, 264},
      {9, 265},   {10, 266},  {12, 267},  {13, 270},  {71, 271},  {72, 272}, {101, 281},
      {102, 282}, {103, 283}, {104, 284}, {105, 285}, {805, 269}, {899, 268}};
  EXPECT_EQ(ProgramsOf(pats[0]), programs);
  // Looks the PMT PID up by program number rather than by position; 899 is the last of the twenty
  // entries.
  EXPECT_EQ(TPATSection::PMTPIDOf(pats[0], 899), 268);

  // The capture carries the PMTs of programs 1 and 2 only.
  std::map<uint16_t, size_t> pmtCount;
  for (const auto& [program, pid] : programs) {
    // Runs once for each of the twenty programs. Programs whose PMT PID has no packets in the
    // capture return an empty list.
    const auto pmts = AssembleChecked<TPMTSection>(packets, pid, program);
    // Only non-empty results are recorded, so the expected map names exactly the PIDs that
    // produced sections.
    if (!pmts.empty()) pmtCount[pid] = pmts.size();
    for (const auto& pmt : pmts) EXPECT_EQ(ReadU16BE(&pmt[3]), program);
  }
  EXPECT_EQ(pmtCount, (std::map<uint16_t, size_t>{{256, 17}, {257, 18}}));

  // Built here with the PID alone, without a program number, and FactsOf takes the first section
  // assembled.
  const auto pmt1 = FactsOf(256, AssembleChecked<TPMTSection>(packets, 256).at(0));
  EXPECT_EQ(pmt1.program_number, 1);
  EXPECT_EQ(pmt1.version, 4);
  EXPECT_EQ(pmt1.PCR_PID, 1620);
  EXPECT_EQ(pmt1.streams, (std::vector<Stream>{{0x02, 1620},
                                               {0x04, 1621},
                                               {0x04, 1622},
                                               {0x06, 1619},
                                               {0x05, 7877},
                                               {0x05, 7878},
                                               {0x05, 7879},
                                               {0x0B, 7838},
                                               {0x0B, 7839}}));
  const auto pmt2 = FactsOf(257, AssembleChecked<TPMTSection>(packets, 257).at(0));
  EXPECT_EQ(pmt2.program_number, 2);
  EXPECT_EQ(pmt2.PCR_PID, 1610);
  EXPECT_EQ(pmt2.streams.front(), (Stream{0x02, 1610}));

  const auto sdts = AssembleChecked<TSDTSection>(packets, true);
  ASSERT_EQ(sdts.size(), 2u);
  // At 496 bytes, this section exercises assembly across continuation packets, not just
  // single-packet sections.
  EXPECT_EQ(sdts[0].size(), 496u);  // spans three packets
  for (const auto& sdt : sdts) EXPECT_EQ(HeaderOf(sdt), (SDTHeader{0x42, 6000, 3, 272}));
  const auto services = ServicesOf(sdts[0]);
  std::vector<uint16_t> ids;
  for (const auto& s : services) ids.push_back(s.service_id);
  // The SDT lists its services in the same order as the PAT lists its programs.
  EXPECT_EQ(ids, (std::vector<uint16_t>{1,  2,  3,  4,   6,   7,   8,   9,   10,  12,
                                        13, 71, 72, 101, 102, 103, 104, 105, 805, 899}));
  // Index 10 holds id 13, index 13 holds id 101, and index 19 holds id 899, following the id order
  // checked above. Services with an empty provider name come out as empty strings.
  EXPECT_EQ(services[0], (ServiceFacts{1, 0x01, "Mediaset", "Italia 1"}));
  EXPECT_EQ(services[1], (ServiceFacts{2, 0x01, "Mediaset", "Canale 5"}));
  EXPECT_EQ(services[10], (ServiceFacts{13, 0x01, "", "Cartoonito"}));
  EXPECT_EQ(services[13], (ServiceFacts{101, 0x02, "", "Radio R101"}));
  EXPECT_EQ(services[19], (ServiceFacts{899, 0x01, "", "Infinity"}));
}

TEST(BroadcastCaptureTest, Test108EveryPATPMTAndSDTSectionAssemblesWithAGoodCRC) {
  const auto packets = ReadPackets("test-108-psi.ts");
  ASSERT_EQ(packets.size(), 93u);

  const auto pats = AssembleChecked<TPATSection>(packets);
  ASSERT_EQ(pats.size(), 4u);
  EXPECT_EQ(ReadU16BE(&pats[0][3]), 18432);
  // This PAT's order is neither by PID nor by program number; 3411 comes before 3410, and
  // ProgramsOf keeps that order.
  const std::vector<std::pair<uint16_t, uint16_t>> programs = {
      {3401, 258}, {3402, 257}, {3403, 256}, {3404, 259}, {3405, 260}, {3406, 261}, {3411, 280}, {3410, 300}};
  EXPECT_EQ(ProgramsOf(pats[0]), programs);

  std::map<uint16_t, size_t> pmtCount;
  std::map<uint16_t, Bytes> firstPMT;
  for (const auto& [program, pid] : programs) {
    const auto pmts = AssembleChecked<TPMTSection>(packets, pid, program);
    // Unlike the test-018 loop, this one records zero counts too, so a PID that produced nothing
    // would appear in the map as 0.
    pmtCount[pid] = pmts.size();
    if (!pmts.empty()) firstPMT[pid] = pmts[0];
  }
  EXPECT_EQ(pmtCount,
            (std::map<uint16_t, size_t>{
                {256, 3}, {257, 15}, {258, 14}, {259, 3}, {260, 14}, {261, 14}, {280, 14}, {300, 3}}));

  // Rai 1: MPEG-2 video, three MPEG audio tracks, teletext, carousels.
  const auto rai1 = FactsOf(258, firstPMT[258]);
  EXPECT_EQ(rai1.program_number, 3401);
  EXPECT_EQ(rai1.version, 3);
  EXPECT_EQ(rai1.PCR_PID, 512);
  EXPECT_EQ(rai1.streams, (std::vector<Stream>{{0x02, 512},
                                               {0x04, 650},
                                               {0x04, 694},
                                               {0x06, 576},
                                               {0x0B, 3001},
                                               {0x0B, 3002},
                                               {0x05, 2001},
                                               {0x05, 2002},
                                               {0x0C, 3101},
                                               {0x04, 699}}));
  // The HEVC test service: one stream of type 0x24.
  const auto hevc = FactsOf(300, firstPMT[300]);
  EXPECT_EQ(hevc.program_number, 3410);
  EXPECT_EQ(hevc.version, 11);
  EXPECT_EQ(hevc.PCR_PID, 500);
  EXPECT_EQ(hevc.streams, (std::vector<Stream>{{0x24, 500}}));
  // A radio service: audio only, PCR on the audio PID.
  const auto radio1 = FactsOf(259, firstPMT[259]);
  EXPECT_EQ(radio1.program_number, 3404);
  EXPECT_EQ(radio1.PCR_PID, 653);
  EXPECT_EQ(radio1.streams.front(), (Stream{0x04, 653}));

  // SDT actual and other, in stream order; the SDT other of transport
  // stream 5 changes version within the capture.
  const auto sdts = AssembleChecked<TSDTSection>(packets, true);
  std::vector<SDTHeader> headers;
  for (const auto& s : sdts) headers.push_back(HeaderOf(s));
  EXPECT_EQ(headers, (std::vector<SDTHeader>{{0x46, 5, 3, 318},
                                             {0x42, 18432, 26, 318},
                                             {0x46, 2, 7, 318},
                                             {0x42, 18432, 26, 318},
                                             {0x46, 4, 23, 318},
                                             {0x46, 5, 4, 318}}));
  // With false, only the two 0x42 sections remain, and they are byte-equal to positions 1 and 3 of
  // the full list.
  const auto actualOnly = AssembleChecked<TSDTSection>(packets, false);
  EXPECT_EQ(actualOnly, (std::vector<Bytes>{sdts[1], sdts[3]}));

  const auto services = ServicesOf(sdts[1]);
  // The service order in this SDT differs from the PAT's: 3403 comes after 3411 here.
  EXPECT_EQ(services, (std::vector<ServiceFacts>{{3401, 0x01, "Rai", "Rai 1"},
                                                 {3402, 0x01, "Rai", "Rai 2"},
                                                 {3404, 0x02, "Rai", "Rai Radio1"},
                                                 {3405, 0x02, "Rai", "Rai Radio2"},
                                                 {3406, 0x02, "Rai", "Rai Radio3"},
                                                 {3411, 0x01, "Rai", "Rai News 24"},
                                                 {3403, 0x01, "Rai", "Rai 3 TGR Emilia Romagna"},
                                                 {3410, 0x1F, "Rai", "Test HEVC main10"}}));
  // sdts[2] is the table with table_id 0x46 for transport stream 2, so these are services of
  // another multiplex.
  const auto other2 = ServicesOf(sdts[2]);
  ASSERT_EQ(other2.size(), 8u);
  EXPECT_EQ(other2[0], (ServiceFacts{8562, 0x01, "Rai", "Rai Sport"}));
  EXPECT_EQ(other2[7], (ServiceFacts{8590, 0x02, "Rai", "Rai Radio 1 Sport"}));
}

}  // namespace

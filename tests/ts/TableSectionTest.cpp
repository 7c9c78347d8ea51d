// The PAT, PMT and SDT views of a delivered section, on sections built here,
// including loops whose lengths run past their end.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PsiTestSupport.h"
#include "ts/DescriptorLoop.h"
#include "ts/PATSection.h"
#include "ts/PMTSection.h"
#include "ts/SDTSection.h"

namespace {

using namespace vantoro::ts;
using namespace vantoro::ts::test;

// Copies bytes into a string so names and languages compare as text.
std::string Text(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }

// Feeds one section (in one or more packets) and keeps the object as the
// handler saw it: the accessors are checked inside the handler.
template <class Section, class Check>
int Deliver(Section& s, const Bytes& section, Check check) {
  // Counts handler calls so each test can require exactly one delivered section.
  int calls = 0;
  s.SetSectionHandler([&](TSISection&) {
    ++calls;
    // The check runs on the typed section object itself, not on the handler's base-class argument.
    check(s);
    return false;
  });
  // The packetizer cuts the section into packets on the object's own PID, and they are pushed one
  // by one.
  for (const auto& p : Packetizer(s.PID()).Pack({section})) s.PushPacket(p);
  return calls;
}

// --- PAT -------------------------------------------------------------------

TEST(PATSectionTest, ProgramsAndPMTPIDLookup) {
  TPATSection pat;
  EXPECT_EQ(pat.PID(), kPATPID);
  EXPECT_EQ(pat.TableIdLow(), 0x00);
  EXPECT_EQ(pat.TableIdHigh(), 0x00);
  EXPECT_EQ(pat.Capacity(), 1024u);
  // Four entries, with program 0 first and program 3401 listed twice with different PIDs.
  const Bytes section = MakePAT(0x4800, 0, {{0, 0x0010}, {3401, 0x0102}, {3402, 0x0101}, {3401, 0x0999}});
  EXPECT_EQ(Deliver(pat, section,
                    [](TPATSection& s) {
                      EXPECT_EQ(s.TransportStreamID(), 0x4800);
                      // ProgramCount counts every entry, program 0 and the duplicate included.
                      ASSERT_EQ(s.ProgramCount(), 4u);
                      EXPECT_EQ(s.Program(0).program_number, 0);
                      EXPECT_EQ(s.Program(0).PID, 0x0010);
                      EXPECT_EQ(s.Program(2).program_number, 3402);
                      EXPECT_EQ(s.Program(2).PID, 0x0101);
                      // An index past the last entry answers PID 0 instead of failing.
                      EXPECT_EQ(s.Program(4).PID, 0);  // past the end
                      // The first entry wins; service ID 0 is the NIT, not a service.
                      EXPECT_EQ(s.PMTPIDOf(3401), 0x0102);
                      EXPECT_EQ(s.PMTPIDOf(3402), 0x0101);
                      // Program 0 is listed with PID 0x10, yet the lookup answers 0.
                      EXPECT_EQ(s.PMTPIDOf(0), 0);
                      EXPECT_EQ(s.PMTPIDOf(9999), 0);
                    }),
            1);
}

TEST(PATSectionTest, LookupOnRawSections) {
  // The reserved bits above the PID are masked off.
  Bytes one = MakePAT(1, 0, {{7, 0x1FFF}});
  // The static overloads read a raw section without a PAT object.
  EXPECT_EQ(TPATSection::PMTPIDOf(one, 7), 0x1FFF);
  // No whole entry: nothing is listed (header and CRC take 12 bytes).
  for (size_t size : {0, 4, 12, 15}) {
    const Bytes cut(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(std::min(size, one.size())));
    EXPECT_EQ(TPATSection::ProgramCount(cut), 0u) << size;
    EXPECT_EQ(TPATSection::PMTPIDOf(cut, 7), 0) << size;
  }
  // A trailing partial entry is not read.
  Bytes partial = MakeSection({0x00, 1}, {0x00, 0x07, 0xE1, 0x00, 0x00, 0x08});
  EXPECT_EQ(TPATSection::ProgramCount(partial), 1u);
  // The partial entry is neither counted nor searched.
  EXPECT_EQ(TPATSection::PMTPIDOf(partial, 8), 0);
}

// --- PMT -------------------------------------------------------------------

// A PMT like those of test-108.ts: program 3402, PCR on the video PID, a
// CA-free program info with one descriptor, video, audio with ISO 639,
// teletext.
Bytes MakePMT(uint16_t program, Bytes programInfo,
              const std::vector<std::tuple<uint8_t, uint16_t, Bytes>>& streams) {
  // The PCR PID is 0x201 for every PMT built here.
  Bytes body = {0xE2, 0x01};  // PCR_PID 0x201
  body.push_back(static_cast<uint8_t>(0xF0 | programInfo.size() >> 8));
  body.push_back(static_cast<uint8_t>(programInfo.size()));
  body.insert(body.end(), programInfo.begin(), programInfo.end());
  // Each stream takes 5 bytes (stream type, 13-bit PID under reserved bits 0xE0, then
  // ES_info_length under 0xF0), followed by its descriptors.
  for (const auto& [type, pid, info] : streams) {
    body.push_back(type);
    body.push_back(static_cast<uint8_t>(0xE0 | pid >> 8));
    body.push_back(static_cast<uint8_t>(pid));
    body.push_back(static_cast<uint8_t>(0xF0 | info.size() >> 8));
    body.push_back(static_cast<uint8_t>(info.size()));
    body.insert(body.end(), info.begin(), info.end());
  }
  // Table id 0x02, with the program number as the extension.
  return MakeSection({0x02, program, 3}, body);
}

TEST(PMTSectionTest, FieldsAndStreamLoop) {
  const Bytes iso639 = {0x0A, 0x04, 'i', 't', 'a', 0x01};
  const Bytes teletext = {0x56, 0x05, 'i', 't', 'a', 0x09, 0x00};
  // Program info is one 3-byte descriptor with tag 0x0E, followed by three streams on 0x201, 0x28B
  // and 0x241.
  const Bytes section = MakePMT(3402, {0x0E, 0x03, 0xC0, 0x00, 0x00},
                                {{0x02, 0x201, {}}, {0x04, 0x28B, iso639}, {0x06, 0x241, teletext}});
  // The PMT PID is given to the constructor, with no PAT involved.
  TPMTSection pmt(0x101);
  EXPECT_EQ(pmt.PID(), 0x101);
  EXPECT_EQ(pmt.TableIdLow(), 0x02);
  EXPECT_EQ(Deliver(pmt, section,
                    [&](TPMTSection& s) {
                      EXPECT_EQ(s.ProgramNumber(), 3402);
                      EXPECT_EQ(s.PCRPID(), 0x201);
                      // ProgramInfo holds the raw descriptor bytes, tag and length included.
                      EXPECT_EQ(Bytes(s.ProgramInfo().begin(), s.ProgramInfo().end()),
                                (Bytes{0x0E, 0x03, 0xC0, 0x00, 0x00}));
                      auto loop = s.Streams();
                      TPMTStream es;
                      ASSERT_TRUE(loop.Next(es));
                      EXPECT_EQ(es.stream_type, 0x02);
                      EXPECT_EQ(es.elementary_PID, 0x201);
                      EXPECT_TRUE(es.ES_info.empty());
                      ASSERT_TRUE(loop.Next(es));
                      EXPECT_EQ(es.stream_type, 0x04);
                      EXPECT_EQ(es.elementary_PID, 0x28B);
                      EXPECT_EQ(Bytes(es.ES_info.begin(), es.ES_info.end()), iso639);
                      ASSERT_TRUE(loop.Next(es));
                      EXPECT_EQ(es.elementary_PID, 0x241);
                      // Find searches a descriptor loop by tag.
                      const auto ttx = TDescriptorLoop::Find(es.ES_info, 0x56);
                      ASSERT_TRUE(ttx);
                      // The descriptor data excludes tag and length, so its first three bytes are
                      // the language.
                      EXPECT_EQ(Text(ttx->data.first(3)), "ita");
                      EXPECT_FALSE(loop.Next(es));
                      // ok() stays true after a clean end, which sets that end apart from an
                      // overrun.
                      EXPECT_TRUE(loop.ok());
                    }),
            1);
}

TEST(PMTSectionTest, TeletextDescriptorHookPassesTheRawBytes) {
  TPMTSection pmt(0x101);
  // Calling the hook before one is set does nothing.
  pmt.CallTeletextDescriptorHook(Bytes{0x56, 0x00});  // no hook: nothing happens
  Bytes seen;
  pmt.SetTeletextDescriptorHook([&](std::span<const uint8_t> d) { seen.assign(d.begin(), d.end()); });
  const Bytes descriptor = {0x56, 0x05, 'd', 'e', 'u', 0x09, 0x00};
  pmt.CallTeletextDescriptorHook(descriptor);
  // The hook gets the descriptor whole, tag and length included.
  EXPECT_EQ(seen, descriptor);
}

TEST(PMTSectionTest, LengthsRunningPastTheSectionStopTheLoop) {
  struct Case {
    const char* name;
    Bytes body;  // behind the 8-byte header, before the CRC
    size_t streams;
    bool ok;
    size_t programInfo;
  };
  // The first body claims 0x020 = 32 bytes of program info with only 2 present, so ProgramInfo()
  // is empty rather than cut to 2. The second body's stream claims 9 bytes of ES info with 2
  // present. The third has one whole stream, then 2 of a second stream's 5 bytes.
  const Case cases[] = {
      {"program_info_length past the end", {0xE1, 0x00, 0xF0, 0x20, 0x0A, 0x00}, 0, false, 0},
      {"ES_info_length past the end",
       {0xE1, 0x00, 0xF0, 0x00, 0x02, 0xE1, 0x00, 0xF0, 0x09, 0x0A, 0x01},
       0,
       false,
       0},
      {"second entry cut short",
       {0xE1, 0x00, 0xF0, 0x00, 0x02, 0xE1, 0x00, 0xF0, 0x00, 0x04, 0xE1},
       1,
       false,
       0},
      {"no streams", {0xE1, 0x00, 0xF0, 0x00}, 0, true, 0},
      {"exact fit",
       {0xE1, 0x00, 0xF0, 0x02, 0x0A, 0x00, 0x04, 0xE1, 0x01, 0xF0, 0x02, 0x52, 0x00},
       1,
       true,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPMTSection pmt(0x100);
    EXPECT_EQ(Deliver(pmt, MakeSection({0x02, 1}, c.body),
                      [&](TPMTSection& s) {
                        EXPECT_EQ(s.ProgramInfo().size(), c.programInfo);
                        auto loop = s.Streams();
                        size_t n = 0;
                        for (TPMTStream es; loop.Next(es);) ++n;
                        EXPECT_EQ(n, c.streams);
                        // ok() tells a loop cut by an overrun from one that reached the section's
                        // end.
                        EXPECT_EQ(loop.ok(), c.ok);
                      }),
              1);
  }
  // Before any section the views are empty.
  TPMTSection fresh(0x100);
  // A fresh object answers 0 and empty views rather than failing.
  EXPECT_EQ(fresh.PCRPID(), 0);
  EXPECT_TRUE(fresh.ProgramInfo().empty());
  TPMTStream es;
  EXPECT_FALSE(fresh.Streams().Next(es));
}

// --- SDT -------------------------------------------------------------------

// flags: EIT_schedule_flag × 2 + EIT_present_following_flag.
Bytes ServiceEntry(uint16_t id, uint8_t flags, uint8_t runningStatus, bool freeCA, const Bytes& descriptors) {
  // Five bytes: service_id, then reserved bits 0xFC with the two EIT flags, then running_status in
  // the top 3 bits, free_CA_mode as 0x10 and the 12-bit descriptors_loop_length.
  Bytes e = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), static_cast<uint8_t>(0xFC | flags),
             static_cast<uint8_t>(runningStatus << 5 | (freeCA ? 0x10 : 0) | descriptors.size() >> 8),
             static_cast<uint8_t>(descriptors.size())};
  e.insert(e.end(), descriptors.begin(), descriptors.end());
  return e;
}

Bytes ServiceDescriptor(uint8_t type, std::string provider, std::string name) {
  // descriptor_length counts the type byte and both name-length bytes besides the names, so "Rai"
  // and "Rai 1" give 3 + 3 + 5 = 11.
  Bytes d = {0x48, static_cast<uint8_t>(3 + provider.size() + name.size()), type,
             static_cast<uint8_t>(provider.size())};
  d.insert(d.end(), provider.begin(), provider.end());
  d.push_back(static_cast<uint8_t>(name.size()));
  d.insert(d.end(), name.begin(), name.end());
  return d;
}

TEST(SDTSectionTest, FieldsServicesAndRawNames) {
  // A name with a character-table selector (0x05, ISO 8859-9) stays as it
  // was broadcast: decoding is the text decoders' business.
  const std::string turkish =
      "\x05"
      "Kanal \xDE";
  // original_network_id 0x013E = 318.
  Bytes body = {0x01, 0x3E, 0xFF};  // original_network_id 318, reserved
  const Bytes s1 = ServiceEntry(
      3401, 0x03, 4, false, Concat({Bytes{0x5F, 0x04, 0, 0, 0, 0x28}, ServiceDescriptor(1, "Rai", "Rai 1")}));
  // Only EIT_present_following_flag is set, with running status 0, free CA and an empty provider.
  const Bytes s2 = ServiceEntry(3404, 0x01, 0, true, ServiceDescriptor(2, "", turkish));
  body = Concat({body, s1, s2, ServiceEntry(3410, 0x00, 6, false, {})});
  TSDTSection sdt;
  EXPECT_EQ(sdt.PID(), kSDTPID);
  // Table id 0x42 makes IsActual true, and 18432 is the transport stream ID.
  EXPECT_EQ(Deliver(sdt, MakeSection({0x42, 18432, 26}, body),
                    [&](TSDTSection& s) {
                      EXPECT_TRUE(s.IsActual());
                      EXPECT_EQ(s.TransportStreamID(), 18432);
                      EXPECT_EQ(s.OriginalNetworkID(), 318);
                      auto loop = s.Services();
                      TSDTService sv;
                      ASSERT_TRUE(loop.Next(sv));
                      EXPECT_EQ(sv.service_id, 3401);
                      EXPECT_TRUE(sv.EIT_schedule_flag);
                      EXPECT_TRUE(sv.EIT_present_following_flag);
                      EXPECT_EQ(sv.running_status, 4);
                      EXPECT_FALSE(sv.free_CA_mode);
                      // ServiceDescriptorOf picks the service descriptor out of a descriptor loop
                      // and returns an empty optional when there is none.
                      auto d = TSDTSection::ServiceDescriptorOf(sv.descriptors);
                      ASSERT_TRUE(d);
                      EXPECT_EQ(d->service_type, 1);
                      EXPECT_EQ(Text(d->service_provider_name), "Rai");
                      EXPECT_EQ(Text(d->service_name), "Rai 1");

                      ASSERT_TRUE(loop.Next(sv));
                      EXPECT_EQ(sv.service_id, 3404);
                      EXPECT_FALSE(sv.EIT_schedule_flag);
                      EXPECT_TRUE(sv.EIT_present_following_flag);
                      EXPECT_EQ(sv.running_status, 0);
                      EXPECT_TRUE(sv.free_CA_mode);
                      d = TSDTSection::ServiceDescriptorOf(sv.descriptors);
                      ASSERT_TRUE(d);
                      EXPECT_EQ(d->service_type, 2);
                      EXPECT_TRUE(d->service_provider_name.empty());
                      EXPECT_EQ(Text(d->service_name), turkish);

                      ASSERT_TRUE(loop.Next(sv));
                      EXPECT_EQ(sv.service_id, 3410);
                      // The third service has no descriptors, so nothing is found.
                      EXPECT_FALSE(TSDTSection::ServiceDescriptorOf(sv.descriptors));
                      EXPECT_FALSE(loop.Next(sv));
                      EXPECT_TRUE(loop.ok());
                    }),
            1);
}

TEST(SDTSectionTest, MalformedLoopsAndDescriptors) {
  // descriptors_loop_length past the end of the section.
  TSDTSection sdt;
  // The only service's loop length reads 0x030 = 48 bytes while one byte is left, so Next gives no
  // service.
  EXPECT_EQ(Deliver(sdt, MakeSection({0x42, 1}, {0x00, 0x01, 0xFF, 0x00, 0x01, 0xFC, 0x80, 0x30, 0x48}),
                    [](TSDTSection& s) {
                      auto loop = s.Services();
                      TSDTService sv;
                      EXPECT_FALSE(loop.Next(sv));
                      EXPECT_FALSE(loop.ok());
                    }),
            1);

  struct Case {
    const char* name;
    Bytes descriptors;
    bool found;
  };
  // Any length pointing past its descriptor or loop yields no descriptor, while empty names and a
  // descriptor placed behind another are found.
  const Case cases[] = {
      {"descriptor_length past the loop", {0x48, 0x09, 0x01, 0x00}, false},
      {"provider length past the descriptor", {0x48, 0x03, 0x01, 0x05, 0x00}, false},
      {"name length past the descriptor", {0x48, 0x04, 0x01, 0x00, 0x05, 'x'}, false},
      {"no name length byte", {0x48, 0x02, 0x01, 0x00}, false},
      {"only a type", {0x48, 0x01, 0x01}, false},
      {"empty names", {0x48, 0x03, 0x01, 0x00, 0x00}, true},
      {"after another descriptor", Concat({Bytes{0x5F, 0x00}, ServiceDescriptor(0x19, "p", "n")}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TSDTSection::ServiceDescriptorOf(c.descriptors).has_value(), c.found);
  }
}

TEST(DescriptorLoopTest, WalksAndStopsAtAnOverrun) {
  // A 4-byte language descriptor, then a one-byte descriptor with tag 0x52, then tag 0x59 claiming
  // 8 bytes with 1 left.
  const Bytes loop = {0x0A, 0x04, 'e', 'n', 'g', 0x00, 0x52, 0x01, 0x30, 0x59, 0x08, 0x01};
  TDescriptorLoop l(loop);
  TDescriptor d;
  ASSERT_TRUE(l.Next(d));
  EXPECT_EQ(d.descriptor_tag, 0x0A);
  EXPECT_EQ(d.data.size(), 4u);
  ASSERT_TRUE(l.Next(d));
  EXPECT_EQ(d.descriptor_tag, 0x52);
  EXPECT_EQ(d.data[0], 0x30);
  EXPECT_FALSE(l.Next(d));  // 0x59 claims 8 bytes, 1 is there
  EXPECT_FALSE(l.ok());
  // After an overrun, Next keeps answering false.
  EXPECT_FALSE(l.Next(d));

  // A tag without its length byte is an overrun too.
  const Bytes lone = {0x48};
  TDescriptorLoop one(lone);
  EXPECT_FALSE(one.Next(d));
  EXPECT_FALSE(one.ok());
  // Find stops at the overrun, so the 0x59 tag present in the bytes is not found.
  EXPECT_FALSE(TDescriptorLoop::Find(loop, 0x59));
  EXPECT_TRUE(TDescriptorLoop::Find(loop, 0x52));
}

}  // namespace

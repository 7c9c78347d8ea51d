// The SI collector: which sections reach the handler, and what the owner may
// do from its handlers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PsiTestSupport.h"
#include "ts/EventInformationSection.h"
#include "ts/ExtendedTextSection.h"
#include "ts/MasterGuideSection.h"
#include "ts/SIParser.h"

namespace {

using namespace vantoro::ts;
using namespace vantoro::ts::test;

// A PID that carries both an ETT and an EIT table in the removal test below.
constexpr uint16_t kEttPid = 0x1E00;

// An EIT section of one event without descriptors: transport_stream_id,
// original_network_id, segment_last_section_number, last_table_id, event.
Bytes EITSection(uint8_t tableId, uint16_t serviceId, uint8_t version = 1, bool current = true,
                 uint16_t eventId = 1) {
  // The event_id is split big-endian over two bytes, so eventId 0x0102 becomes 0x01, 0x02. The
  // last_table_id byte repeats tableId.
  return MakeSection({tableId, serviceId, version, current},
                     {0x00, 0x01, 0x00, 0x02, 0x00, tableId,
                      static_cast<uint8_t>(eventId >> 8), static_cast<uint8_t>(eventId),
                      0xC0, 0x79, 0x12, 0x45, 0x00, 0x01, 0x30, 0x00, 0x80, 0x00});
}

// An EIT section of the given total length: its one event carries a private
// descriptor loop that fills it.
Bytes EITSectionOfLength(size_t total) {
  // 14 bytes before the event (an 8-byte long header plus 6 fixed body bytes), 12 fixed event
  // bytes (event_id 2, start time 5, duration 3, loop length 2) and a 4-byte CRC.
  constexpr size_t kFixed = 14 + 12 + 4;
  Bytes descriptors;
  size_t left = total - kFixed;
  while (left > 0) {
    // A descriptor holds at most 257 bytes: a 2-byte tag and length, then up to 255 bytes of data.
    // For total 4093, left starts at 4063: fifteen full descriptors take 3855 bytes, and the last
    // one takes the remaining 208, with n = 206.
    const size_t n = std::min<size_t>(left, 257) - 2;
    descriptors.push_back(0x80);
    descriptors.push_back(static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i) descriptors.push_back(static_cast<uint8_t>(i * 7));
    left -= n + 2;
  }
  // The descriptor loop length's top four bits share a byte with 0x80. With 4063 descriptor bytes
  // (0x0FDF) the two bytes are 0x8F, 0xDF.
  Bytes body = {0x00, 0x01, 0x00, 0x02, 0x00, 0x50, 0x00, 0x07, 0xC0, 0x79, 0x12, 0x45, 0x00, 0x01, 0x30, 0x00,
                static_cast<uint8_t>(0x80 | descriptors.size() >> 8), static_cast<uint8_t>(descriptors.size())};
  body.insert(body.end(), descriptors.begin(), descriptors.end());
  return MakeSection({0x50, 0x1234}, body);
}

Bytes ETTSection(uint16_t sourceId, uint16_t eventId) {
  // The source id fills the top 16 bits, the event id starts at bit 2, and the low bits are 2. For
  // source 1 and event 2 this gives 0x0001000A.
  const uint32_t etm = uint32_t{sourceId} << 16 | uint32_t{eventId} << 2 | 2;
  return MakeSection({kETTTableId, 0, 1},
                     {0x00, static_cast<uint8_t>(etm >> 24), static_cast<uint8_t>(etm >> 16),
                      static_cast<uint8_t>(etm >> 8), static_cast<uint8_t>(etm), 0x00});
}

// The sections a collector hands out, as bytes, with their PID.
struct Received {
  uint16_t pid;
  Bytes bytes;
  // Defaulted equality lets whole vectors of deliveries be compared with EXPECT_EQ.
  bool operator==(const Received&) const = default;
};

// Wraps a TSIParser whose handler records each delivered table's PID and section bytes, in the
// order of delivery.
class Recorder {
 public:
  Recorder()
      : parser([this](const TSITable& t) {
          // The bytes are copied at once because the table keeps only the last section of its key,
          // and the next section replaces it.
          const auto b = t.Section()->Bytes();
          received.push_back({t.PID(), Bytes(b.begin(), b.end())});
        }) {}

  void Push(const std::vector<Packet>& packets) {
    for (const auto& p : packets) parser.PushPacket(p);
  }

  TSIParser parser;
  std::vector<Received> received;
};

TEST(SIParserTest, ALongScheduleSectionOverTwentyThreePacketsIsDeliveredOnceIntact) {
  Recorder r;
  r.parser.AddTable(kEITPID, 0x50);
  // The first packet holds 183 section bytes after the pointer_field. The remaining 3910 bytes
  // need 22 packets of 184 bytes, so there are 23 packets in all.
  const Bytes section = EITSectionOfLength(4093);
  const auto packets = Packetizer(kEITPID).Pack({section});
  ASSERT_EQ(packets.size(), 23u);
  r.Push(packets);
  ASSERT_EQ(r.received.size(), 1u);
  EXPECT_EQ(r.received[0].bytes, section);

  // One byte more than a private section may have: not delivered cut.
  r.Push(Packetizer(kEITPID, 7).Pack({EITSectionOfLength(4097)}));
  EXPECT_EQ(r.received.size(), 1u);
}

TEST(SIParserTest, OnlyRegisteredCurrentSectionsReachTheHandler) {
  const Bytes actual = EITSection(0x4E, 1);
  const Bytes other = EITSection(0x4F, 2);
  // A section with version 2 and current_next_indicator clear, which the parser must drop even
  // though its table_id is registered.
  const Bytes next = EITSection(0x4E, 3, 2, /*current=*/false);
  const Bytes onAnotherPid = EITSection(0x4E, 4);
  struct Case {
    const char* name;
    std::vector<uint8_t> registered;  // table_ids on the EIT PID
    std::vector<Bytes> sent;
    std::vector<Bytes> delivered;
  };
  const std::vector<Case> cases = {
      {"registered tables", {0x4E, 0x4F}, {actual, other}, {actual, other}},
      {"an unregistered table", {0x4E}, {other, actual}, {actual}},
      {"a next section", {0x4E}, {next, actual}, {actual}},
      {"nothing registered on the table_id", {0x50}, {actual, other}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    for (uint8_t t : c.registered) r.parser.AddTable(kEITPID, t);
    r.Push(Packetizer(kEITPID).Pack(c.sent));
    // Every case also sends a registered table_id on PID 0x0013. Nothing is registered on that
    // PID, so the section never shows in want.
    r.Push(Packetizer(0x0013).Pack({onAnotherPid}));
    std::vector<Received> want;
    for (const auto& b : c.delivered) want.push_back({kEITPID, b});
    EXPECT_EQ(r.received, want);
  }
}

TEST(SIParserTest, ASectionOfAnUnregisteredTableDoesNotCostTheOneBehindItInThePacket) {
  // The PSIP base PID carries the STT, the MGT, the VCT and the RRT; an
  // owner that wants the MGT only must still get it when another table
  // comes first in the packet. Stuffing then ends the packet's sections.
  Recorder r;
  r.parser.AddTable(kPSIPBasePID, kMGTTableId);
  // Table id 0xCD is not registered, so this section must be skipped without losing the MGT packed
  // right behind it.
  const Bytes stt = MakeSectionOfLength({0xCD, 0}, 20);
  const Bytes mgt = MakeSection({kMGTTableId, 0, 3}, {0x00, 0x00, 0x00, 0xF0, 0x00});
  const Bytes afterStuffing = MakeSection({kMGTTableId, 0, 4}, {0x00, 0x00, 0x00, 0xF0, 0x00});
  // The 0xFF byte stands where a table_id would be, so afterStuffing behind it must not be
  // delivered.
  r.parser.PushPacket(MakeUnitStart({kPSIPBasePID, true, 0}, 0, Concat({stt, mgt, Bytes{0xFF}, afterStuffing})));
  ASSERT_EQ(r.received.size(), 1u);
  EXPECT_EQ(r.received[0].bytes, mgt);
}

TEST(SIParserTest, RemovingTheETTStopsItsSectionsAtOnceWhileTheEITOnThePIDGoesOn) {
  // An ETT and an EIT section in every packet; after the first packet the
  // owner removes the ETT.
  Recorder r;
  r.parser.AddTable(kEttPid, kETTTableId);
  r.parser.AddTable(kEttPid, kEITPresentFollowingActual);
  Packetizer pack(kEttPid);
  const auto first = pack.Pack({ETTSection(1, 1), EITSection(0x4E, 1)});
  r.Push(first);
  ASSERT_EQ(r.received.size(), 2u);
  // The EIT stays registered on the same PID, which is why HasPID remains true after the ETT is
  // removed.
  r.parser.RemoveTable(kEttPid, kETTTableId);
  EXPECT_FALSE(r.parser.HasTable(kEttPid, kETTTableId));
  EXPECT_TRUE(r.parser.HasPID(kEttPid));
  // The EIT is sent again with version 2. It is the only section of this packet that may arrive,
  // as the third delivery.
  r.Push(pack.Pack({ETTSection(1, 2), EITSection(0x4E, 2, 2)}));
  ASSERT_EQ(r.received.size(), 3u);
  EXPECT_EQ(r.received[2].bytes[0], kEITPresentFollowingActual);
}

TEST(SIParserTest, ThePreFilterDecidesBeforeParsingAndABadCRCGoesToTheRejectHandler) {
  Recorder r;
  r.parser.AddTable(kEITPID, 0x4E);
  std::vector<uint16_t> asked;
  r.parser.SetPreFilter([&](std::span<const uint8_t> s, uint16_t pid) {
    // Bytes 3 and 4 of a long section header hold service_id (the table_id_extension). The filter
    // sees all three sections, so it runs before any CRC check.
    asked.push_back(ReadU16BE(&s[3]));
    EXPECT_EQ(pid, kEITPID);
    return ReadU16BE(&s[3]) != 2;  // the owner has service 2 already
  });
  std::vector<Bytes> rejected;
  r.parser.SetRejectHandler([&](std::span<const uint8_t> s, uint16_t) { rejected.emplace_back(s.begin(), s.end()); });

  Bytes damaged = EITSection(0x4E, 3);
  // Flipping one bit inside the event data breaks the CRC. The section still passes the pre-filter
  // and then goes to the reject handler instead of the table handler.
  damaged[20] ^= 0x01;
  const Bytes good = EITSection(0x4E, 1);
  r.Push(Packetizer(kEITPID).Pack({good, EITSection(0x4E, 2), damaged}));

  EXPECT_EQ(asked, (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(r.received, (std::vector<Received>{{kEITPID, good}}));
  EXPECT_EQ(rejected, (std::vector<Bytes>{damaged}));
}

TEST(SIParserTest, PushPacketTellsWhetherThePayloadWentToAnAssembler) {
  TSIParser parser([](const TSITable&) {});
  parser.AddTable(kEITPID, 0x4E);
  const Bytes s = EITSection(0x4E, 1);
  auto withSync = [](Packet p, uint8_t sync) {
    p[0] = sync;
    return p;
  };
  struct Case {
    const char* name;
    Packet packet;
    bool taken;
    uint64_t badSync;
  };
  // BadSyncCount is cumulative over the one parser. Only the missing sync byte raises it.
  // Transport error, scrambling, a missing payload and a foreign PID leave it at 1.
  const std::vector<Case> cases = {
      {"a section start", MakeUnitStart({kEITPID, true, 0}, 0, s), true, 0},
      {"no sync byte", withSync(MakeUnitStart({kEITPID, true, 1}, 0, s), 0x48), false, 1},
      {"transport error", MakeUnitStart({kEITPID, true, 2, -1, true}, 0, s), false, 1},
      {"scrambled", MakeUnitStart({kEITPID, true, 3, -1, false, 2}, 0, s), false, 1},
      {"no payload", MakePacket({kEITPID, false, 4, 183, false, 0, false}, {}), false, 1},
      {"another PID", MakeUnitStart({0x13, true, 0}, 0, s), false, 1},
      {"a continuation", MakePacket({kEITPID, false, 5}, s), true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parser.PushPacket(c.packet), c.taken);
    EXPECT_EQ(parser.BadSyncCount(), c.badSync);
  }
  // A 12-byte span is not a whole packet; it is refused and counted with the bad sync bytes.
  EXPECT_FALSE(parser.PushPacket(std::span<const uint8_t>(s.data(), 12)));
  EXPECT_EQ(parser.BadSyncCount(), 2u);
}

TEST(SIParserTest, TheLastSectionOfAKeyLivesUntilTheNextResetOrClear) {
  Recorder r;
  r.parser.AddTable(kEITPID, 0x4E);
  r.parser.AddTable(kEITPID, 0x4F);
  Packetizer pack(kEITPID);
  // Two 0x4E sections are sent, and the table keeps only the later one, service 2.
  r.Push(pack.Pack({EITSection(0x4E, 1), EITSection(0x4F, 9), EITSection(0x4E, 2)}));

  const auto* actual = r.parser.Table(kEITPID, 0x4E)->SectionAs<TEventInformationSection>();
  ASSERT_NE(actual, nullptr);
  EXPECT_EQ(actual->service_id(), 2);
  EXPECT_EQ(r.parser.Table(kEITPID, 0x4F)->SectionAs<TEventInformationSection>()->service_id(), 9);
  // Asking for a section type other than the one held yields nullptr.
  EXPECT_EQ(r.parser.Table(kEITPID, 0x4F)->SectionAs<TExtendedTextSection>(), nullptr);

  // Reset drops the held sections but keeps the registrations, so the next 0x4E section is still
  // delivered: 3 deliveries plus 1 makes 4.
  r.parser.Reset();
  EXPECT_EQ(r.parser.Table(kEITPID, 0x4E)->Section(), nullptr);
  EXPECT_TRUE(r.parser.HasTable(kEITPID, 0x4E));
  r.Push(pack.Pack({EITSection(0x4E, 3)}));
  EXPECT_EQ(r.received.size(), 4u);

  // Clear drops the registrations as well, so the next section is not delivered and the count
  // stays 4.
  r.parser.Clear();
  EXPECT_FALSE(r.parser.HasTable(kEITPID, 0x4E));
  EXPECT_FALSE(r.parser.HasPID(kEITPID));
  r.Push(pack.Pack({EITSection(0x4E, 4)}));
  EXPECT_EQ(r.received.size(), 4u);
}

TEST(SIParserTest, HandlersMayChangeTheRegistrationsWhileTheyRun) {
  // Three sections in one packet; the handler acts on each in turn. The
  // section it was given stays readable after it freed it.
  enum class Act { RemoveOwnTable, Reset, Clear };
  for (Act act : {Act::RemoveOwnTable, Act::Reset, Act::Clear}) {
    SCOPED_TRACE(static_cast<int>(act));
    std::vector<uint16_t> seen;
    // The handler has to be built before the parser exists, so it reaches the parser through a
    // pointer set right after construction.
    TSIParser* self = nullptr;
    TSIParser parser([&](const TSITable& t) {
      const auto* eit = t.SectionAs<TEventInformationSection>();
      switch (act) {
        case Act::RemoveOwnTable: self->RemoveTable(t.PID(), t.table_id()); break;
        case Act::Reset: self->Reset(); break;
        case Act::Clear: self->Clear(); break;
      }
      // Adding a table from inside the handler must still take effect, as checked after the
      // packet.
      self->AddTable(0x0100, 0x4E);
      seen.push_back(eit->service_id());
      seen.push_back(eit->Events().at(0).event_id);
    });
    self = &parser;
    parser.SetPreFilter([&](std::span<const uint8_t>, uint16_t) {
      // A packet pushed from within the pre-filter is refused while the parser is already handling
      // one.
      EXPECT_FALSE(parser.PushPacket(MakeUnitStart({kEITPID, true, 9}, 0, EITSection(0x4E, 5))));
      return true;
    });
    parser.AddTable(kEITPID, 0x4E);
    parser.AddTable(kEITPID, 0x4F);
    parser.PushPacket(MakeUnitStart({kEITPID, true, 0}, 0,
                                    Concat({EITSection(0x4E, 1, 1, true, 11), EITSection(0x4F, 2, 1, true, 22),
                                            EITSection(0x4E, 3, 1, true, 33)})));
    EXPECT_TRUE(parser.HasTable(0x0100, 0x4E));
    switch (act) {
      case Act::RemoveOwnTable:  // each table once
        // After 0x4E is removed on its first section, the third section, service 3 with event 33,
        // is dropped. 0x4F still arrives once.
        EXPECT_EQ(seen, (std::vector<uint16_t>{1, 11, 2, 22}));
        break;
      case Act::Reset:  // the packet's rest is dropped with the buffer
      case Act::Clear:
        EXPECT_EQ(seen, (std::vector<uint16_t>{1, 11}));
        break;
    }
  }
}

}  // namespace

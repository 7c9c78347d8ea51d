#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "PsiTestSupport.h"
#include "ts/PATSection.h"
#include "ts/PMTSection.h"
#include "ts/SDTSection.h"
#include "ts/SISection.h"

namespace {

using namespace vantoro::ts;
using namespace vantoro::ts::test;

constexpr uint16_t kPid = 0x100;

struct Delivered {
  Bytes bytes;
  uint8_t version;
  bool current_next;
};

// Records every section handed to the handler.
class Collector {
 public:
  explicit Collector(TSISection& s, bool answer = false) : answer_(answer) {
    s.SetSectionHandler([this](TSISection& sec) {
      const auto b = sec.Section();
      sections.push_back({Bytes(b.begin(), b.end()), sec.Version(), sec.CurrentNext()});
      return answer_;
    });
  }
  std::vector<Bytes> Bytes_() const {
    std::vector<Bytes> out;
    for (const auto& d : sections) out.push_back(d.bytes);
    return out;
  }
  std::vector<Delivered> sections;

 private:
  bool answer_;
};

void PushAll(TSISection& s, const std::vector<Packet>& packets) {
  for (const auto& p : packets) s.PushPacket(p);
}

Bytes Slice(const Bytes& b, size_t from, size_t to) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

TSISection MakePMTLike() { return TSISection(kSectionCapacity, kPid, 0x02, 0x02); }

// --- Splitting, joining and stuffing --------------------------------------

TEST(SISectionTest, SectionInOnePacketIsDeliveredOnceAndTheStuffingEndsAssembling) {
  TSISection s = MakePMTLike();
  Collector c(s);
  const Bytes sec = MakeSectionOfLength({0x02, 7, 13, true}, 40);
  s.PushPacket(MakeUnitStart({kPid, true, 0}, 0, sec));

  ASSERT_EQ(c.sections.size(), 1u);
  EXPECT_EQ(c.sections[0].bytes, sec);
  EXPECT_EQ(c.sections[0].version, 13);
  EXPECT_TRUE(c.sections[0].current_next);
  EXPECT_EQ(s.Version(), 13);
  EXPECT_FALSE(s.Assembling());
  EXPECT_FALSE(s.Done());
}

TEST(SISectionTest, SectionsSplitOverPacketsAtEveryBoundary) {
  // 183 fills the first packet behind the pointer exactly; 184 leaves one
  // byte for the next; 1024 is the largest that fits the buffer.
  for (size_t total : {12, 182, 183, 184, 185, 366, 367, 368, 551, 1000, 1023, 1024}) {
    SCOPED_TRACE(total);
    TSISection s = MakePMTLike();
    Collector c(s);
    const Bytes sec = MakeSectionOfLength({0x02, 1, 3}, total);
    PushAll(s, Packetizer(kPid).Pack({sec}));
    ASSERT_EQ(c.sections.size(), 1u);
    EXPECT_EQ(c.sections[0].bytes, sec);
  }
}

TEST(SISectionTest, TailBeforeThePointerFinishesTheSectionThenANewOneStarts) {
  TSISection s = MakePMTLike();
  Collector c(s);
  const Bytes first = MakeSectionOfLength({0x02, 1, 1}, 200);
  const Bytes second = MakeSectionOfLength({0x02, 2, 1}, 60);
  // Packet 1: the first 183 bytes. Packet 2: the 17-byte tail, then the
  // pointer's target: a second section after 5 stuffing bytes.
  s.PushPacket(MakeUnitStart({kPid, true, 4}, 0, Slice(first, 0, 183)));
  EXPECT_TRUE(c.sections.empty());
  const Bytes tailAndNext = Concat({Slice(first, 183, 200), Bytes(5, 0xFF), second});
  s.PushPacket(MakeUnitStart({kPid, true, 5}, 17 + 5, tailAndNext));

  ASSERT_EQ(c.sections.size(), 2u);
  EXPECT_EQ(c.sections[0].bytes, first);
  EXPECT_EQ(c.sections[1].bytes, second);
}

TEST(SISectionTest, SeveralSectionsInOnePacketThenStuffing) {
  TSISection s = MakePMTLike();
  Collector c(s);
  const Bytes a = MakeSectionOfLength({0x02, 1}, 30);
  const Bytes b = MakeSectionOfLength({0x02, 2}, 50);
  const Bytes d = MakeSectionOfLength({0x02, 3}, 12);
  s.PushPacket(MakeUnitStart({kPid, true, 0}, 0, Concat({a, b, d})));
  ASSERT_EQ(c.sections.size(), 3u);
  EXPECT_EQ(c.Bytes_(), (std::vector<Bytes>{a, b, d}));
  EXPECT_FALSE(s.Assembling());

  // The stuffing ended assembling: a following packet without unit start is
  // not taken for a section, even if it looks like one.
  s.PushPacket(MakePacket({kPid, false, 1}, MakeSectionOfLength({0x02, 9}, 40)));
  EXPECT_EQ(c.sections.size(), 3u);
}

TEST(SISectionTest, RandomPacketisationDeliversEveryAcceptedSectionInOrder) {
  // Sections of many lengths, some of another table_id (skipped), packed
  // back to back with random adaptation fields, stuffing after some
  // sections and packets sent twice.
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::vector<Bytes> sections, expected;
    for (int i = 0; i < 30; ++i) {
      const size_t total = rng() % 4 == 0 ? 12 + rng() % 1013 : 12 + rng() % 200;
      const uint8_t tid = rng() % 5 == 0 ? 0x46 : 0x42;
      sections.push_back(MakeSectionOfLength({tid, static_cast<uint16_t>(i), static_cast<uint8_t>(i % 32)},
                                             total, static_cast<uint8_t>(rng())));
      if (tid == 0x42) expected.push_back(sections.back());
    }
    TSDTSection s;  // actual only
    Collector c(s);
    PushAll(s, Packetizer(kSDTPID, static_cast<uint8_t>(seed)).Pack(sections, &rng));
    EXPECT_EQ(c.Bytes_(), expected);
  }
}

TEST(SISectionTest, RepeatedSectionsAreDeliveredEachTime) {
  // Tables are sent over and over; the handler's version rule, not the
  // assembler, decides what is new.
  TPATSection s;
  Collector c(s);
  const Bytes pat = MakePAT(0x1234, 5, {{1, 0x100}, {2, 0x200}});
  Packetizer packer(kPATPID);
  for (int i = 0; i < 20; ++i) PushAll(s, packer.Pack({pat}));
  ASSERT_EQ(c.sections.size(), 20u);
  for (const auto& d : c.sections) EXPECT_EQ(d.bytes, pat);
}

TEST(SISectionTest, PayloadBeyondABufferFullIsNotLost) {
  // PushBytes takes in what fits, delivers the section in front and then the
  // rest: a 1000-byte and a 60-byte section in one call.
  TSISection s = MakePMTLike();
  Collector c(s);
  const Bytes a = MakeSectionOfLength({0x02, 1}, 1000);
  const Bytes b = MakeSectionOfLength({0x02, 2}, 60);
  // A unit start whose section begins in the packet's last byte.
  Bytes lead(182, 0xFF);
  lead.push_back(a[0]);
  s.PushPacket(MakeUnitStart({kPid, true, 0}, 182, lead));
  ASSERT_TRUE(s.Assembling());
  ASSERT_EQ(s.Fill(), 1u);
  const Bytes both = Concat({Slice(a, 1, a.size()), b});
  EXPECT_FALSE(s.PushBytes(both.data(), both.size()));
  EXPECT_EQ(c.Bytes_(), (std::vector<Bytes>{a, b}));
}

// --- Continuity ------------------------------------------------------------

TEST(SISectionTest, PacketRepeatedWithTheSameCounterIsIgnored) {
  TSISection s = MakePMTLike();
  Collector c(s);
  const Bytes sec = MakeSectionOfLength({0x02, 1}, 500);
  const auto packets = Packetizer(kPid).Pack({sec});
  ASSERT_EQ(packets.size(), 3u);
  // Every packet twice, the unit start included.
  for (const auto& p : packets) {
    s.PushPacket(p);
    s.PushPacket(p);
  }
  ASSERT_EQ(c.sections.size(), 1u);
  EXPECT_EQ(c.sections[0].bytes, sec);

  // A section that ends in its unit-start packet, repeated: delivered once.
  TSISection t = MakePMTLike();
  Collector ct(t);
  const Packet single = MakeUnitStart({kPid, true, 9}, 0, MakeSectionOfLength({0x02, 1}, 40));
  t.PushPacket(single);
  t.PushPacket(single);
  EXPECT_EQ(ct.sections.size(), 1u);
}

TEST(SISectionTest, SkippedCounterAbandonsTheSectionUntilTheNextUnitStart) {
  TSISection s = MakePMTLike();
  Collector c(s);
  const Bytes sec = MakeSectionOfLength({0x02, 1}, 500);
  auto packets = Packetizer(kPid, 3).Pack({sec});
  ASSERT_EQ(packets.size(), 3u);
  s.PushPacket(packets[0]);
  s.PushPacket(packets[2]);  // counter 5 after 3
  EXPECT_FALSE(s.Assembling());
  EXPECT_TRUE(c.sections.empty());

  // The next unit start recovers.
  PushAll(s, Packetizer(kPid, 6).Pack({sec}));
  ASSERT_EQ(c.sections.size(), 1u);
  EXPECT_EQ(c.sections[0].bytes, sec);
}

TEST(SISectionTest, TailAfterACounterGapDoesNotFinishTheSection) {
  TSISection s = MakePMTLike();
  Collector c(s);
  const Bytes first = MakeSectionOfLength({0x02, 1}, 200);
  const Bytes second = MakeSectionOfLength({0x02, 2}, 40);
  s.PushPacket(MakeUnitStart({kPid, true, 4}, 0, Slice(first, 0, 183)));
  // Counter 6: the packet with counter 5 is missing, so the 17 bytes before
  // the pointer are not the first section's tail.
  s.PushPacket(MakeUnitStart({kPid, true, 6}, 17, Concat({Slice(first, 183, 200), second})));
  EXPECT_EQ(c.Bytes_(), (std::vector<Bytes>{second}));
}

TEST(SISectionTest, DiscontinuityIndicatorAllowsARepeatedCounter) {
  TSISection s = MakePMTLike();
  Collector c(s);
  const Bytes a = MakeSectionOfLength({0x02, 1}, 40);
  const Bytes b = MakeSectionOfLength({0x02, 2}, 40);
  s.PushPacket(MakeUnitStart({kPid, true, 7}, 0, a));
  Packet p = MakeUnitStart({kPid, true, 7, 1}, 0, b);
  p[5] = 0x80;  // discontinuity_indicator
  s.PushPacket(p);
  EXPECT_EQ(c.Bytes_(), (std::vector<Bytes>{a, b}));
}

// --- Filters ---------------------------------------------------------------

TEST(SISectionTest, WrongCRCIsNotDeliveredWithTheCheckOnAndIsWithItOff) {
  Bytes bad = MakeSectionOfLength({0x02, 1}, 80);
  bad[20] ^= 0x01;
  const Bytes good = MakeSectionOfLength({0x02, 2}, 40);
  const Packet packet = MakeUnitStart({kPid, true, 0}, 0, Concat({bad, good}));

  TPMTSection on(kPid);
  EXPECT_TRUE(on.CRCCheck());
  Collector cOn(on);
  on.PushPacket(packet);
  // The damaged section is skipped; the one behind it still arrives.
  EXPECT_EQ(cOn.Bytes_(), (std::vector<Bytes>{good}));

  TPMTSection off(kPid);
  off.SetCRCCheck(false);
  Collector cOff(off);
  off.PushPacket(packet);
  EXPECT_EQ(cOff.Bytes_(), (std::vector<Bytes>{bad, good}));
}

TEST(SISectionTest, TableIdOutsideTheRangeIsSkipped) {
  const Bytes actual1 = MakeSectionOfLength({0x42, 1}, 40);
  const Bytes other = MakeSectionOfLength({0x46, 2}, 40);
  const Bytes actual2 = MakeSectionOfLength({0x42, 3}, 40);
  const Packet packet = MakeUnitStart({kSDTPID, true, 0}, 0, Concat({other, actual1, other, actual2}));

  TSDTSection actualOnly;
  Collector a(actualOnly);
  actualOnly.PushPacket(packet);
  EXPECT_EQ(a.Bytes_(), (std::vector<Bytes>{actual1, actual2}));

  TSDTSection withOther(true);
  EXPECT_EQ(withOther.TableIdHigh(), 0x46);
  Collector w(withOther);
  withOther.PushPacket(packet);
  EXPECT_EQ(w.Bytes_(), (std::vector<Bytes>{other, actual1, other, actual2}));
}

TEST(SISectionTest, PMTServiceIdFilter) {
  const Bytes p1 = MakeSectionOfLength({0x02, 0x0D49}, 40);
  const Bytes p2 = MakeSectionOfLength({0x02, 0x0D4A}, 40);
  const Packet packet = MakeUnitStart({kPid, true, 0}, 0, Concat({p1, p2}));

  TPMTSection any(kPid);
  EXPECT_EQ(any.ServiceID(), kAnyService);
  Collector ca(any);
  any.PushPacket(packet);
  EXPECT_EQ(ca.Bytes_(), (std::vector<Bytes>{p1, p2}));

  TPMTSection one(kPid, 0x0D4A);
  Collector co(one);
  one.PushPacket(packet);
  EXPECT_EQ(co.Bytes_(), (std::vector<Bytes>{p2}));
}

TEST(SISectionTest, VersionAndCurrentNextOfEachDeliveredSection) {
  TSISection s = MakePMTLike();
  Collector c(s);
  const Bytes current = MakeSectionOfLength({0x02, 1, 31, true}, 40);
  const Bytes next = MakeSectionOfLength({0x02, 1, 0, false}, 40);
  s.PushPacket(MakeUnitStart({kPid, true, 0}, 0, Concat({current, next})));
  ASSERT_EQ(c.sections.size(), 2u);
  EXPECT_EQ(c.sections[0].version, 31);
  EXPECT_TRUE(c.sections[0].current_next);
  EXPECT_EQ(c.sections[1].version, 0);
  EXPECT_FALSE(c.sections[1].current_next);
}

TEST(SISectionTest, WithoutAHandlerNothingIsRecorded) {
  TSISection s = MakePMTLike();
  s.PushPacket(MakeUnitStart({kPid, true, 0}, 0, MakeSectionOfLength({0x02, 1, 9}, 40)));
  EXPECT_EQ(s.Version(), 0);
  EXPECT_FALSE(s.CurrentNext());
}

// --- Handlers and states ---------------------------------------------------

TEST(SISectionTest, HandlerReturningTrueMakesTheObjectDoneUntilReset) {
  TSISection s = MakePMTLike();
  Collector c(s, true);
  const Bytes a = MakeSectionOfLength({0x02, 1}, 40);
  const Bytes b = MakeSectionOfLength({0x02, 2}, 40);
  // Once a handler said "complete", later sections of the same call are
  // not delivered.
  s.PushPacket(MakeUnitStart({kPid, true, 0}, 0, Concat({a, b})));
  EXPECT_TRUE(s.Done());
  EXPECT_EQ(c.Bytes_(), (std::vector<Bytes>{a}));

  s.PushPacket(MakeUnitStart({kPid, true, 1}, 0, b));
  EXPECT_EQ(c.sections.size(), 1u);

  s.Reset();
  EXPECT_FALSE(s.Done());
  s.PushPacket(MakeUnitStart({kPid, true, 2}, 0, b));
  EXPECT_EQ(c.Bytes_(), (std::vector<Bytes>{a, b}));
}

TEST(SISectionTest, CompletionHandlerHasTheLastWord) {
  const Bytes a = MakeSectionOfLength({0x02, 1}, 40);
  for (bool completion : {false, true}) {
    SCOPED_TRACE(completion);
    TSISection s = MakePMTLike();
    Collector c(s, true);
    int calls = 0;
    s.SetCompletionHandler([&](TSISection&) {
      ++calls;
      return completion;
    });
    s.PushPacket(MakeUnitStart({kPid, true, 0}, 0, a));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(s.Done(), completion);
  }

  // Not asked when no section handler said "complete".
  TSISection s = MakePMTLike();
  Collector c(s, false);
  int calls = 0;
  s.SetCompletionHandler([&](TSISection&) { return ++calls, true; });
  s.PushPacket(MakeUnitStart({kPid, true, 0}, 0, a));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(s.Done());
}

TEST(SISectionTest, TheTailCanCompleteTheTable) {
  TSISection s = MakePMTLike();
  Collector c(s, true);
  const Bytes first = MakeSectionOfLength({0x02, 1}, 200);
  const Bytes second = MakeSectionOfLength({0x02, 2}, 40);
  s.PushPacket(MakeUnitStart({kPid, true, 0}, 0, Slice(first, 0, 183)));
  s.PushPacket(MakeUnitStart({kPid, true, 1}, 17, Concat({Slice(first, 183, 200), second})));
  EXPECT_TRUE(s.Done());
  EXPECT_EQ(c.Bytes_(), (std::vector<Bytes>{first}));
}

TEST(SISectionTest, ExceptionInTheHandlerCountsAsNotComplete) {
  TSISection s = MakePMTLike();
  int calls = 0;
  s.SetSectionHandler([&](TSISection&) -> bool {
    ++calls;
    throw std::runtime_error("bad table");
  });
  s.PushPacket(MakeUnitStart(
      {kPid, true, 0}, 0, Concat({MakeSectionOfLength({0x02, 1}, 40), MakeSectionOfLength({0x02, 2}, 40)})));
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(s.Done());
}

TEST(SISectionTest, HandlerCannotFeedItsOwnSection) {
  TSISection s = MakePMTLike();
  const Packet again = MakeUnitStart({kPid, true, 1}, 0, MakeSectionOfLength({0x02, 2}, 40));
  int calls = 0;
  s.SetSectionHandler([&](TSISection& self) {
    ++calls;
    self.PushPacket(again);
    return false;
  });
  s.PushPacket(MakeUnitStart({kPid, true, 0}, 0, MakeSectionOfLength({0x02, 1}, 40)));
  EXPECT_EQ(calls, 1);
}

TEST(SISectionTest, ResetAndSetPID) {
  TPMTSection s(0x100);
  Collector c(s);
  s.PushPacket(MakeUnitStart({0x100, true, 0}, 0, MakeSectionOfLength({0x02, 1, 4}, 300)));
  EXPECT_TRUE(s.Assembling());
  s.SetHandledVersion(4);

  s.SetPID(0x200);
  EXPECT_EQ(s.PID(), 0x200);
  EXPECT_FALSE(s.Assembling());
  EXPECT_EQ(s.HandledVersion(), kNoVersion);
  // The section in progress is gone: its continuation is ignored.
  s.PushPacket(MakePacket({0x200, false, 1}, Bytes(184, 0x11)));
  EXPECT_TRUE(c.sections.empty());
}

TEST(SISectionTest, VersionRuleHelpers) {
  TSISection s = MakePMTLike();
  int taken = 0;
  s.SetSectionHandler([&](TSISection& sec) {
    if (sec.IsNewVersion()) {
      sec.MarkHandled();
      ++taken;
    }
    return false;
  });
  Packetizer packer(kPid);
  for (uint8_t v : {3, 3, 3, 4, 4}) PushAll(s, packer.Pack({MakeSectionOfLength({0x02, 1, v}, 40)}));
  EXPECT_EQ(taken, 2);
  EXPECT_EQ(s.HandledVersion(), 4);
  // A "next" section is never new.
  PushAll(s, packer.Pack({MakeSectionOfLength({0x02, 1, 5, false}, 40)}));
  EXPECT_EQ(taken, 2);
  s.Reset();
  PushAll(s, packer.Pack({MakeSectionOfLength({0x02, 1, 4}, 40)}));
  EXPECT_EQ(taken, 3);
}

TEST(SISectionTest, CopyFromKeepsTheSectionForLaterLookups) {
  TPATSection live;
  TPATSection copy;
  const Bytes pat = MakePAT(0x0042, 1, {{0, 0x10}, {100, 0x64}, {200, 0x1FFE}});
  live.SetSectionHandler([&](TSISection& s) {
    copy.CopyFrom(s);
    return false;
  });
  live.SetCRCCheck(false);
  PushAll(live, Packetizer(kPATPID).Pack({pat}));
  // The live buffer is reused; the copy holds the section.
  PushAll(live, Packetizer(kPATPID, 5).Pack({Bytes(100, 0xFF)}));

  EXPECT_EQ(Bytes(copy.Section().begin(), copy.Section().end()), pat);
  EXPECT_FALSE(copy.CRCCheck());
  EXPECT_FALSE(copy.Assembling());
  EXPECT_EQ(copy.Fill(), pat.size());
  EXPECT_EQ(copy.PMTPIDOf(100), 0x64);
  EXPECT_EQ(copy.PMTPIDOf(200), 0x1FFE);
  EXPECT_EQ(copy.TransportStreamID(), 0x0042);

  // Into a smaller object the section is cut to its capacity.
  TSISection small(16, 0, 0, 0);
  small.CopyFrom(copy);
  EXPECT_EQ(small.Section().size(), 16u);
}

TEST(SISectionTest, NoCapacityMeansNoBufferAndDone) {
  TSISection s(0, kPid, 0x02, 0x02);
  Collector c(s);
  EXPECT_TRUE(s.Done());
  EXPECT_FALSE(s.CRCCheck());
  s.PushPacket(MakeUnitStart({kPid, true, 0}, 0, MakeSectionOfLength({0x02, 1}, 40)));
  const uint8_t bytes[] = {0x02, 0xB0, 0x09};
  EXPECT_FALSE(s.PushBytes(bytes, sizeof bytes));
  s.Reset();
  EXPECT_TRUE(s.Done());
  EXPECT_TRUE(c.sections.empty());
  EXPECT_TRUE(s.Section().empty());
}

TEST(SISectionTest, CurrentSectionLength) {
  TSISection s = MakePMTLike();
  EXPECT_EQ(s.CurrentSectionLength(), kSectionCapacity);
  // Unit start with a section of 300 bytes in progress.
  s.PushPacket(MakeUnitStart({kPid, true, 0}, 0, MakeSectionOfLength({0x02, 1}, 300)));
  EXPECT_EQ(s.CurrentSectionLength(), 300u);
  // One that claims more than the buffer holds.
  s.PushPacket(MakeUnitStart({kPid, true, 1}, 0, Bytes{0x02, 0xB7, 0xFF, 0x00}));
  EXPECT_EQ(s.CurrentSectionLength(), kSectionCapacity);
  EXPECT_FALSE(s.Assembling());
}

// --- Packet and pointer_field abuse ----------------------------------------

TEST(SISectionTest, PointerFieldIsCheckedBeforeItsBytesAreUsed) {
  // A 200-byte section in progress (183 bytes held) needs a 17-byte tail.
  struct Case {
    const char* name;
    int adaptation;  // -1: none
    uint8_t pointer;
    bool tailFinishesSection;
  };
  const Case cases[] = {
      {"pointer 184 past the packet", -1, 184, false},
      {"pointer 255", -1, 255, false},
      {"pointer past the packet behind an adaptation field", 100, 83, false},
      {"pointer to the very end behind an adaptation field", 100, 82, true},
      // Offset 188: the tail is all there, but no section can start.
      {"pointer 183 without adaptation field", -1, 183, true},
  };
  const Bytes section = MakeSectionOfLength({0x02, 1}, 200);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSISection s = MakePMTLike();
    s.SetCRCCheck(false);  // the tail bytes here are not the section's own
    Collector col(s);
    s.PushPacket(MakeUnitStart({kPid, true, 0}, 0, Slice(section, 0, 183)));
    ASSERT_TRUE(s.Assembling());
    const Bytes tail = Concat({Slice(section, 183, 200), Bytes(200, 0xEE)});
    s.PushPacket(MakeUnitStart({kPid, true, 1, c.adaptation}, c.pointer, tail));
    EXPECT_FALSE(s.Assembling());
    EXPECT_EQ(col.sections.size(), c.tailFinishesSection ? 1u : 0u);
    if (c.tailFinishesSection) {
      EXPECT_EQ(Slice(col.sections[0].bytes, 0, 183), Slice(section, 0, 183));
    }
    // A continuation is not taken: nothing is assembling.
    s.PushPacket(MakePacket({kPid, false, 2}, Bytes(184, 0x02)));
    EXPECT_FALSE(s.Assembling());
  }
}

TEST(SISectionTest, PointerToTheLastByteStartsASectionThere) {
  TSISection s = MakePMTLike();
  Collector c(s);
  const Bytes sec = MakeSectionOfLength({0x02, 1}, 40);
  // Pointer 182: the section's table_id is the packet's last byte.
  Bytes payload(182, 0xFF);
  payload.push_back(sec[0]);
  s.PushPacket(MakeUnitStart({kPid, true, 0}, 182, payload));
  EXPECT_TRUE(s.Assembling());
  EXPECT_EQ(s.Fill(), 1u);
  s.PushPacket(MakePacket({kPid, false, 1}, Slice(sec, 1, sec.size())));
  EXPECT_EQ(c.Bytes_(), (std::vector<Bytes>{sec}));
}

TEST(SISectionTest, BytesBeforeThePointerAreOnlyEverATail) {
  // The section before ended exactly at the end of its packet; a later
  // pointer_field cannot make a section of the bytes it skips.
  TSISection s = MakePMTLike();
  s.SetCRCCheck(false);
  Collector c(s);
  const Bytes exact = MakeSectionOfLength({0x02, 1}, 183);
  s.PushPacket(MakeUnitStart({kPid, true, 0}, 0, exact));
  ASSERT_EQ(c.sections.size(), 1u);
  EXPECT_TRUE(s.Assembling());
  EXPECT_EQ(s.Fill(), 0u);
  const Bytes skipped = MakeSectionOfLength({0x02, 2}, 20);
  const Bytes next = MakeSectionOfLength({0x02, 3}, 20);
  s.PushPacket(MakeUnitStart({kPid, true, 1}, 20, Concat({skipped, next})));
  EXPECT_EQ(c.Bytes_(), (std::vector<Bytes>{exact, next}));
}

TEST(SISectionTest, DamagedScrambledAndPayloadlessPacketsAreIgnored) {
  const Bytes sec = MakeSectionOfLength({0x02, 1}, 40);
  struct Case {
    const char* name;
    Packet packet;
  };
  PacketHeader error{kPid, true, 0};
  error.transport_error = true;
  PacketHeader scrambled{kPid, true, 0};
  scrambled.scrambling = 2;
  PacketHeader noPayload{kPid, true, 0, 10};
  noPayload.payload = false;
  Packet longAdaptation = MakeUnitStart({kPid, true, 0, 0}, 0, sec);
  longAdaptation[4] = 183;  // no byte left for a payload
  Packet noSync = MakeUnitStart({kPid, true, 0}, 0, sec);
  noSync[0] = 0x48;
  Packet reservedControl = MakeUnitStart({kPid, true, 0}, 0, sec);
  reservedControl[3] &= 0xCF;  // adaptation_field_control 00
  Packet shortPacket = MakeUnitStart({kPid, true, 0}, 0, sec);
  shortPacket.resize(187);
  Packet longPacket = MakeUnitStart({kPid, true, 0}, 0, sec);
  longPacket.push_back(0x47);
  const Case cases[] = {
      {"transport_error_indicator", MakeUnitStart(error, 0, sec)},
      {"scrambled", MakeUnitStart(scrambled, 0, sec)},
      {"adaptation field only", MakeUnitStart(noPayload, 0, sec)},
      {"adaptation_field_length 183", longAdaptation},
      {"no sync byte", noSync},
      {"reserved adaptation_field_control", reservedControl},
      {"187 bytes", shortPacket},
      {"189 bytes", longPacket},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSISection s = MakePMTLike();
    Collector col(s);
    s.PushPacket(c.packet);
    EXPECT_TRUE(col.sections.empty());
    EXPECT_FALSE(s.Assembling());
  }

  // The largest adaptation field that leaves a payload: the pointer_field
  // is the last byte and points nowhere.
  TSISection s = MakePMTLike();
  s.PushPacket(MakeUnitStart({kPid, true, 0, 182}, 0, {}));
  EXPECT_FALSE(s.Assembling());
}

// --- Section length abuse --------------------------------------------------

TEST(SISectionTest, SectionLongerThanTheBufferIsNeverDelivered) {
  // section_length 1022 (1025 bytes) and the 12-bit maximum 4095, with a
  // correct CRC and with the CRC check off: never delivered truncated.
  for (size_t total : {1025, 1100, 4098}) {
    for (bool crc : {true, false}) {
      SCOPED_TRACE(testing::Message() << total << (crc ? " crc on" : " crc off"));
      TSISection s = MakePMTLike();
      s.SetCRCCheck(crc);
      Collector c(s);
      const Bytes tooLong = MakeSectionOfLength({0x02, 1}, total);
      const Bytes good = MakeSectionOfLength({0x02, 2}, 40);
      PushAll(s, Packetizer(kPid).Pack({tooLong}));
      EXPECT_TRUE(c.sections.empty());
      EXPECT_FALSE(s.Assembling());
      // The next unit start recovers.
      PushAll(s, Packetizer(kPid, 8).Pack({good}));
      EXPECT_EQ(c.Bytes_(), (std::vector<Bytes>{good}));
    }
  }
}

TEST(SISectionTest, SectionShorterThanALongHeaderStopsAssembling) {
  TSISection s = MakePMTLike();
  s.SetCRCCheck(false);
  Collector c(s);
  // section_length 8 (11 bytes), then a good section that must not be found
  // behind it.
  const Bytes tooShort = {0x02, 0xB0, 0x08, 0, 1, 0xC1, 0, 0, 1, 2, 3};
  s.PushPacket(MakeUnitStart({kPid, true, 0}, 0, Concat({tooShort, MakeSectionOfLength({0x02, 2}, 40)})));
  EXPECT_TRUE(c.sections.empty());
  EXPECT_FALSE(s.Assembling());
}

TEST(SISectionTest, PushBytesBeforeAnyUnitStartDeliversNothing) {
  TSISection s = MakePMTLike();
  Collector c(s);
  const Bytes sec = MakeSectionOfLength({0x02, 1}, 40);
  EXPECT_FALSE(s.PushBytes(sec.data(), sec.size()));
  EXPECT_TRUE(c.sections.empty());
}

}  // namespace

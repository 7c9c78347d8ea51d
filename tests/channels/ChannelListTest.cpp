/*
 * Tests how TBaseChannel keeps audio variants in step with their main channel, and how
 * TChannelList indexes, finds and deletes channels. Variants are added through AddSubchannel and
 * take the main channel's tuning data. The list answers lookups by key, by identifier string, by
 * network and by equivalence. EPG flags set on records are published with PublishEPGFlags and read
 * with EPGFlagsOf, also from another thread.
 */
#include "channels/ChannelList.h"

#include <gtest/gtest.h>

#include <thread>

#include "ChannelTestData.h"

namespace {

using namespace vantoro::channels;
using vantoro::test::Channel;
using vantoro::test::SatRecord;

// A variant takes its tuning data from the main channel but keeps its own APID, language, sound
// type and volume, and is marked kFlagVariant. SubchannelCount counts the main channel, so one
// variant gives 2.
TEST(BaseChannelTest, VariantsFollowTheirChannel) {
  auto main = Channel(SatRecord(1, 102), "Das Erste");
  main->Rec.Volume = 50;
  TTuningRecord eng = SatRecord(1, 103);
  eng.Language = {'e', 'n', 'g'};
  eng.AC3 = 0x01;
  eng.Frequency = 99999;  // tuning data always comes from the main channel
  eng.Volume = 80;
  TBaseChannel* v = main->AddSubchannel(Channel(eng, "Das Erste (eng)"));
  ASSERT_EQ(main->SubchannelCount(), 2u);
  EXPECT_EQ(v->Owner, main.get());
  EXPECT_EQ(v->Rec.Frequency, main->Rec.Frequency);
  EXPECT_EQ(v->Rec.Language[0], 'e');
  EXPECT_EQ(v->Rec.Volume, 80);
  EXPECT_TRUE(v->Rec.Flags & kFlagVariant);
  EXPECT_TRUE(main->HasAC3Variant());

  // The same APID again updates the variant in place and keeps its volume.
  TTuningRecord again = eng;
  again.Volume = 10;
  // The name changes to the new one, but the volume stays 80 although the new record carries 10.
  main->AddSubchannel(Channel(again, "renamed"));
  ASSERT_EQ(main->SubchannelCount(), 2u);
  EXPECT_EQ(main->Subchannel(1)->Name(), "renamed");
  EXPECT_EQ(main->Subchannel(1)->Rec.Volume, 80);

  main->SetCategory("ARD");
  EXPECT_EQ(main->Subchannel(1)->Category(), "ARD");
  // Edits to the main record reach the variants through UpdateSubchannels, and the variant's APID
  // 103 survives the update.
  main->Rec.Frequency = 12000;
  main->Rec.Flags |= kFlagEncrypted;
  main->UpdateSubchannels();
  EXPECT_EQ(main->Subchannel(1)->Rec.Frequency, 12000u);
  EXPECT_TRUE(main->Subchannel(1)->Rec.Flags & kFlagEncrypted);
  EXPECT_EQ(main->Subchannel(1)->Rec.APID, 103);

  // Swapping moves the flag with the position. APID 103 is now the unflagged main record, and APID
  // 102 is the flagged variant at index 1.
  main->SwapSubchannels(0, 1);
  EXPECT_EQ(main->Rec.APID, 103);
  EXPECT_EQ(main->Rec.Flags & kFlagVariant, 0);
  EXPECT_TRUE(main->Subchannel(1)->Rec.Flags & kFlagVariant);
  EXPECT_EQ(main->IndexOfAPID(102), 1);
  main->RemoveSubchannel(1);
  EXPECT_EQ(main->SubchannelCount(), 1u);
  // An index past the end gives nullptr.
  EXPECT_EQ(main->Subchannel(1), nullptr);

  // A copied channel is its own owner and does not point back at the original.
  TBaseChannel copy(*main);
  EXPECT_EQ(copy.Owner, &copy);
}

// A record with the main's APID 102 replaces the main record instead of adding a variant. Its new
// symbol rate 6900 reaches the variant with APID 103.
TEST(BaseChannelTest, ReplacingTheMainRecordCarriesTheVariantsAlong) {
  TTuningRecord cable = SatRecord(1, 102);
  cable.TunerType = kCable;
  auto main = Channel(cable, "main");
  TTuningRecord second = cable;
  second.APID = 103;
  main->AddSubchannel(Channel(second, "second"));
  TTuningRecord update = cable;
  update.Symbolrate = 6900;  // same service, new tuning data
  main->AddSubchannel(Channel(update, "main"));
  EXPECT_EQ(main->Rec.Symbolrate, 6900);
  EXPECT_EQ(main->Subchannel(1)->Rec.Symbolrate, 6900);
}

// Both channels with the same key stay in the list. The plain key lookup returns the first, while
// passing a name picks the second. AddChannel leaves Modified false, and DeleteChannel sets it.
TEST(ChannelListTest, IndexKeepsTheFirstOfEqualKeys) {
  TChannelList list;
  TBaseChannel* first = list.AddChannel(Channel(SatRecord(7), "first"));
  TBaseChannel* second = list.AddChannel(Channel(SatRecord(7), "second"));
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(second->Index, 1);
  EXPECT_FALSE(list.Modified);
  EXPECT_EQ(list.FindByKey(TChannelKey::Of(first->Rec)), first);
  EXPECT_EQ(list.FindByKey({7, 1101, 0, 0}, "second"), second);
  EXPECT_EQ(list.FindByKey({8, 1101, 0, 0}), nullptr);

  first->Rec.EPGFlag = 3;
  list.PublishEPGFlags();
  EXPECT_EQ(list.EPGFlagsOf({7, 1101, 0, 0}), 3);
  // The stored key ends in 0, 0. A probe ending in 1, 2 still finds the channel; one ending in 2,
  // 2 does not.
  EXPECT_EQ(list.EPGFlagsOf({7, 1101, 1, 2}), 3);
  EXPECT_EQ(list.EPGFlagsOf({7, 1101, 2, 2}), 0);  // another network

  list.DeleteChannel(first);
  EXPECT_TRUE(list.Modified);
  // With the first channel removed, the key leads to the second, whose EPGFlag is 0.
  EXPECT_EQ(list.EPGFlagsOf({7, 1101, 0, 0}), 0);  // the second one is indexed now
  EXPECT_EQ(list.FindByKey({7, 1101, 0, 0}), second);
}

// A reader thread queries the 50 published keys while the main thread adds 100 more channels.
// Afterwards the flag published before the additions still reads 1.
TEST(ChannelListTest, EPGFlagsAreReadSafelyFromOtherThreads) {
  TChannelList list;
  for (uint16_t i = 1; i <= 50; ++i) list.AddChannel(Channel(SatRecord(i), "c"))->Rec.EPGFlag = 1;
  list.PublishEPGFlags();
  std::thread reader([&] {
    for (int n = 0; n < 2000; ++n) list.EPGFlagsOf({static_cast<uint16_t>(n % 50 + 1), 1101, 0, 0});
  });
  for (uint16_t i = 51; i <= 150; ++i) list.AddChannel(Channel(SatRecord(i), "c"));
  reader.join();
  EXPECT_EQ(list.EPGFlagsOf({1, 1101, 0, 0}), 1);
}

// Identifier strings come as "id|name", "name" or "id|". An id of 0 counts as no id, and a name
// alone returns the first channel carrying it.
TEST(ChannelListTest, FindByIdentifier) {
  TChannelList list;
  TBaseChannel* ard = list.AddChannel(Channel(SatRecord(28106, 102), "Das Erste"));
  TTuningRecord eng = SatRecord(28106, 103);
  TBaseChannel* ardEng = ard->AddSubchannel(Channel(eng, "Das Erste eng"));
  TBaseChannel* zdf = list.AddChannel(Channel(SatRecord(28006, 110), "ZDF"));
  TBaseChannel* zdfCopy = list.AddChannel(Channel(SatRecord(28011, 120), "ZDF"));

  EXPECT_EQ(list.FindByIDString("0|ZDF"), zdf);                 // name only: the first with that name
  EXPECT_EQ(list.FindByIDString("ZDF"), zdf);
  EXPECT_EQ(list.FindByIDString(ardEng->IDString()), ardEng);   // the full identifier finds the variant
  EXPECT_EQ(list.FindByID("another name", ChannelID(zdfCopy->Rec)), zdfCopy);  // even when the name differs
  EXPECT_EQ(list.FindByIDString("0|"), nullptr);                // no criteria
  EXPECT_EQ(list.FindByIDString("0|Unknown"), nullptr);

  TTuningRecord cable = SatRecord(28006, 110);
  cable.TunerType = kCable;
  EXPECT_EQ(list.FindByID("", ChannelID(cable)), nullptr);      // another tuner type is skipped
}

// Channels whose transport stream id is not known yet (0) next to ones whose id is;
// a criterion of 0 in the identifier must not match them.
TEST(ChannelListTest, FindByIdentifierTreatsZeroCriteriaAsAbsent) {
  // First, Second and Third share SID 1 and TID 0 and differ only in frequency, and Fourth shares
  // frequency 300 with Third. The cases expect the IDString and id-only forms to single out each
  // of them.
  TChannelList list;
  auto record = [](uint16_t sid, uint16_t tid, uint32_t frequency) {
    TTuningRecord r = SatRecord(sid);
    r.StreamID = tid;
    r.Frequency = frequency;
    return r;
  };
  TBaseChannel* first = list.AddChannel(Channel(record(1, 0, 100), "First"));
  TBaseChannel* second = list.AddChannel(Channel(record(1, 0, 200), "Second"));
  list.AddChannel(Channel(record(1, 0, 300), "Third"));
  TBaseChannel* fourth = list.AddChannel(Channel(record(2, 0, 300), "Fourth"));
  TBaseChannel* known = list.AddChannel(Channel(record(7, 1101, 400), "Known"));
  TBaseChannel* zero = list.AddChannel(Channel(record(0, 0, 500), "Zero"));

  const struct {
    const char* what;
    std::string text;
    TBaseChannel* expected;
  } cases[] = {
      {"name only, first", "First", first},
      {"name only, fourth", "Fourth", fourth},
      {"name only, with empty id", "0|Fourth", fourth},
      {"name only, known TID", "Known", known},
      {"name only, SID 0 channel", "Zero", zero},
      {"name + id", fourth->IDString(), fourth},
      {"name + id, second", second->IDString(), second},
      {"name + id, known TID", known->IDString(), known},
      {"id only", std::to_string(ChannelID(known->Rec)) + "|", known},
      {"id only, TID 0", std::to_string(ChannelID(fourth->Rec)) + "|", fourth},
      {"unknown name", "Fifth", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(list.FindByIDString(c.text), c.expected) << c.what << ": " << c.text;
}

// FindEquivalent also matches variants and disregards the probe's name, but finds nothing once the
// category differs.
TEST(ChannelListTest, EquivalentAndSameService) {
  TChannelList list;
  TBaseChannel* a = list.AddChannel(Channel(SatRecord(1, 102), "A"));
  a->AddSubchannel(Channel(SatRecord(1, 103), "A2"));
  list.AddChannel(Channel(SatRecord(2), "B"));

  TBaseChannel probe(SatRecord(1, 103), "Astra 19.2E", "whatever", "Standard");
  probe.Index = 5;
  EXPECT_EQ(list.FindEquivalent(probe), a->Subchannel(1));
  probe.SetCategory("Other");
  EXPECT_EQ(list.FindEquivalent(probe), nullptr);

  // Only one entry comes back, although A and its variant both carry SID 1. FindByNetwork finds A
  // by tuner type, stream id 1101 and network 1.
  EXPECT_EQ(list.ListSameService(SatRecord(1, 999)).size(), 1u);
  EXPECT_EQ(list.FindByNetwork(kSatellite, 1101, 1), a);
}

}  // namespace

// What the PMTs of the playing service change in its channel entry and its
// audio entries, applied on the owner's thread as the main window does it.

#include "controller/ChannelUpdate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "channels/ChannelList.h"
#include "ts/PMTTestSupport.h"

namespace {

using namespace vantoro::ts;
using namespace vantoro::ts::test;
using vantoro::channels::TBaseChannel;
using vantoro::channels::TChannelList;
using vantoro::channels::TTuningRecord;
using vantoro::controller::ApplyPMTToChannel;
using vantoro::core::Message;

// --- Applying PMT versions to the channel ---

struct Entry {
  // The parts of one channel entry the tests compare; the defaulted == lets EXPECT_EQ compare
  // whole vectors of them.
  std::string name;
  uint16_t APID;
  uint8_t audioType;
  std::string language;
  bool operator==(const Entry&) const = default;
};
// Lets gtest print an Entry on failure; the cast prints audioType as a number instead of a
// character.
std::ostream& operator<<(std::ostream& o, const Entry& e) {
  return o << "{" << e.name << ", " << e.APID << ", " << int(e.audioType) << ", " << e.language << "}";
}

// Entry 0 is the channel itself and the rest are its audio entries, in subchannel order; each
// expected list below starts with the channel's own name.
std::vector<Entry> EntriesOf(const TBaseChannel& main) {
  std::vector<Entry> out;
  for (size_t i = 0; i < main.SubchannelCount(); ++i) {
    const auto* e = main.Subchannel(i);
    out.push_back({e->Name(), e->Rec.APID, e->Rec.AudioType(), LangText(e->Rec.Language)});
  }
  return out;
}

// One PMT version: its streams, the change mask ApplyPMTToChannel must return, the entries
// afterwards and the APID the playing entry must then have.
struct VersionStep {
  const char* what;
  std::vector<ES> streams;
  uint16_t mask;
  std::vector<Entry> entries;
  uint16_t playingAPID;
};

// Successive PMT versions applied to one channel through the owner's
// message handling, as the main window does it.
void RunVersions(const std::vector<VersionStep>& steps, TBaseChannel& main) {
  Rig rig;
  TChannelList list;
  TBaseChannel* playing = &main;
  rig.PushPAT(0, kPMTPID);
  // Each step's PMT carries the next version number, 0 upwards, so every step is a new version to
  // the parser.
  uint8_t version = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // Cleared first so the check below sees only this step's change.
    list.Modified = false;
    ASSERT_TRUE(rig.PushPMT(MakePMT(version++, step.streams)));
    uint16_t mask = 0;
    // Only kNewPMTParsed applies the PMT; EndWaiting follows every message, as on the owner's
    // thread, so the parser goes on to the next PMT.
    rig.port.drain([&](const Message& m) {
      if (m.wParam == kNewPMTParsed) mask = ApplyPMTToChannel(*reinterpret_cast<TPMTParser*>(m.lParam), playing, &list);
      rig.parser.EndWaiting();
    });
    EXPECT_EQ(mask, step.mask) << std::hex << mask;
    // The list is marked modified exactly when the mask reports a change.
    EXPECT_EQ(list.Modified, mask != 0);
    EXPECT_EQ(EntriesOf(main), step.entries);
    EXPECT_EQ(playing->Rec.APID, step.playingAPID);
    // Every audio entry keeps the channel's VPID and its owner, also after the video PID changes.
    for (size_t i = 1; i < main.SubchannelCount(); ++i) {
      EXPECT_EQ(main.Subchannel(i)->Rec.VPID, main.Rec.VPID);
      EXPECT_EQ(main.Subchannel(i)->Owner, &main);
    }
  }
}

TEST(ChannelUpdateTest, PMTVersionsChangeTheChannelAndItsAudioEntries) {
  // By the step labels, the masks below mean: 0x0100 a language came, 0x2000 an audio entry was
  // added, 0x4000 an entry's PID moved, 0x0040 the playing track went, 0x0010 and 0x0020 video PID
  // and type.
  TBaseChannel main(ChannelRecord(), "Astra", "Das Erste (ARD)", "TV");
  const std::vector<ES> video = {{0x02, 201, {}}};
  const auto with = [&](std::vector<ES> audio) {
    auto s = video;
    s.insert(s.end(), audio.begin(), audio.end());
    return s;
  };
  // Stream types: 0x03 MPEG audio, 0x06 private data with an AC-3 descriptor, 0x11 AAC, 0x02
  // MPEG-2 video and 0x1B H.264; the entries record them as audio types 0, 1 and 2.
  const ES mpegDeu{0x03, 101, Lang("deu")};
  const ES ac3Deu{0x06, 102, Concat({kAC3, Lang("deu")})};
  const ES ac3Eng{0x06, 102, Concat({kAC3, Lang("eng")})};
  const ES aacFra{0x11, 103, Lang("fra")};
  const ES ac3Moved{0x06, 104, Concat({kAC3, Lang("eng")})};
  // When PID 101 goes, the channel's own entry still lists 101 but playing now points at the AC-3
  // entry, so its APID is 104.
  RunVersions(
      {
          {"nothing new", with({{0x03, 101, {}}}), 0x0000, {{"Das Erste (ARD)", 101, 0, ""}}, 101},
          {"one audio gets a language", with({mpegDeu}), 0x0100, {{"Das Erste (ARD)", 101, 0, "deu"}}, 101},
          {"a second audio, AC-3, same language", with({mpegDeu, ac3Deu}), 0x2000,
           {{"Das Erste (ARD)", 101, 0, "deu"}, {"Das Erste (AC3)", 102, 1, "deu"}}, 101},
          {"its language changes", with({mpegDeu, ac3Eng}), 0x0100,
           {{"Das Erste (ARD)", 101, 0, "deu"}, {"Das Erste (AC3)", 102, 1, "eng"}}, 101},
          {"a third audio", with({mpegDeu, ac3Eng, aacFra}), 0x2000,
           {{"Das Erste (ARD)", 101, 0, "deu"}, {"Das Erste (AC3)", 102, 1, "eng"},
            {"Das Erste (AAC,fra)", 103, 2, "fra"}}, 101},
          {"the AC-3 track moves to another PID", with({mpegDeu, ac3Moved, aacFra}), 0x4000,
           {{"Das Erste (ARD)", 101, 0, "deu"}, {"Das Erste (AC3)", 104, 1, "eng"},
            {"Das Erste (AAC,fra)", 103, 2, "fra"}}, 101},
          {"the playing track goes", with({ac3Moved, aacFra}), 0x0040,
           {{"Das Erste (ARD)", 101, 0, "deu"}, {"Das Erste (AC3)", 104, 1, "eng"},
            {"Das Erste (AAC,fra)", 103, 2, "fra"}}, 104},
          {"new video PID and type", {{0x1B, 202, {}}, ac3Moved, aacFra}, 0x0010 | 0x0020,
           {{"Das Erste (ARD)", 101, 0, "deu"}, {"Das Erste (AC3)", 104, 1, "eng"},
            {"Das Erste (AAC,fra)", 103, 2, "fra"}}, 104},
      },
      main);
  EXPECT_EQ(main.Rec.VPID, 202);
  // The audio entries take the new video type along with the video PID.
  EXPECT_EQ(main.Subchannel(1)->Rec.VideoType(), 1);
}

// A new entry's name shows AC-3 and the language only where they differ from the channel: AC-3 in
// the same language gives "(AC3)", MPEG in the same language a number, "(1)".
TEST(ChannelUpdateTest, NewAudioEntriesAreNamedByTypeAndLanguage) {
  struct Case {
    ES second;
    Entry entry;
  };
  const Case cases[] = {
      {{0x06, 102, Concat({kAC3, Lang("deu")})}, {"Das Erste (AC3)", 102, 1, "deu"}},
      {{0x06, 102, Concat({kAC3, Lang("eng")})}, {"Das Erste (AC3,eng)", 102, 1, "eng"}},
      {{0x03, 102, Lang("eng")}, {"Das Erste (eng)", 102, 0, "eng"}},
      {{0x03, 102, Lang("deu")}, {"Das Erste (1)", 102, 0, "deu"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.name);
    TBaseChannel main(ChannelRecord(), "Astra", "Das Erste", "TV");
    RunVersions({{"two audios", {{0x02, 201, {}}, {0x03, 101, Lang("deu")}, c.second}, 0x2000 | 0x0100,
                  {{"Das Erste", 101, 0, "deu"}, c.entry}, 101}},
                main);
  }
}

// The PMT is not applied to a channel of another service number, nor to one with no name, which
// gets no audio entries.
TEST(ChannelUpdateTest, AnotherServiceOrAnUnnamedEntryIsLeftAlone) {
  Rig rig;
  rig.PushPAT(0, kPMTPID);
  rig.PushPMT(MakePMT(1, kTwoAudios));
  TTuningRecord r = ChannelRecord();
  r.SID = kSID + 1;
  TBaseChannel other(r, "Astra", "Other", "TV");
  TBaseChannel* playing = &other;
  EXPECT_EQ(ApplyPMTToChannel(rig.parser, playing), 0);
  TBaseChannel unnamed(ChannelRecord(), "Astra", "", "TV");
  playing = &unnamed;
  EXPECT_EQ(ApplyPMTToChannel(rig.parser, playing), 0);
  EXPECT_EQ(unnamed.SubchannelCount(), 1u);
}


// Packets arrive on a device thread while the owner's thread applies the
// PMTs it is told about; the waiting flag keeps them apart.
TEST(ChannelUpdateTest, ADeviceThreadAndTheOwnerThreadHandOverThroughTheQueue) {
  // The PAT and four PMT versions are packed up front; odd versions add an AC-3 stream, so every
  // round brings a changed PMT.
  Rig rig;
  const auto pat = rig.pat.Pack({MakePAT(kTSID, 0, {{kSID, kPMTPID}})});
  std::vector<std::vector<Packet>> versions;
  for (uint8_t v = 0; v < 4; ++v) {
    std::vector<ES> streams = {{0x02, 201, {}}, {0x03, 101, Lang("deu")}};
    if (v % 2) streams.push_back({0x06, 102, Concat({kAC3, Lang("eng")})});
    versions.push_back(rig.pmt.try_emplace(kPMTPID, kPMTPID).first->second.Pack({MakePMT(v, streams)}));
  }
  std::atomic<bool> stop{false};
  // Pushes the PAT and the next version until stopped, while this thread takes messages.
  std::thread device([&] {
    for (size_t round = 0; !stop.load(); ++round) {
      for (const auto& p : pat) rig.parser.PushPacket(p);
      for (const auto& p : versions[round % versions.size()]) rig.parser.PushPacket(p);
    }
  });
  TBaseChannel main(ChannelRecord(), "Astra", "Das Erste", "TV");
  TBaseChannel* playing = &main;
  size_t applied = 0;
  while (applied < 40) {
    // A 30-second wait that ends the loop, so a stalled hand-over fails the count below instead of
    // hanging.
    const auto m = rig.port.take(std::chrono::seconds(30));
    if (!m) break;
    if (m->wParam == kNewPMTParsed) {
      ApplyPMTToChannel(rig.parser, playing);
      ++applied;
    }
    // Called for every message so the device thread's parser can report the next PMT.
    rig.parser.EndWaiting();
  }
  stop = true;
  device.join();
  EXPECT_EQ(applied, 40u);
  // After 40 alternating versions the channel has two entries: the AC-3 stream was added once,
  // however often it came back.
  EXPECT_EQ(main.SubchannelCount(), 2u);
}


TEST(ChannelUpdateTest, BeforeTheFirstPMTOnlyTheIdentifiersReachTheChannel) {
  Rig rig;
  // A PAT naming another PMT PID posts only kPMTPIDMoved; no PMT is parsed yet.
  rig.PushPAT(0, 0x120);  // the PMT moved; no PMT has been parsed yet
  EXPECT_EQ(rig.Messages(), std::vector<uintptr_t>{kPMTPIDMoved});
  TTuningRecord r = ChannelRecord();
  r.AC3 = 0x10;  // H.264
  TBaseChannel channel(r, "Astra", "Das Erste HD", "ARD");
  TBaseChannel* playing = &channel;
  // The new PMT PID is the only change reported; the video type kept in AC3 and the VPID stay as
  // they were.
  EXPECT_EQ(ApplyPMTToChannel(rig.parser, playing), kChangedPMTPID);
  EXPECT_EQ(channel.Rec.AC3, 0x10);
  EXPECT_EQ(channel.Rec.VPID, 201);
}


}  // namespace

namespace {

// The PAT's program becomes the service number of a channel that had none,
// which makes the player start again on the service it now knows.
TEST(ChannelUpdateTest, AChannelWithoutAServiceNumberTakesTheOneItPlays) {
  Rig rig;
  TTuningRecord r;
  r.TunerType = 1;
  // A tuning record with only TunerType set, so the channel has no service number yet.
  rig.parser.Start(r, "udp://@239.1.1.1:1234");
  TChannelList list;
  TBaseChannel main(r, "Root", "udp://@239.1.1.1:1234", "Standard");
  TBaseChannel* playing = &main;
  rig.PushPAT(0, kPMTPID);
  EXPECT_EQ(rig.Messages(), std::vector<uintptr_t>{kPMTPIDMoved});
  // Ends the wait left by the PMT-PID message, so the parser goes on to parse the PMT.
  rig.parser.EndWaiting();
  ASSERT_TRUE(rig.PushPMT(MakePMT(0, kTwoAudios)));
  uint16_t mask = 0;
  rig.port.drain([&](const Message& m) {
    if (m.wParam == kNewPMTParsed) mask = ApplyPMTToChannel(rig.parser, playing, &list);
    rig.parser.EndWaiting();
  });
  // The service number and PMT PID come from the PAT; the mask reports kChangedSID and the list is
  // marked modified.
  EXPECT_EQ(main.Rec.SID, kSID);
  EXPECT_EQ(main.Rec.PMTPID, kPMTPID);
  EXPECT_TRUE(mask & kChangedSID);
  EXPECT_TRUE(list.Modified);
}

}  // namespace

// The PMT parser: PMT sections into TPMTInfo, its messages and waiting
// rule, the change mask of applying successive PMT versions to a channel
// and its audio entries, and the CA PMT.

#include "ts/PMTParser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "PsiTestSupport.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro::ts;
using vantoro::channels::TBaseChannel;
using vantoro::channels::TChannelList;
using vantoro::channels::TTuningRecord;
using vantoro::core::Message;
using vantoro::core::QueueMessagePort;
using vantoro::ts::test::Bytes;
using vantoro::ts::test::Concat;
using vantoro::ts::test::MakePAT;
using vantoro::ts::test::MakeSection;
using vantoro::ts::test::Packet;
using vantoro::ts::test::Packetizer;

constexpr uint16_t kSID = 28106;
constexpr uint16_t kTSID = 1101;
constexpr uint16_t kPMTPID = 100;

Bytes Desc(uint8_t tag, const Bytes& data) {
  Bytes d(2 + data.size());
  d[0] = tag;
  d[1] = static_cast<uint8_t>(data.size());
  std::copy(data.begin(), data.end(), d.begin() + 2);
  return d;
}
Bytes Desc(uint8_t tag, const std::string& data) { return Desc(tag, Bytes(data.begin(), data.end())); }
Bytes Lang(const std::string& l) { return Desc(0x0A, l + std::string(1, '\0')); }
const Bytes kAC3 = Desc(0x6A, Bytes{0x00});

struct ES {
  uint8_t type;
  uint16_t pid;
  Bytes info;
};

Bytes PMTBody(uint16_t pcr, const Bytes& programInfo, const std::vector<ES>& streams) {
  Bytes b = {static_cast<uint8_t>(0xE0 | pcr >> 8), static_cast<uint8_t>(pcr),
             static_cast<uint8_t>(0xF0 | programInfo.size() >> 8), static_cast<uint8_t>(programInfo.size())};
  b.insert(b.end(), programInfo.begin(), programInfo.end());
  for (const auto& es : streams) {
    b.insert(b.end(), {es.type, static_cast<uint8_t>(0xE0 | es.pid >> 8), static_cast<uint8_t>(es.pid),
                       static_cast<uint8_t>(0xF0 | es.info.size() >> 8), static_cast<uint8_t>(es.info.size())});
    b.insert(b.end(), es.info.begin(), es.info.end());
  }
  return b;
}

Bytes MakePMT(uint8_t version, const std::vector<ES>& streams, const Bytes& programInfo = {},
              uint16_t sid = kSID, uint16_t pcr = 201) {
  return MakeSection({0x02, sid, version}, PMTBody(pcr, programInfo, streams));
}

TPMTInfo ParseOne(const Bytes& section, uint8_t mode = 1) {
  TPMTSection s(kPMTPID);
  TPMTInfo info;
  s.SetSectionHandler([&](TSISection&) {
    info.Parse(s, mode);
    return false;
  });
  for (const auto& p : Packetizer(kPMTPID).Pack({section})) s.PushPacket(p);
  return info;
}

std::string LangText(const TLanguage& l) { return std::string(l.data(), strnlen(l.data(), 3)); }

struct Audio {
  uint16_t pid;
  uint8_t type;
  std::string language;
  uint8_t rds = 0;
  bool operator==(const Audio&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Audio& a) {
  return o << a.pid << "/" << int(a.type) << "/" << a.language << "/" << int(a.rds);
}

std::vector<Audio> AudiosOf(const TPMTInfo& info) {
  std::vector<Audio> out;
  for (size_t i = 0; i < static_cast<size_t>(info.AudioCount); ++i)
    out.push_back({info.AudioPIDs[i], info.AudioTypes[i], LangText(info.AudioLanguages[i]), info.AudioRDS[i]});
  return out;
}

// --- Parsing ---

struct ParseCase {
  const char* name;
  Bytes programInfo;
  std::vector<ES> streams;
  uint8_t mode;
  std::vector<Audio> audio;
  uint8_t flags;
  uint16_t videoPID;
  uint8_t videoType;
  uint16_t teletextPID;
};

TEST(PMTParserTest, ParsesStreamsLanguagesAndFlags) {
  const Bytes ttx = Desc(0x56, std::string("ita\x09\x00", 5));
  const ParseCase cases[] = {
      {"MPEG and AC-3, same language", {}, {{0x02, 201, {}}, {0x03, 101, Lang("deu")}, {0x06, 102, Concat({kAC3, Lang("deu")})}},
       1, {{101, 0, "deu"}, {102, 1, "deu"}}, 0x08 | 0x10 | 0x40, 201, 0x00, 0},
      {"MPEG and AC-3, deu and eng", {}, {{0x02, 201, {}}, {0x03, 101, Lang("deu")}, {0x06, 102, Concat({Lang("eng"), kAC3})}},
       1, {{101, 0, "deu"}, {102, 1, "eng"}}, 0x08 | 0x10 | 0x20 | 0x40, 201, 0x00, 0},
      {"0x81 without descriptors outside ATSC", {}, {{0x1B, 201, {}}, {0x81, 103, {}}}, 1, {}, 0x08, 201, 0x10, 0},
      {"0x81 with GA94", Desc(0x05, std::string("GA94")), {{0x1B, 201, {}}, {0x81, 103, {}}}, 1,
       {{103, 1, ""}}, 0x08 | 0x10, 201, 0x10, 0},
      {"0x81 in ATSC mode", {}, {{0x81, 103, {}}}, 3, {{103, 1, ""}}, 0x10, 0, 0, 0},
      // The teletext language stays with the teletext stream.
      {"teletext after an audio without language", {}, {{0x04, 101, {}}, {0x06, 300, ttx}}, 1,
       {{101, 0, ""}}, 0x10, 0, 0, 300},
      {"AAC, HEVC, RDS, CA", Desc(0x09, Bytes{0x0B, 0x00, 0xE1, 0x00}),
       {{0x24, 201, {}}, {0x02, 202, {}}, {0x04, 101, Desc(0x6B, Bytes{0x40})}, {0x11, 104, {}},
        {0x06, 105, Desc(0x05, std::string("BSSD"))}},
       1, {{101, 0, "", 1}, {104, 2, ""}, {105, 3, ""}}, 0x01 | 0x08 | 0x10 | 0x40, 201, 0x20, 0},
      // DTS by stream type (Blu-ray, ffmpeg) or as private data with its
      // descriptor; the same stream types are SCTE's in ATSC programs.
      {"DTS by stream type and descriptor", {},
       {{0x1B, 201, {}}, {0x82, 101, Lang("eng")}, {0x86, 102, {}}, {0x06, 103, Desc(0x7B, Bytes{0, 0, 0, 0, 0})}},
       1, {{101, 4, "eng"}, {102, 4, ""}, {103, 4, ""}}, 0x08 | 0x10, 201, 0x10, 0},
      {"0x82 and 0x86 in ATSC", Desc(0x05, std::string("GA94")), {{0x02, 201, {}}, {0x82, 101, {}}, {0x86, 102, {}}},
       1, {}, 0x08, 201, 0x00, 0},
      {"repeated PID keeps its first type", {}, {{0x03, 101, {}}, {0x06, 101, kAC3}}, 1, {{101, 0, ""}}, 0x10, 0, 0, 0},
      {"reserved and null PIDs", {}, {{0x03, 0, {}}, {0x03, 0x1FFF, {}}, {0x80, 101, kAC3}}, 1, {}, 0x00, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = ParseOne(MakePMT(0, c.streams, c.programInfo), c.mode);
    EXPECT_EQ(AudiosOf(info), c.audio);
    EXPECT_EQ(info.Flags, c.flags);
    EXPECT_EQ(info.VideoPID, c.videoPID);
    EXPECT_EQ(info.VideoType, c.videoType);
    EXPECT_EQ(info.TeletextPID, c.teletextPID);
    EXPECT_EQ(info.PCRPID, 201);
  }
}

TEST(PMTParserTest, ParsesSubtitlesDataAndApplicationStreams) {
  const auto info = ParseOne(MakePMT(
      0, {{0x06, 301, Desc(0x59, std::string("deu\x10\x00\x01\x00\x02", 8))},
          {0x06, 302, Desc(0x52, Bytes{0x30})},
          {0x0B, 401, Desc(0x13, Bytes{0, 0, 0, 1})},
          {0x0B, 402, Desc(0x52, Bytes{0x40})},
          {0x0C, 403, Desc(0x13, Bytes{0, 0, 0, 2})},  // not a stream this parser takes
          {0x05, 501, Desc(0x6F, Bytes{0x00, 0x10, 0x01})},
          {0x05, 502, Concat({Desc(0x5F, std::string("FSAT")), Desc(0xD1, Bytes{0x01})})}}));
  ASSERT_EQ(info.SubtitleCount, 2);
  EXPECT_EQ(info.SubtitlePIDs[0], 301);
  EXPECT_EQ(LangText(info.SubtitleLanguages[0]), "deu");
  EXPECT_EQ(info.SubtitleTypes[0], kSubtitleDVB);
  EXPECT_EQ(info.SubtitlePIDs[1], 302);
  EXPECT_EQ(info.SubtitleTypes[1], kSubtitleARIB);
  ASSERT_EQ(info.DataPIDCount, 2);
  EXPECT_EQ(info.DataPIDs[0], 401);
  EXPECT_EQ(info.DataPIDs[1], 402);
  EXPECT_EQ(info.AITPID, 501);
  EXPECT_EQ(info.FreesatPID, 502);
  EXPECT_EQ(info.AudioCount, 0);
}

TEST(PMTParserTest, ManyAudioStreamsStopAtTheListSize) {
  std::vector<ES> streams;
  for (uint16_t i = 0; i < 40; ++i) streams.push_back({0x04, static_cast<uint16_t>(100 + i), Lang("ita")});
  const auto info = ParseOne(MakePMT(0, streams));
  EXPECT_EQ(info.AudioCount, 24);
  EXPECT_EQ(info.AudioPIDs[23], 123);
}

// --- Messages and the waiting flag ---

// A parser fed as a device would feed it, and its owner's queue.
struct Rig {
  QueueMessagePort port;
  TPMTParser parser{&port};
  Packetizer pat{0};
  std::map<uint16_t, Packetizer> pmt;
  Packetizer sdt{0x11};

  explicit Rig(uint16_t pmtPid = kPMTPID, uint8_t tunerType = 1) {
    TTuningRecord r;
    r.TunerType = tunerType;
    r.SID = kSID;
    r.PMTPID = pmtPid;
    r.StreamID = kTSID;
    parser.Start(r, "Das Erste HD (ARD)");
  }
  bool Push(const std::vector<Packet>& packets) {
    bool parsed = false;
    for (const auto& p : packets) parsed |= parser.PushPacket(p);
    return parsed;
  }
  bool PushPAT(uint8_t version, uint16_t pmtPid) {
    return Push(pat.Pack({MakePAT(kTSID, version, {{0, 16}, {kSID, pmtPid}, {28107, 0x200}})}));
  }
  bool PushPMT(const Bytes& section, uint16_t pid = kPMTPID) {
    return Push(pmt.try_emplace(pid, pid).first->second.Pack({section}));
  }
  std::vector<uintptr_t> Messages() {
    std::vector<uintptr_t> out;
    while (auto m = port.tryTake()) {
      EXPECT_EQ(m->msg, kPMTParserMessage);
      EXPECT_EQ(m->lParam, reinterpret_cast<intptr_t>(&parser));
      out.push_back(m->wParam);
    }
    return out;
  }
};

const std::vector<ES> kTwoAudios = {{0x02, 201, {}}, {0x03, 101, Lang("deu")}, {0x06, 102, Concat({kAC3, Lang("deu")})}};

TEST(PMTParserTest, TakesThePMTOnceThePATIsInAndWaitsForTheOwner) {
  Rig rig;
  EXPECT_EQ(rig.parser.Name(), "Das Erste HD");
  // Before the PAT nothing is taken; the same version is taken afterwards.
  EXPECT_FALSE(rig.PushPMT(MakePMT(1, kTwoAudios)));
  EXPECT_FALSE(rig.PushPAT(0, kPMTPID));
  EXPECT_TRUE(rig.Messages().empty());
  EXPECT_TRUE(rig.PushPMT(MakePMT(1, kTwoAudios)));
  EXPECT_EQ(rig.Messages(), std::vector<uintptr_t>{kNewPMTParsed});
  EXPECT_TRUE(rig.parser.Waiting());
  EXPECT_EQ(rig.parser.Info().AudioCount, 2);

  // While the owner has not answered, a new version is not taken ...
  EXPECT_FALSE(rig.PushPMT(MakePMT(2, {{0x04, 103, {}}})));
  EXPECT_EQ(rig.parser.Info().AudioCount, 2);
  // ... nor a repetition of the handled one after it; the new one is.
  rig.parser.EndWaiting();
  EXPECT_FALSE(rig.PushPMT(MakePMT(1, kTwoAudios)));
  EXPECT_TRUE(rig.PushPMT(MakePMT(2, {{0x04, 103, {}}})));
  EXPECT_EQ(rig.Messages(), std::vector<uintptr_t>{kNewPMTParsed});
  EXPECT_EQ(rig.parser.Info().AudioCount, 1);
}

TEST(PMTParserTest, ASectionWithABadCRCIsNotTaken) {
  Rig rig;
  rig.PushPAT(0, kPMTPID);
  Bytes bad = MakePMT(1, kTwoAudios);
  bad[bad.size() - 8] ^= 0x01;
  EXPECT_FALSE(rig.PushPMT(bad));
  EXPECT_TRUE(rig.Messages().empty());
}

TEST(PMTParserTest, AMovedPMTPIDIsReportedBeforeAnyPMTOfIt) {
  Rig rig;
  rig.PushPAT(0, kPMTPID);
  rig.PushPMT(MakePMT(1, kTwoAudios));
  EXPECT_EQ(rig.Messages(), std::vector<uintptr_t>{kNewPMTParsed});
  rig.parser.EndWaiting();

  rig.PushPAT(1, 0x120);
  EXPECT_EQ(rig.parser.PMTPID(), 0x120);
  // The owner has not answered yet: the PMT on the new PID waits.
  EXPECT_FALSE(rig.PushPMT(MakePMT(2, {{0x04, 103, {}}}), 0x120));
  EXPECT_EQ(rig.Messages(), std::vector<uintptr_t>{kPMTPIDMoved});
  rig.parser.EndWaiting();
  // The old PID is no longer read.
  EXPECT_FALSE(rig.PushPMT(MakePMT(3, {{0x04, 104, {}}})));
  EXPECT_TRUE(rig.PushPMT(MakePMT(2, {{0x04, 103, {}}}), 0x120));
  EXPECT_EQ(rig.Messages(), std::vector<uintptr_t>{kNewPMTParsed});
  EXPECT_EQ(rig.parser.Info().AudioPIDs[0], 103);
}

TEST(PMTParserTest, ANewNetworkIDMakesThePMTBeParsedAgain) {
  Rig rig;
  rig.PushPAT(0, kPMTPID);
  rig.PushPMT(MakePMT(1, kTwoAudios));
  rig.Messages();
  rig.parser.EndWaiting();
  const Bytes sdtBody = {0x00, 0x85, 0xFF};  // original_network_id 133, no services
  rig.Push(rig.sdt.Pack({MakeSection({0x42, kTSID, 4}, sdtBody)}));
  EXPECT_EQ(rig.parser.NetworkID(), 133);
  EXPECT_TRUE(rig.PushPMT(MakePMT(1, kTwoAudios)));
  EXPECT_EQ(rig.Messages(), std::vector<uintptr_t>{kNewPMTParsed});
}

// --- Applying PMT versions to the channel ---

struct Entry {
  std::string name;
  uint16_t APID;
  uint8_t audioType;
  std::string language;
  bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Entry& e) {
  return o << "{" << e.name << ", " << e.APID << ", " << int(e.audioType) << ", " << e.language << "}";
}

std::vector<Entry> EntriesOf(const TBaseChannel& main) {
  std::vector<Entry> out;
  for (size_t i = 0; i < main.SubchannelCount(); ++i) {
    const auto* e = main.Subchannel(i);
    out.push_back({e->Name(), e->Rec.APID, e->Rec.AudioType(), LangText(e->Rec.Language)});
  }
  return out;
}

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
  uint8_t version = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    list.Modified = false;
    ASSERT_TRUE(rig.PushPMT(MakePMT(version++, step.streams)));
    uint16_t mask = 0;
    rig.port.drain([&](const Message& m) {
      if (m.wParam == kNewPMTParsed) mask = reinterpret_cast<TPMTParser*>(m.lParam)->ApplyToChannel(playing, &list);
      rig.parser.EndWaiting();
    });
    EXPECT_EQ(mask, step.mask) << std::hex << mask;
    EXPECT_EQ(list.Modified, mask != 0);
    EXPECT_EQ(EntriesOf(main), step.entries);
    EXPECT_EQ(playing->Rec.APID, step.playingAPID);
    for (size_t i = 1; i < main.SubchannelCount(); ++i) {
      EXPECT_EQ(main.Subchannel(i)->Rec.VPID, main.Rec.VPID);
      EXPECT_EQ(main.Subchannel(i)->Owner, &main);
    }
  }
}

TTuningRecord ChannelRecord() {
  TTuningRecord r;
  r.TunerType = 1;
  r.SID = kSID;
  r.PMTPID = kPMTPID;
  r.StreamID = kTSID;
  r.APID = 101;
  r.VPID = 201;
  r.PCRPID = 201;
  return r;
}

TEST(PMTParserTest, PMTVersionsChangeTheChannelAndItsAudioEntries) {
  TBaseChannel main(ChannelRecord(), "Astra", "Das Erste (ARD)", "TV");
  const std::vector<ES> video = {{0x02, 201, {}}};
  const auto with = [&](std::vector<ES> audio) {
    auto s = video;
    s.insert(s.end(), audio.begin(), audio.end());
    return s;
  };
  const ES mpegDeu{0x03, 101, Lang("deu")};
  const ES ac3Deu{0x06, 102, Concat({kAC3, Lang("deu")})};
  const ES ac3Eng{0x06, 102, Concat({kAC3, Lang("eng")})};
  const ES aacFra{0x11, 103, Lang("fra")};
  const ES ac3Moved{0x06, 104, Concat({kAC3, Lang("eng")})};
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
  EXPECT_EQ(main.Subchannel(1)->Rec.VideoType(), 1);
}

TEST(PMTParserTest, NewAudioEntriesAreNamedByTypeAndLanguage) {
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

TEST(PMTParserTest, AnotherServiceOrAnUnnamedEntryIsLeftAlone) {
  Rig rig;
  rig.PushPAT(0, kPMTPID);
  rig.PushPMT(MakePMT(1, kTwoAudios));
  TTuningRecord r = ChannelRecord();
  r.SID = kSID + 1;
  TBaseChannel other(r, "Astra", "Other", "TV");
  TBaseChannel* playing = &other;
  EXPECT_EQ(rig.parser.ApplyToChannel(playing), 0);
  TBaseChannel unnamed(ChannelRecord(), "Astra", "", "TV");
  playing = &unnamed;
  EXPECT_EQ(rig.parser.ApplyToChannel(playing), 0);
  EXPECT_EQ(unnamed.SubchannelCount(), 1u);
}

// --- CA PMT ---

TEST(PMTParserTest, BuildsTheCAPMT) {
  const Bytes ca1 = Desc(0x09, Bytes{0x0B, 0x00, 0xE1, 0x00});
  const Bytes ca2 = Desc(0x09, Bytes{0x18, 0x00, 0xE2, 0x00, 0x01});
  const auto streams = [&](const Bytes& ca) {
    return std::vector<ES>{{0x02, 201, Concat({Desc(0x52, Bytes{1}), ca})},
                           {0x04, 0x1101, Lang("ita")},
                           {0x05, 501, ca},  // not for descrambling
                           {0x06, 300, Desc(0x56, std::string("ita\x09\x00", 5))}};
  };
  struct Case {
    const char* what;
    Bytes programInfo;
    Bytes streamCA;
    bool exclude;
    Bytes expected;
  };
  const Case cases[] = {
      {"no CA descriptors", {}, {}, false,
       {3, 0x6D, 0xCA, 0xC3, 0xF0, 0x00, 0x02, 0xE0, 0xC9, 0xF0, 0x00, 0x04, 0xF1, 0x01, 0xF0, 0x00, 0x06, 0xE1,
        0x2C, 0xF0, 0x00}},
      {"programme and stream CA", ca1, ca2, false,
       Concat({{3, 0x6D, 0xCA, 0xC3, 0xF0, 0x07, 0x01}, ca1, {0x02, 0xE0, 0xC9, 0xF0, 0x08, 0x01}, ca2,
               {0x04, 0xF1, 0x01, 0xF0, 0x00, 0x06, 0xE1, 0x2C, 0xF0, 0x00}})},
      {"stream CA left out", ca1, ca2, true,
       Concat({{3, 0x6D, 0xCA, 0xC3, 0xF0, 0x07, 0x01}, ca1,
               {0x02, 0xE0, 0xC9, 0xF0, 0x00, 0x04, 0xF1, 0x01, 0xF0, 0x00, 0x06, 0xE1, 0x2C, 0xF0, 0x00}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes pmt = MakePMT(1, streams(c.streamCA), c.programInfo);
    std::vector<uint8_t> out(1024);
    const size_t n = BuildCAPMT(pmt, out, c.exclude);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)), c.expected);
    // Exactly the room it needs, and not a byte less.
    std::vector<uint8_t> exact(c.expected.size());
    EXPECT_EQ(BuildCAPMT(pmt, exact, c.exclude), c.expected.size());
    std::vector<uint8_t> tooSmall(c.expected.size() - 1);
    EXPECT_EQ(BuildCAPMT(pmt, tooSmall, c.exclude), 0u);
    // Stuffing behind the section is not read; a cut section gives nothing.
    Bytes stuffed = pmt;
    stuffed.insert(stuffed.end(), 6, 0xFF);
    EXPECT_EQ(BuildCAPMT(stuffed, out, c.exclude), c.expected.size());
    EXPECT_EQ(BuildCAPMT(std::span(pmt).first(pmt.size() - 1), out, c.exclude), 0u);
  }
}

TEST(PMTParserTest, TheParserBuildsTheCAPMTOfTheLastPMTTaken) {
  Rig rig;
  std::vector<uint8_t> out(256);
  EXPECT_EQ(rig.parser.BuildCAPMT(out, false), 0u);
  rig.PushPAT(0, kPMTPID);
  rig.PushPMT(MakePMT(5, kTwoAudios));
  const size_t n = rig.parser.BuildCAPMT(out, false);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)),
            (Bytes{3, 0x6D, 0xCA, 0xCB, 0xF0, 0x00, 0x02, 0xE0, 0xC9, 0xF0, 0x00, 0x03, 0xE0, 0x65, 0xF0, 0x00,
                   0x06, 0xE0, 0x66, 0xF0, 0x00}));
  EXPECT_EQ(rig.parser.BuildCAPMT({}, false), 0u);
}

// --- A real multiplex ---

std::vector<Packet> CapturePackets() {
  const std::string data =
      vantoro::test::ReadText(std::string(VANTORO_TEST_DATA_DIR) + "/broadcast/test-108-psi.ts");
  std::vector<Packet> packets;
  for (size_t i = 0; i + kTSPacketSize <= data.size(); i += kTSPacketSize)
    packets.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(i),
                         data.begin() + static_cast<std::ptrdiff_t>(i + kTSPacketSize));
  return packets;
}

TPMTInfo ParseCapture(uint16_t sid, uint16_t pmtPid, uint16_t& nid, size_t& newPMTs) {
  QueueMessagePort port;
  TPMTParser parser(&port);
  TTuningRecord r;
  r.TunerType = 2;
  r.SID = sid;
  r.PMTPID = pmtPid;
  parser.Start(r, "Rai");
  newPMTs = 0;
  for (const auto& p : CapturePackets()) {
    newPMTs += parser.PushPacket(p);
    port.drain([&](const Message&) { parser.EndWaiting(); });
  }
  nid = parser.NetworkID();
  EXPECT_EQ(parser.TransportStreamID(), 18432);
  return parser.Info();
}

TEST(PMTParserTest, ReadsTheStreamsOfARealMultiplex) {
  uint16_t nid = 0;
  size_t newPMTs = 0;
  // Rai 1: MPEG-2 video, three MPEG audio tracks, teletext, carousels.
  const auto rai1 = ParseCapture(3401, 258, nid, newPMTs);
  EXPECT_EQ(nid, 318);
  // Once when the PAT is in, once more for the network ID of the SDT.
  EXPECT_EQ(newPMTs, 2u);
  EXPECT_EQ(rai1.VideoPID, 512);
  EXPECT_EQ(rai1.VideoType, 0x00);
  EXPECT_EQ(rai1.PCRPID, 512);
  ASSERT_EQ(rai1.AudioCount, 3);
  EXPECT_EQ((std::vector<uint16_t>(rai1.AudioPIDs.begin(), rai1.AudioPIDs.begin() + 3)),
            (std::vector<uint16_t>{650, 694, 699}));
  EXPECT_EQ((std::vector<uint8_t>(rai1.AudioTypes.begin(), rai1.AudioTypes.begin() + 3)),
            (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(rai1.TeletextPID, 576);
  EXPECT_EQ(rai1.Flags & (kPMTHasVideo | kPMTHasAudio | kPMTScrambled), kPMTHasVideo | kPMTHasAudio);

  // Rai Radio1: audio only, PCR on the audio PID.
  const auto radio = ParseCapture(3404, 259, nid, newPMTs);
  EXPECT_EQ(radio.VideoPID, 0);
  EXPECT_EQ(radio.PCRPID, 653);
  ASSERT_EQ(radio.AudioCount, 1);
  EXPECT_EQ(radio.AudioPIDs[0], 653);
  EXPECT_EQ(radio.Flags & (kPMTHasVideo | kPMTHasAudio), kPMTHasAudio);
  EXPECT_EQ(radio.TeletextPID, 0);
}

// --- Threads ---

// Packets arrive on a device thread while the owner's thread applies the
// PMTs it is told about; the waiting flag keeps them apart.
TEST(PMTParserTest, ADeviceThreadAndTheOwnerThreadHandOverThroughTheQueue) {
  Rig rig;
  const auto pat = rig.pat.Pack({MakePAT(kTSID, 0, {{kSID, kPMTPID}})});
  std::vector<std::vector<Packet>> versions;
  for (uint8_t v = 0; v < 4; ++v) {
    std::vector<ES> streams = {{0x02, 201, {}}, {0x03, 101, Lang("deu")}};
    if (v % 2) streams.push_back({0x06, 102, Concat({kAC3, Lang("eng")})});
    versions.push_back(rig.pmt.try_emplace(kPMTPID, kPMTPID).first->second.Pack({MakePMT(v, streams)}));
  }
  std::atomic<bool> stop{false};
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
    const auto m = rig.port.take(std::chrono::seconds(30));
    if (!m) break;
    if (m->wParam == kNewPMTParsed) {
      rig.parser.ApplyToChannel(playing);
      ++applied;
    }
    rig.parser.EndWaiting();
  }
  stop = true;
  device.join();
  EXPECT_EQ(applied, 40u);
  EXPECT_EQ(main.SubchannelCount(), 2u);
}

}  // namespace

namespace {

TEST(PMTParserTest, BeforeTheFirstPMTOnlyTheIdentifiersReachTheChannel) {
  Rig rig;
  rig.PushPAT(0, 0x120);  // the PMT moved; no PMT has been parsed yet
  EXPECT_EQ(rig.Messages(), std::vector<uintptr_t>{kPMTPIDMoved});
  TTuningRecord r = ChannelRecord();
  r.AC3 = 0x10;  // H.264
  TBaseChannel channel(r, "Astra", "Das Erste HD", "ARD");
  TBaseChannel* playing = &channel;
  EXPECT_EQ(rig.parser.ApplyToChannel(playing), kChangedPMTPID);
  EXPECT_EQ(channel.Rec.AC3, 0x10);
  EXPECT_EQ(channel.Rec.VPID, 201);
}

TEST(PMTParserTest, ANewChannelDoesNotHandOutTheOldCAPMT) {
  Rig rig;
  rig.PushPAT(0, kPMTPID);
  rig.PushPMT(MakePMT(5, kTwoAudios));
  std::vector<uint8_t> out(256);
  EXPECT_GT(rig.parser.BuildCAPMT(out, false), 0u);
  TTuningRecord other = ChannelRecord();
  other.SID = 28107;
  rig.parser.Start(other, "Other");
  EXPECT_EQ(rig.parser.BuildCAPMT(out, false), 0u);
  EXPECT_FALSE(rig.parser.Waiting());
}

TEST(PMTParserTest, RDSOfARefusedDuplicateDoesNotMarkAnEarlierTrack) {
  const TPMTInfo info = ParseOne(MakePMT(1, {{0x03, 101, {}}, {0x03, 101, Desc(0x6B, Bytes{0x40})}}));
  ASSERT_EQ(info.AudioCount, 1);
  EXPECT_EQ(info.AudioRDS[0], 0);
}

}  // namespace

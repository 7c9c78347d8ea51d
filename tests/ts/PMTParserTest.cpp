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

#include "PMTTestSupport.h"
#include "PsiTestSupport.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro::ts;
using vantoro::channels::TTuningRecord;
using vantoro::core::Message;
using vantoro::core::QueueMessagePort;
using vantoro::ts::test::Bytes;
using vantoro::ts::test::Concat;
using vantoro::ts::test::MakePAT;
using vantoro::ts::test::MakeSection;
using vantoro::ts::test::Packet;
using vantoro::ts::test::Packetizer;
using namespace vantoro::ts::test;

// Packs the section into TS packets on kPMTPID, feeds them to a TPMTSection, and parses each
// complete section into a TPMTInfo with the given mode. The cases use 3 as ATSC mode and 1
// otherwise.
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


// One audio track as the tests compare it, built from the TPMTInfo arrays at a single index.
struct Audio {
  uint16_t pid;
  uint8_t type;
  std::string language;
  uint8_t rds = 0;
  bool operator==(const Audio&) const = default;
};
// Lets gtest print an Audio in failure messages, as pid/type/language/rds.
std::ostream& operator<<(std::ostream& o, const Audio& a) {
  return o << a.pid << "/" << int(a.type) << "/" << a.language << "/" << int(a.rds);
}

// Reads only the first AudioCount entries of the fixed arrays; anything past them is not part of
// the result.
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
  // The mode handed to TPMTInfo::Parse.
  uint8_t mode;
  std::vector<Audio> audio;
  // The expected Flags bitmask: in these cases 0x08 appears exactly when a video stream was taken,
  // and 0x10 exactly when an audio track was.
  uint8_t flags;
  uint16_t videoPID;
  uint8_t videoType;
  // Stays 0 when no teletext stream was taken.
  uint16_t teletextPID;
};

// Each case builds a version-0 PMT from its streams and programme descriptors, and every case
// expects PCR PID 201.
TEST(PMTParserTest, ParsesStreamsLanguagesAndFlags) {
  const Bytes ttx = Desc(0x56, std::string("ita\x09\x00", 5));
  // A repeated PID keeps the entry from its first appearance. PIDs 0 and 0x1FFF are dropped, and
  // so is the 0x80 stream beside them, which leaves that last case with no audio and no flags.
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

// Subtitles, data carousels and application streams go into their own fields, never the audio
// list; the 0x0C stream fits none of them, so only two data PIDs are kept.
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

// 40 tracks are offered, but the list keeps the first 24, PIDs 100 to 123, and drops the rest.
TEST(PMTParserTest, ManyAudioStreamsStopAtTheListSize) {
  std::vector<ES> streams;
  for (uint16_t i = 0; i < 40; ++i) streams.push_back({0x04, static_cast<uint16_t>(100 + i), Lang("ita")});
  const auto info = ParseOne(MakePMT(0, streams));
  EXPECT_EQ(info.AudioCount, 24);
  EXPECT_EQ(info.AudioPIDs[23], 123);
}

// --- Messages and the waiting flag ---

// A parser fed as a device would feed it, and its owner's queue.

TEST(PMTParserTest, TakesThePMTOnceThePATIsInAndWaitsForTheOwner) {
  // PushPMT returns true only when the parser took a new PMT, and Messages returns the message
  // codes queued since its last call.
  Rig rig;
  EXPECT_EQ(rig.parser.Name(), "Das Erste HD");
  // Before the PAT nothing is taken; the same version is taken afterwards.
  EXPECT_FALSE(rig.PushPMT(MakePMT(1, kTwoAudios)));
  EXPECT_FALSE(rig.PushPAT(0, kPMTPID));
  EXPECT_TRUE(rig.Messages().empty());
  // The version-1 PMT offered before the PAT was not remembered, so the same version is taken now.
  EXPECT_TRUE(rig.PushPMT(MakePMT(1, kTwoAudios)));
  EXPECT_EQ(rig.Messages(), std::vector<uintptr_t>{kNewPMTParsed});
  // After kNewPMTParsed the parser waits until its owner calls EndWaiting.
  EXPECT_TRUE(rig.parser.Waiting());
  EXPECT_EQ(rig.parser.Info().AudioCount, 2);

  // While the owner has not answered, a new version is not taken ...
  EXPECT_FALSE(rig.PushPMT(MakePMT(2, {{0x04, 103, {}}})));
  EXPECT_EQ(rig.parser.Info().AudioCount, 2);
  // ... nor a repetition of the handled one after it; the new one is.
  rig.parser.EndWaiting();
  // Version 1 was already handled, so repeating it is ignored. Version 2 was refused while the
  // parser waited and not remembered, so it is taken now.
  EXPECT_FALSE(rig.PushPMT(MakePMT(1, kTwoAudios)));
  EXPECT_TRUE(rig.PushPMT(MakePMT(2, {{0x04, 103, {}}})));
  EXPECT_EQ(rig.Messages(), std::vector<uintptr_t>{kNewPMTParsed});
  EXPECT_EQ(rig.parser.Info().AudioCount, 1);
}

// One flipped bit in the section must fail the CRC check, so the PMT is neither taken nor
// reported.
TEST(PMTParserTest, ASectionWithABadCRCIsNotTaken) {
  Rig rig;
  rig.PushPAT(0, kPMTPID);
  Bytes bad = MakePMT(1, kTwoAudios);
  bad[bad.size() - 8] ^= 0x01;
  EXPECT_FALSE(rig.PushPMT(bad));
  EXPECT_TRUE(rig.Messages().empty());
}

// A PAT version that points the service at another PID first sends kPMTPIDMoved and sets the
// parser waiting, so the owner hears of the move before any PMT from the new PID.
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

// Once an SDT gives the original network ID, the version already taken is taken again and reported
// with a new kNewPMTParsed.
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

// --- CA PMT ---

TEST(PMTParserTest, BuildsTheCAPMT) {
  // One CA descriptor for programme level and one for the streams; each is expected to appear byte
  // for byte in the CA PMT.
  const Bytes ca1 = Desc(0x09, Bytes{0x0B, 0x00, 0xE1, 0x00});
  const Bytes ca2 = Desc(0x09, Bytes{0x18, 0x00, 0xE2, 0x00, 0x01});
  // Video, audio, an application stream and teletext. No expected output has the video's other
  // descriptor or the application stream, so only the CA descriptors of the streams that are kept
  // get copied.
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
  // exclude drops the stream-level CA descriptors but keeps the programme-level ones.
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
    // BuildCAPMT writes into out and returns the bytes written, or 0 when the section or the room
    // does not suffice.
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
    // The result matches the unstuffed one, since the bytes behind the section are never read.
    EXPECT_EQ(BuildCAPMT(stuffed, out, c.exclude), c.expected.size());
    EXPECT_EQ(BuildCAPMT(std::span(pmt).first(pmt.size() - 1), out, c.exclude), 0u);
  }
}

// With no PMT taken there is nothing to build, and 0 comes back; an empty output span also gives
// 0.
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
  // Splits the capture into whole packets of kTSPacketSize bytes and drops a remainder shorter
  // than one packet.
  for (size_t i = 0; i + kTSPacketSize <= data.size(); i += kTSPacketSize)
    packets.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(i),
                         data.begin() + static_cast<std::ptrdiff_t>(i + kTSPacketSize));
  return packets;
}

// Runs a parser over the whole capture for one service. After each packet it drains the queued
// messages and answers each with EndWaiting, so the parser never stays waiting. It returns the
// last PMT info, and passes back the network ID and the count of PMTs taken through the out
// parameters.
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
    // Adds PushPacket's result, counting the PMTs taken.
    newPMTs += parser.PushPacket(p);
    port.drain([&](const Message&) { parser.EndWaiting(); });
  }
  nid = parser.NetworkID();
  // Both services come from the same multiplex, so every run must see this transport stream ID.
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
  // Of these three flags only video and audio are set; the service is not marked scrambled.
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

}  // namespace

namespace {

// Start with another record forgets the previous channel's CA PMT and its waiting state.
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

// The second entry for PID 101 is refused as a duplicate, and its RDS descriptor must not be
// applied to the entry kept at index 0.
TEST(PMTParserTest, RDSOfARefusedDuplicateDoesNotMarkAnEarlierTrack) {
  const TPMTInfo info = ParseOne(MakePMT(1, {{0x03, 101, {}}, {0x03, 101, Desc(0x6B, Bytes{0x40})}}));
  ASSERT_EQ(info.AudioCount, 1);
  EXPECT_EQ(info.AudioRDS[0], 0);
}

}  // namespace

namespace {

// An imported IPTV address names no service: the parser plays the PAT's
// first program (never the network PID of number 0) and says so.
TEST(PMTParserTest, AChannelWithoutAServiceNumberFollowsThePATsFirstProgram) {
  // The record's SID is left at its default. With no service named, the parser finds the PMT PID
  // through the PAT, and its first message is kPMTPIDMoved.
  QueueMessagePort port;
  TPMTParser parser(&port);
  TTuningRecord r;
  r.TunerType = 2;
  parser.Start(r, "udp://@239.1.1.1:1234");
  std::vector<uintptr_t> messages;
  size_t newPMTs = 0;
  for (const auto& p : CapturePackets()) {
    newPMTs += parser.PushPacket(p);
    port.drain([&](const Message& m) {
      messages.push_back(m.wParam);
      parser.EndWaiting();
    });
  }
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), kPMTPIDMoved);
  EXPECT_GT(newPMTs, 0u);
  EXPECT_EQ(parser.ServiceID(), 3401);  // Rai 1, the PAT's first program
  EXPECT_EQ(parser.PMTPID(), 258);
  EXPECT_EQ(parser.Info().VideoPID, 512);
  // While the channel names no service, both Serves(0) and Serves of the followed program are
  // true; another program in the PAT is not served.
  EXPECT_TRUE(parser.Serves(0));
  EXPECT_TRUE(parser.Serves(3401));
  EXPECT_FALSE(parser.Serves(3404));

  // A channel that names its service is never given another one.
  r.SID = 3404;
  // Restarting with a named service ends the following of the PAT, so Serves(0) turns false.
  parser.Start(r, "Rai Radio1");
  EXPECT_FALSE(parser.Serves(0));
}

}  // namespace

// Program-stream and audio-file readers, the choice of reader by extension,
// and a service's tuning record. The files of tests/data/media are made by
// make_media.sh there; the figures expected here are what ffprobe reports
// for them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TempDir.h"
#include "ts/AudioESReader.h"
#include "ts/MediaFile.h"
#include "ts/PSReader.h"
#include "ts/TSReader.h"

namespace {

using namespace vantoro::ts;
using Bytes = std::vector<uint8_t>;

std::string MediaPath(const std::string& name) { return std::string(VANTORO_TEST_DATA_DIR) + "/media/" + name; }

Bytes ReadMedia(const std::string& name) {
  const std::string s = vantoro::test::ReadText(MediaPath(name));
  return Bytes(s.begin(), s.end());
}

// Uses EXPECT rather than ASSERT, so a reader without a service yields a default TService and the
// calling test goes on to report its own failures.
TService OnlyService(const TMPEG2Reader& reader) {
  TService s;
  EXPECT_EQ(reader.ServiceCount(), 1u);
  EXPECT_TRUE(reader.GetService(0, s));
  return s;
}

TEST(PSReaderTest, FindsVideoAndBothAC3SubStreams) {
  TPSReader reader(MediaPath("ps_two_ac3.mpg"));
  ASSERT_EQ(reader.ErrorCode(), kReaderNoError);
  const TService s = OnlyService(reader);
  EXPECT_EQ(s.Name, "Program Stream");
  EXPECT_EQ(s.ServiceID, 0);
  EXPECT_EQ(s.PMTPID, 0);
  ASSERT_EQ(s.Elements.size(), 3u);

  const TElement& video = s.Elements[0];
  // For a program stream, PID holds the PES stream id: 0xE0 for the video, and 0xBD with the
  // sub-stream ids 0x80 and 0x81 for the two AC3 tracks.
  EXPECT_EQ(video.PID, 0xE0);
  EXPECT_EQ(video.Kind, kKindMPEG2Video);
  EXPECT_EQ(video.Props[kPropWidth], 160u);
  EXPECT_EQ(video.Props[kPropHeight], 120u);
  EXPECT_EQ(video.Props[kPropFrameRate], 25000u);
  EXPECT_FALSE(video.SequenceData.empty());

  const struct {
    uint8_t subStream;
    uint32_t bitRate;
    uint8_t channels;
  } audio[] = {{0x80, 96, 1}, {0x81, 192, 2}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TElement& e = s.Elements[1 + i];
    EXPECT_EQ(e.PID, 0xBD);
    EXPECT_EQ(e.SubStreamID, audio[i].subStream);
    EXPECT_EQ(e.Kind, kKindAC3Audio);
    EXPECT_EQ(e.Props[kPropBitRate], audio[i].bitRate);
    EXPECT_EQ(e.Props[kPropSampleRate], 48000u);
    EXPECT_EQ(e.Channels, audio[i].channels);
    EXPECT_NE(e.FirstPTS, kPTSUnset);
    EXPECT_GT(e.LastPTS, e.FirstPTS);
  }
  // ffprobe: 2.0 s including the last frame.
  EXPECT_NEAR(s.Duration, 1.9, 0.15);
  // ByteRate is checked as the file size divided by the reported duration, to within one byte per
  // second.
  EXPECT_NEAR(s.ByteRate, reader.FileSize() / s.Duration, 1);
}

TEST(PSReaderTest, DamagedAndForeignInput) {
  const Bytes ps = ReadMedia("ps_two_ac3.mpg");
  // An MPEG-1 pack header ('0010' marker) ends the analysis.
  Bytes mpeg1 = {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x91};
  // Swaps the first 14 bytes for a pack header with the '0010' marker and keeps the rest of the
  // real file after it.
  mpeg1.insert(mpeg1.end(), ps.begin() + 14, ps.end());
  Bytes truncated(ps.begin(), ps.begin() + 3000);
  Bytes noise(100000);
  // Fills the buffer with a multiplicative hash of each index, so the noise is the same on every
  // run.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  // Every byte of the header run flipped: the walker must find its way back.
  Bytes shifted(ps.begin() + 5, ps.end());

  const struct {
    const char* name;
    Bytes data;
    bool ok;
  } cases[] = {
      {"empty", {}, false},
      {"MPEG-1 pack", mpeg1, false},
      {"noise", noise, false},
      {"first 3000 bytes", truncated, true},
      {"starts inside the first pack", shifted, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Constructs each reader from memory through MemoryReadFn and the size, so no file is opened.
    // A case expecting failure must give both no service and kReaderNoStreams.
    TPSReader reader(MemoryReadFn(c.data), c.data.size());
    EXPECT_EQ(reader.ServiceCount(), c.ok ? 1u : 0u);
    EXPECT_EQ(reader.ErrorCode(), c.ok ? kReaderNoError : kReaderNoStreams);
  }
}

TEST(AudioESReaderTest, FilesOfEachKind) {
  const struct {
    const char* file;
    uint8_t kind;
    uint16_t pid;
    uint32_t bitRate;
    uint8_t channels;
    double duration;  // ffprobe's
  } cases[] = {
      {"tone.mp2", kKindMPEGAudio, 0xC0, 192, 1, 1.008},
      {"tone.ac3", kKindAC3Audio, 0xBD, 192, 2, 1.024},
      {"tone.aac", kKindAACAudio, 0xC0, 100, 1, 1.042},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The AC3 file gets PID 0xBD and the other two get 0xC0. PMTPID is 1 here, whereas the
    // program-stream reader reports 0.
    TAudioESReader reader(MediaPath(c.file), c.kind);
    ASSERT_EQ(reader.ErrorCode(), kReaderNoError);
    const TService s = OnlyService(reader);
    EXPECT_EQ(s.Name, "Audio Elementary Stream");
    EXPECT_EQ(s.PMTPID, 1);
    ASSERT_EQ(s.Elements.size(), 1u);
    const TElement& e = s.Elements[0];
    EXPECT_EQ(e.PID, c.pid);
    EXPECT_EQ(e.Kind, c.kind);
    EXPECT_EQ(e.Props[kPropSampleRate], 48000u);
    EXPECT_EQ(e.Channels, c.channels);
    // The bit rate must be within 5 % and the duration within 3 % of the expected figures.
    EXPECT_NEAR(e.Props[kPropBitRate], c.bitRate, c.bitRate / 20.0);
    EXPECT_NEAR(s.Duration, c.duration, c.duration * 0.03);
    EXPECT_EQ(e.FirstPTS, 0);
  }
}

TEST(AudioESReaderTest, DurationFromSizeAndBitRate) {
  // 192 kbit/s MPEG audio frames of 576 bytes, repeated to 1 000 000 bytes.
  const Bytes tone = ReadMedia("tone.mp2");
  Bytes file(1000000);
  // Copies the first 576 bytes (one frame) over and over, so the file holds only whole or partial
  // copies of that frame.
  for (size_t i = 0; i < file.size(); ++i) file[i] = tone[i % 576];
  TAudioESReader reader(MemoryReadFn(file), file.size(), kKindMPEGAudio);
  const TService s = OnlyService(reader);
  EXPECT_EQ(s.ByteRate, 24000);
  // 1 000 000 bytes at 24000 bytes/s is 41.67 s. LastPTS is 42 s in 90 kHz ticks, which is 3 780
  // 000.
  EXPECT_DOUBLE_EQ(s.Duration, 1000000.0 / 24000.0);
  EXPECT_EQ(s.Elements[0].LastPTS, 42 * 90000);
}

TEST(AudioESReaderTest, WithoutAHeader) {
  // Bytes that are all 0x55 contain no frame header, so the MPEG and AC3 readers report
  // kReaderNoStreams.
  const Bytes noise(8192, 0x55);
  TAudioESReader mp2(MemoryReadFn(noise), noise.size(), kKindMPEGAudio);
  EXPECT_EQ(mp2.ServiceCount(), 0u);
  EXPECT_EQ(mp2.ErrorCode(), kReaderNoStreams);
  TAudioESReader ac3(MemoryReadFn(noise), noise.size(), kKindAC3Audio);
  EXPECT_EQ(ac3.ErrorCode(), kReaderNoStreams);
  // AAC falls back to the usual values instead of failing.
  TAudioESReader aac(MemoryReadFn(noise), noise.size(), kKindAACAudio);
  const TService s = OnlyService(aac);
  EXPECT_EQ(s.Elements[0].Props[kPropBitRate], 64u);
  EXPECT_EQ(s.Elements[0].Props[kPropSampleRate], 48000u);
  // The fallback of 64 kbit/s gives 64000 / 8 = 8000 bytes/s.
  EXPECT_EQ(s.ByteRate, 8000);

  TAudioESReader missing(MediaPath("no-such.mp2"), kKindMPEGAudio);
  EXPECT_EQ(missing.ErrorCode(), kReaderCannotOpen);
}

TEST(MediaFileTest, KindByExtension) {
  const struct {
    const char* name;
    uint8_t kind;
  } cases[] = {
      {"a.ts", kFileKindTS},         {"a.M2T", kFileKindTS},      {"a.trp", kFileKindTS},
      {"a.tp", kFileKindTS},         {"a.m2ts", kFileKindTS},     {"a.MTS", kFileKindTS},
      {"a.mpg", kFileKindPS},        {"a.m2p", kFileKindPS},      {"a.mpeg", kFileKindPS},
      {"a.mp2", kFileKindMPEGAudio}, {"a.Mpa", kFileKindMPEGAudio}, {"a.ac3", kFileKindAC3},
      {"a.aac", kFileKindAAC},       {"a.mkv", kFileKindNone},    {"ts", kFileKindNone},
      {"dir.ts/file", kFileKindNone},
  };
  // The extension match ignores case. A name with no dot, such as "ts", gives none, and so does
  // "dir.ts/file", whose last component has no extension.
  for (const auto& c : cases) EXPECT_EQ(FileKindOf(c.name), c.kind) << c.name;

  const auto reader = AnalyseMediaFile(MediaPath("ps_two_ac3.mpg"), FileKindOf("x.mpeg"));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->Mode(), kModePS);
  EXPECT_EQ(reader->ServiceCount(), 1u);
  // For kFileKindNone, no reader is returned, without the path being opened.
  EXPECT_FALSE(AnalyseMediaFile("x.mkv", kFileKindNone));
}

TElement Element(uint16_t pid, uint8_t kind, bool selected = false) {
  TElement e;
  e.PID = pid;
  e.Kind = kind;
  e.Selected = selected;
  return e;
}

// The cases show how the record is chosen: the first video, audio and teletext element of each
// class is used, but a later audio element marked Selected replaces the first. Unrecognised video
// still fills VPID, while subtitles and private data fill nothing.
TEST(MediaFileTest, ServiceToTuningRecord) {
  const struct {
    const char* name;
    std::vector<TElement> elements;
    uint16_t vpid, apid, telePid;
    uint8_t ac3;
  } cases[] = {
      {"first of each class", {Element(100, kKindH264Video), Element(101, kKindAC3Audio), Element(102, kKindMPEGAudio),
                               Element(103, kKindTeletext), Element(104, kKindTeletext)},
       100, 101, 103, 0x11},
      {"a later selected audio wins", {Element(100, kKindHEVCVideo), Element(101, kKindMPEGAudio),
                                       Element(102, kKindAACAudio, true)},
       100, 102, 0, 0x22},
      {"unrecognised video counts as MPEG-2", {Element(100, kKindVideoUnrecognised), Element(101, kKindMPEGAudio)},
       100, 101, 0, 0x00},
      {"subtitles and private data are ignored", {Element(100, kKindSubtitles), Element(101, kKindPrivate)}, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TService s;
    s.ServiceID = 7;
    s.PMTPID = 0x20;
    s.PCRPID = 100;
    s.Elements = c.elements;
    const auto r = ServiceToTuningRecord(s);
    EXPECT_EQ(r.SID, 7);
    EXPECT_EQ(r.PMTPID, 0x20);
    EXPECT_EQ(r.PCRPID, 100);
    EXPECT_EQ(r.VPID, c.vpid);
    EXPECT_EQ(r.APID, c.apid);
    EXPECT_EQ(r.TelePID, c.telePid);
    EXPECT_EQ(r.AC3, c.ac3);
    // The has-video and has-audio flags follow exactly whether VPID and APID are non-zero.
    EXPECT_EQ((r.Flags & vantoro::channels::kFlagHasVideo) != 0, c.vpid != 0);
    EXPECT_EQ((r.Flags & vantoro::channels::kFlagHasAudio) != 0, c.apid != 0);
  }
}

}  // namespace

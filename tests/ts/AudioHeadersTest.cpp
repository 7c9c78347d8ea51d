#include <gtest/gtest.h>

#include "EsTestSupport.h"
#include "ts/AudioHeaders.h"

// Header bytes come from the broadcast captures of ../shared/fixtures/broadcast
// (test-108.ts, test-064.ts, test-026.ts; BSD-2-Clause, see tests/data/broadcast)
// or from small streams made with ffmpeg 5.1 (the command is noted at each);
// the expected values are the ones ffprobe reports for those streams, or
// computed from the standards where noted.

namespace {

using namespace vantoro::ts;
using namespace vantoro::ts::test;

// test-108.ts PID 0x28A: MPEG-1 Layer II, 192 kbit/s, 48 kHz, stereo (ffprobe).
constexpr std::initializer_list<uint8_t> kMP2Stereo192 = {0xFF, 0xFC, 0xA4, 0x00};
// test-108.ts PID 0x2B6: MPEG-1 Layer II, 64 kbit/s, 48 kHz, mono (ffprobe).
constexpr std::initializer_list<uint8_t> kMP2Mono64 = {0xFF, 0xFC, 0x44, 0xC0};
// test-064.ts PID 0x101: MPEG-1 Layer II, 384 kbit/s, 48 kHz, stereo, with CRC (ffprobe).
constexpr std::initializer_list<uint8_t> kMP2Stereo384 = {0xFF, 0xFD, 0xE4, 0x04};
// ffmpeg -f lavfi -i sine=sample_rate=44100 -ac 2 -c:a libmp3lame -b:a 128k:
// the Xing frame (stereo) and the first audio frame (joint stereo).
constexpr std::initializer_list<uint8_t> kMP3Stereo128 = {0xFF, 0xFB, 0x90, 0x00};
constexpr std::initializer_list<uint8_t> kMP3Joint128 = {0xFF, 0xFB, 0x90, 0x64};
// ffmpeg … sine=sample_rate=22050 -ac 1 -c:a libmp3lame -b:a 32k: MPEG-2
// Layer III, the Info frame at 56 kbit/s, then a frame at 32 kbit/s.
constexpr std::initializer_list<uint8_t> kMP3Mono56 = {0xFF, 0xF3, 0x70, 0xC0};
constexpr std::initializer_list<uint8_t> kMP3Mono32 = {0xFF, 0xF3, 0x40, 0xC4};
// Hand-made MPEG-1 Layer I, 32 kbit/s, 44.1 kHz, mono, without and with
// padding; ffprobe -show_packets splits a file of them into 32 and 36 bytes.
constexpr std::initializer_list<uint8_t> kMP1Mono32 = {0xFF, 0xFF, 0x10, 0xC0};
constexpr std::initializer_list<uint8_t> kMP1Mono32Padded = {0xFF, 0xFF, 0x12, 0xC0};

// ffmpeg … -af pan=5.1 -c:a ac3 -b:a 448k: 3/2 with LFE, 48 kHz (ffprobe: 448000, 6 channels).
constexpr std::initializer_list<uint8_t> kAC3_51_448 = {0x0B, 0x77, 0xC4, 0xB7, 0x1E, 0x40, 0xEB, 0xF8};
// ffmpeg … -ac 2 -c:a ac3 -b:a 192k -dsur_mode on: acmod 2, dsurmod 2.
constexpr std::initializer_list<uint8_t> kAC3DolbySurround = {0x0B, 0x77, 0x55, 0x69, 0x14, 0x40, 0x53, 0xE1};
// ffmpeg … sine=sample_rate=44100 -ac 2 -c:a ac3 -b:a 192k: frmsizecod 20 and 21.
constexpr std::initializer_list<uint8_t> kAC3_441_Even = {0x0B, 0x77, 0xC2, 0xEA, 0x54, 0x40, 0x43, 0xE1};
constexpr std::initializer_list<uint8_t> kAC3_441_Odd = {0x0B, 0x77, 0xBF, 0x48, 0x55, 0x40, 0x43, 0xE1};
// test-026.ts PID 0x82: E-AC-3, 128 kbit/s, 48 kHz, stereo (ffprobe).
constexpr std::initializer_list<uint8_t> kEAC3Stereo = {0x0B, 0x77, 0x00, 0xFF, 0x34, 0x85, 0xFF, 0xA8};
// ffmpeg … -af pan=5.1 -c:a eac3 -b:a 384k (ffprobe: 384000, 6 channels).
constexpr std::initializer_list<uint8_t> kEAC3_51 = {0x0B, 0x77, 0x02, 0xFF, 0x3F, 0x87, 0xC0, 0x00};

// ffmpeg … -ac 2 -c:a aac -b:a 128k -f adts: two frames of 295 and 370 bytes.
constexpr std::initializer_list<uint8_t> kADTSStereo48 = {0xFF, 0xF1, 0x4C, 0x80, 0x24, 0xFF, 0xFC};
constexpr std::initializer_list<uint8_t> kADTSStereo48Next = {0xFF, 0xF1, 0x4C, 0x80, 0x2E, 0x5F, 0xFC};
// ffmpeg … sine=sample_rate=44100 -af pan=5.1 -c:a aac -b:a 256k -f adts: 662 bytes.
constexpr std::initializer_list<uint8_t> kADTS51_441 = {0xFF, 0xF1, 0x51, 0x80, 0x52, 0xDF, 0xFC};
// The stereo header with channel configuration 0.
constexpr std::initializer_list<uint8_t> kADTSConfig0 = {0xFF, 0xF1, 0x4C, 0x00, 0x24, 0xFF, 0xFC};

// ffmpeg … -ac 2 -c:a aac -b:a 128k -f latm: the first LOAS frame (299
// bytes, with StreamMuxConfig) and the second (369 bytes, useSameStreamMux).
constexpr std::initializer_list<uint8_t> kLATMWithConfig = {
    0x56, 0xE1, 0x28, 0x20, 0x00, 0x11, 0x90, 0x1F, 0xE7, 0xF9, 0x0E, 0xF0, 0x10, 0x02, 0x63, 0x0B,
    0xB3, 0x19, 0xA9, 0xC9, 0x71, 0x99, 0xB9, 0x71, 0x89, 0x81, 0x80, 0x02, 0x12, 0xA8, 0xFF, 0xFF};
constexpr std::initializer_list<uint8_t> kLATMSameMux = {0x56, 0xE1, 0x6E, 0xFF, 0xB6, 0x10, 0xA6, 0x36};

// ffmpeg … -af pan=5.1 -c:a truehd -strict -2: the major sync at offset 4
// (ffprobe: 48000 Hz, 6 channels, 5.1(side)).
constexpr std::initializer_list<uint8_t> kTrueHD51 = {0xF8, 0x72, 0x6F, 0xBA, 0x00, 0x97, 0xC0, 0x0F,
                                                      0xB7, 0x52, 0x00, 0x00, 0x00, 0x00, 0x8C, 0x7F};
// ffmpeg … -ac 2 -c:a mlp -strict -2 (ffprobe: 48000 Hz, 2 channels).
constexpr std::initializer_list<uint8_t> kMLPStereo = {0xF8, 0x72, 0x6F, 0xBB, 0x0F, 0x0F, 0x00, 0x01,
                                                       0xB7, 0x52, 0x40, 0x00, 0x00, 0x00, 0x8C, 0x7F};

// ffmpeg … -ac 2 -c:a s302m -strict -2 -f mpegts: start of the first PES
// payload, 16 bits, 2 channels (ffprobe: 48000 Hz, 2 channels, 16 bits).
constexpr std::initializer_list<uint8_t> kAES3_16 = {0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                     0x00, 0x65, 0x00, 0x06, 0x50, 0x00, 0x32, 0x80,
                                                     0x03, 0x28, 0x00, 0x4F, 0x80, 0x04, 0xF8, 0x00};
// The same with -af pan=6c -sample_fmt s32: 24 bits, 6 channels.
constexpr std::initializer_list<uint8_t> kAES3_24 = {
    0x54, 0x00, 0x80, 0x20, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0xD7, 0x00, 0x00, 0x0D, 0x70, 0x00, 0x00, 0xD7,
    0x00, 0x00, 0x0D, 0x70, 0x00, 0x00, 0xD7, 0x00, 0x00, 0x0D, 0x70, 0x00, 0x00, 0x6B, 0x80, 0x00};

template <typename Parse>
TFormatInfo Parsed(Parse parse, const EsBytes& bytes, uint8_t options = 0) {
  TFormatInfo info;
  info.Options = options;
  EXPECT_TRUE(parse(bytes.data(), bytes.size(), info));
  return info;
}

template <typename Search>
std::ptrdiff_t Find(Search search, const EsBytes& bytes, TFormatInfo& info) {
  return search(bytes.data(), bytes.size(), info);
}

// --- MPEG audio ------------------------------------------------------------

TEST(MPEGAudioHeaderTest, BroadcastLayerIIHeadersGiveRateChannelsAndFrameSize) {
  struct Case {
    EsBytes header;
    uint32_t kbps, rate, frameSize;
    uint8_t channels;
    uint32_t mask;
    const char* text;
  };
  const Case cases[] = {
      {kMP2Stereo192, 192, 48000, 576, 2, 0x3, "MPEG Audio Stereo, 48 kHz, 192 kbps"},
      {kMP2Mono64, 64, 48000, 192, 1, 0x4, "MPEG Audio Mono, 48 kHz, 64 kbps"},
      {kMP2Stereo384, 384, 48000, 1152, 2, 0x3, "MPEG Audio Stereo, 48 kHz, 384 kbps"},
  };
  for (const auto& c : cases) {
    const TFormatInfo i = Parsed(ParseMPEGAudioHeader, c.header);
    EXPECT_EQ(i.FormatCode, kFormatMPEGAudio);
    EXPECT_EQ(i.ByteRate, c.kbps * 125);
    EXPECT_EQ(i.SampleRate, c.rate);
    EXPECT_EQ(i.FrameSize, c.frameSize);
    EXPECT_EQ(i.Channels, c.channels);
    EXPECT_EQ(i.ChannelMask, c.mask);
    EXPECT_EQ(i.SubType, 1);  // MPEG-1
    EXPECT_EQ(i.Code2, 2);    // Layer II
    EXPECT_FALSE(i.Dual);
    EXPECT_EQ(AudioDisplayText(i), c.text);
  }
}

TEST(MPEGAudioHeaderTest, LayerIIIIsTakenOnlyWithAllVersionsOrLayerIIIExpected) {
  TFormatInfo i;
  const EsBytes h = kMP3Joint128;
  EXPECT_FALSE(ParseMPEGAudioHeader(h.data(), h.size(), i));
  i.Options = kOptionLayerIII;
  ASSERT_TRUE(ParseMPEGAudioHeader(h.data(), h.size(), i));
  EXPECT_EQ(i.FormatCode, kFormatMP3Audio);
  EXPECT_EQ(i.FrameSize, 417u);  // 144 × 128000 / 44100
  EXPECT_EQ(i.Mode, 1);
  EXPECT_EQ(AudioDisplayText(i), "MP3 Audio J. Stereo, 44.1 kHz, 128 kbps");
  i = {};
  i.Options = kOptionAllMPEGAudio;
  EXPECT_TRUE(ParseMPEGAudioHeader(h.data(), h.size(), i));
}

TEST(MPEGAudioHeaderTest, LayerIIIExpectedTakesNoLayerII) {
  TFormatInfo i;
  i.Options = kOptionLayerIII;
  const EsBytes h = kMP2Stereo192;
  EXPECT_FALSE(ParseMPEGAudioHeader(h.data(), h.size(), i));
}

TEST(MPEGAudioHeaderTest, MPEG2LayerIIIHasHalfTheSamplesPerFrame) {
  const TFormatInfo i = Parsed(ParseMPEGAudioHeader, kMP3Mono56, kOptionLayerIII);
  EXPECT_EQ(i.SubType, 2);  // MPEG-2
  EXPECT_EQ(i.SampleRate, 22050u);
  EXPECT_EQ(i.FrameSize, 182u);  // 576 × 7000 / 22050
  EXPECT_EQ(AudioDisplayText(i), "MP3 Audio Mono, 22.05 kHz, 56 kbps");
}

TEST(MPEGAudioHeaderTest, LayerICountsFourByteSlotsWithItsPadding) {
  const TFormatInfo plain = Parsed(ParseMPEGAudioHeader, kMP1Mono32, kOptionAllMPEGAudio);
  EXPECT_EQ(plain.Code2, 1);
  EXPECT_EQ(plain.FrameSize, 32u);
  const TFormatInfo padded = Parsed(ParseMPEGAudioHeader, kMP1Mono32Padded, kOptionAllMPEGAudio);
  EXPECT_EQ(padded.FrameSize, 36u);
  // Not MPEG-1 Layer II: refused without the option.
  TFormatInfo i;
  const EsBytes h = kMP1Mono32;
  EXPECT_FALSE(ParseMPEGAudioHeader(h.data(), h.size(), i));
}

TEST(MPEGAudioHeaderTest, InvalidFieldsAreRefused) {
  const EsBytes bad[] = {
      {0xFF, 0xFC, 0x04, 0x00},  // free format
      {0xFF, 0xFC, 0xF4, 0x00},  // bit-rate index 15
      {0xFF, 0xFC, 0xAC, 0x00},  // sampling frequency 3
      {0xFF, 0xEC, 0xA4, 0x00},  // version 01
      {0xFF, 0xF8, 0xA4, 0x00},  // layer 00
      {0xFE, 0xFC, 0xA4, 0x00},  // no sync
      {0xFF, 0xFC, 0xA4},        // a byte short
  };
  for (const auto& b : bad) {
    TFormatInfo i;
    i.Options = kOptionAllMPEGAudio;
    EXPECT_FALSE(ParseMPEGAudioHeader(b.data(), b.size(), i));
  }
}

TEST(MPEGAudioHeaderTest, SearchSkipsAFalseSyncToTheConfirmedHeader) {
  // A header-like false sync whose successor (192 bytes on) is not there,
  // then two real frames.
  const EsBytes bytes = Join({{0x12, 0x34, 0x56}, Frame(kMP2Mono64, 97), Frame(kMP2Stereo384, 1152), kMP2Stereo384});
  TFormatInfo i;
  EXPECT_EQ(Find(FindMPEGAudioHeader, bytes, i), 100);
  EXPECT_EQ(i.ByteRate, 48000u);
  EXPECT_EQ(i.Channels, 2);
}

TEST(MPEGAudioHeaderTest, ALoneHeaderAtTheEndNeedsAcceptAtEnd) {
  const EsBytes bytes = Frame(kMP2Stereo192, 300);  // the frame is 576 bytes
  TFormatInfo i;
  i.Width = 77;  // anything: a failed search leaves the record alone
  EXPECT_EQ(Find(FindMPEGAudioHeader, bytes, i), kHeaderNotFound);
  EXPECT_EQ(i.FormatCode, kFormatUnknown);
  EXPECT_EQ(i.Width, 77u);
  i.Options = kOptionAcceptAtEnd;
  EXPECT_EQ(Find(FindMPEGAudioHeader, bytes, i), 0);
  EXPECT_EQ(i.FormatCode, kFormatMPEGAudio);
}

TEST(MPEGAudioHeaderTest, ACandidateWithoutRoomForItsSuccessorEndsTheSearch) {
  // The successor header would need 4 bytes, only 3 are there.
  const EsBytes bytes = Join({Frame(kMP2Stereo192, 576), {0xFF, 0xFC, 0xA4}});
  TFormatInfo i;
  EXPECT_EQ(Find(FindMPEGAudioHeader, bytes, i), kHeaderNotFound);
  const EsBytes room = Join({Frame(kMP2Stereo192, 576), kMP2Stereo192});
  EXPECT_EQ(Find(FindMPEGAudioHeader, room, i), 0);
}

TEST(MPEGAudioHeaderTest, TheSuccessorMustAgreeInRateAndChannels) {
  const EsBytes otherChannels = Join({Frame(kMP2Stereo192, 576), kMP2Mono64});
  TFormatInfo i;
  EXPECT_EQ(Find(FindMPEGAudioHeader, otherChannels, i), kHeaderNotFound);
  const EsBytes otherBitRate = Join({Frame(kMP2Stereo192, 576), kMP2Stereo384});
  EXPECT_EQ(Find(FindMPEGAudioHeader, otherBitRate, i), kHeaderNotFound);
}

TEST(MPEGAudioHeaderTest, LayerIIIExpectedLetsTheBitRateVary) {
  const EsBytes bytes = Join({Frame(kMP3Mono56, 182), kMP3Mono32});
  TFormatInfo i;
  i.Options = kOptionAllMPEGAudio;
  EXPECT_EQ(Find(FindMPEGAudioHeader, bytes, i), kHeaderNotFound);
  i.Options = kOptionLayerIII;
  EXPECT_EQ(Find(FindMPEGAudioHeader, bytes, i), 0);
  EXPECT_EQ(i.FormatCode, kFormatMP3Audio);
}

TEST(MPEGAudioHeaderTest, LayerIIIHeadersOfAnMP3StreamAreFoundWithTheOption) {
  const EsBytes bytes = Join({Frame(kMP3Stereo128, 417), kMP3Joint128});
  TFormatInfo i;
  EXPECT_EQ(Find(FindMPEGAudioHeader, bytes, i), kHeaderNotFound);
  i.Options = kOptionLayerIII;
  EXPECT_EQ(Find(FindMPEGAudioHeader, bytes, i), 0);
}

// --- AC-3 and E-AC-3 -------------------------------------------------------------

TEST(AC3HeaderTest, ThreeTwoWithLFEAt448) {
  const TFormatInfo i = Parsed(ParseAC3Header, kAC3_51_448);
  EXPECT_EQ(i.FormatCode, kFormatAC3Audio);
  EXPECT_EQ(i.SubType, 8);  // bsid
  EXPECT_EQ(i.Mode, 7);     // acmod 3/2
  EXPECT_EQ(i.SampleRate, 48000u);
  EXPECT_EQ(i.FrameSize, 1792u);
  EXPECT_EQ(i.ByteRate, 56000u);
  EXPECT_EQ(i.Channels, 6);
  // 0x3F here; FFmpeg names the same stream 5.1(side), 0x60F: same count.
  EXPECT_EQ(i.ChannelMask, 0x3Fu);
  EXPECT_EQ(ChannelText(i), "5.1");
  EXPECT_EQ(AudioDisplayText(i), "AC3 Audio 5.1, 48 kHz, 448 kbps");
}

TEST(AC3HeaderTest, DolbySurroundStereo) {
  const TFormatInfo i = Parsed(ParseAC3Header, kAC3DolbySurround);
  EXPECT_TRUE(i.Surround);
  EXPECT_EQ(i.Channels, 2);
  EXPECT_EQ(AudioDisplayText(i), "AC3 Audio Stereo Surround, 48 kHz, 192 kbps");
}

TEST(AC3HeaderTest, At44100OddFrameSizeCodesAddTwoBytes) {
  const TFormatInfo even = Parsed(ParseAC3Header, kAC3_441_Even);
  EXPECT_EQ(even.SampleRate, 44100u);
  EXPECT_EQ(even.FrameSize, 834u);
  EXPECT_EQ(even.ByteRate, 24000u);  // round(834 × 44100 / 192000) = 192 kbit/s
  const TFormatInfo odd = Parsed(ParseAC3Header, kAC3_441_Odd);
  EXPECT_EQ(odd.FrameSize, 836u);
  const EsBytes bytes = Join({Frame(kAC3_441_Even, 834), kAC3_441_Odd});
  TFormatInfo i;
  EXPECT_EQ(Find(FindAC3Header, bytes, i), 0);
}

TEST(AC3HeaderTest, EAC3FromTheBroadcastCapture) {
  const TFormatInfo i = Parsed(ParseAC3Header, kEAC3Stereo);
  EXPECT_EQ(i.FormatCode, kFormatEAC3Audio);
  EXPECT_EQ(i.SubType, 16);
  EXPECT_EQ(i.FrameSize, 512u);
  EXPECT_EQ(i.SampleRate, 48000u);
  EXPECT_EQ(i.ByteRate, 16000u);  // 128 kbit/s
  EXPECT_EQ(i.Channels, 2);
  EXPECT_EQ(AudioDisplayText(i), "E-AC3 Audio Stereo, 48 kHz, 128 kbps");
  const EsBytes bytes = Join({{0x00, 0x0B}, Frame(kEAC3Stereo, 512), kEAC3Stereo});
  TFormatInfo found;
  EXPECT_EQ(Find(FindAC3Header, bytes, found), 2);
  EXPECT_EQ(found.Options, 0);  // the strict option stays with the search
}

TEST(AC3HeaderTest, EAC3FiveOne) {
  const TFormatInfo i = Parsed(ParseAC3Header, kEAC3_51);
  EXPECT_EQ(i.FrameSize, 1536u);
  EXPECT_EQ(i.Channels, 6);
  EXPECT_EQ(i.ChannelMask, 0x3Fu);
  EXPECT_EQ(AudioDisplayText(i), "E-AC3 Audio 5.1, 48 kHz, 384 kbps");
}

TEST(AC3HeaderTest, FormatCode18WithAnEAC3BsidIsShownAsEAC3) {
  TFormatInfo i = Parsed(ParseAC3Header, kEAC3Stereo);
  i.FormatCode = kFormatAC3Audio;
  EXPECT_EQ(AudioDisplayText(i), "E-AC3 Audio Stereo, 48 kHz, 128 kbps");
}

TEST(AC3HeaderTest, DependentSubstreamsAreRefusedByTheSearchOnly) {
  EsBytes dependent = kEAC3Stereo;
  dependent[2] |= 0x40;  // strmtyp 1
  TFormatInfo i;
  EXPECT_TRUE(ParseAC3Header(dependent.data(), dependent.size(), i));
  const EsBytes bytes = Join({Frame(dependent, 512), dependent});
  TFormatInfo found;
  EXPECT_EQ(Find(FindAC3Header, bytes, found), kHeaderNotFound);
  EXPECT_EQ(found.FormatCode, kFormatUnknown);

  EsBytes substream = kEAC3Stereo;
  substream[2] |= 0x08;  // substreamid 1
  TFormatInfo strict;
  strict.Options = kOptionStrictAC3;
  EXPECT_FALSE(ParseAC3Header(substream.data(), substream.size(), strict));
}

TEST(AC3HeaderTest, InvalidFieldsAreRefused) {
  auto with = [](std::initializer_list<uint8_t> base, size_t at, uint8_t value) {
    EsBytes b(base);
    b[at] = value;
    return b;
  };
  const EsBytes bad[] = {
      with(kAC3_51_448, 4, 0xDE),  // fscod 3
      with(kAC3_51_448, 4, 0x26),  // frmsizecod 38
      with(kAC3_51_448, 5, 0x48),  // bsid 9
      with(kAC3_51_448, 5, 0x50),  // bsid 10
      with(kAC3_51_448, 5, 0x88),  // bsid 17
      with(kEAC3Stereo, 4, 0xF4),  // fscod 3 with fscod2 3
      with(kAC3_51_448, 1, 0x78),  // no sync
      EsBytes(kAC3_51_448.begin(), kAC3_51_448.begin() + 7),
  };
  for (const auto& b : bad) {
    TFormatInfo i;
    EXPECT_FALSE(ParseAC3Header(b.data(), b.size(), i));
  }
}

TEST(AC3HeaderTest, EAC3ReducedSampleRates) {
  EsBytes h = kEAC3Stereo;
  h[4] = 0xC4;  // fscod 3, fscod2 0 (→ 24 kHz), acmod 2
  TFormatInfo i;
  ASSERT_TRUE(ParseAC3Header(h.data(), h.size(), i));
  EXPECT_EQ(i.SampleRate, 24000u);
  EXPECT_EQ(i.ByteRate, 8000u);  // 512 × 24000 / (6 × 32000) = 64 kbit/s
}

TEST(AC3HeaderTest, DualMonoAndChannelLayouts) {
  struct Case {
    uint8_t acmod;
    bool lfe;
    uint8_t channels;
    uint32_t mask;
    const char* text;
  };
  const Case cases[] = {
      {0, false, 2, 0x3, "Dual Ch."}, {1, false, 1, 0x4, "Mono"},   {1, true, 2, 0xC, "Stereo"},
      {3, false, 3, 0x7, "3.0"},      {4, false, 3, 0x103, "3.0"},  {5, true, 5, 0x10F, "4.1"},
      {6, false, 4, 0x33, "4.0"},     {7, true, 6, 0x3F, "5.1"},
  };
  for (const auto& c : cases) {
    EsBytes h = kEAC3Stereo;
    h[4] = static_cast<uint8_t>(0x30 | c.acmod << 1 | (c.lfe ? 1 : 0));
    TFormatInfo i;
    ASSERT_TRUE(ParseAC3Header(h.data(), h.size(), i));
    EXPECT_EQ(i.Channels, c.channels) << int(c.acmod);
    EXPECT_EQ(i.ChannelMask, c.mask) << int(c.acmod);
    EXPECT_EQ(ChannelText(i), c.text) << int(c.acmod);
  }
}

// --- AAC in ADTS ---------------------------------------------------------------------

TEST(ADTSHeaderTest, StereoAt48k) {
  const TFormatInfo i = Parsed(ParseADTSHeader, kADTSStereo48);
  EXPECT_EQ(i.FormatCode, kFormatAACAudio);
  EXPECT_EQ(i.SubType, kAACSubTypeADTS);
  EXPECT_EQ(i.Code2, 1);  // profile (AAC LC − 1)
  EXPECT_EQ(i.Mode, 3);   // sampling index
  EXPECT_EQ(i.SampleRate, 48000u);
  EXPECT_EQ(i.FrameSize, 295u);
  EXPECT_EQ(i.ByteRate, 13828u);  // round(295 × 48000 / 1024)
  EXPECT_EQ(i.Channels, 2);
  EXPECT_EQ(AudioDisplayText(i), "ADTS AAC Audio Stereo, 48 kHz, 111 kbps");
}

TEST(ADTSHeaderTest, FiveOneAt44k1) {
  const TFormatInfo i = Parsed(ParseADTSHeader, kADTS51_441);
  EXPECT_EQ(i.SampleRate, 44100u);
  EXPECT_EQ(i.FrameSize, 662u);
  EXPECT_EQ(i.Channels, 6);
  EXPECT_EQ(i.ChannelMask, 0x3Fu);
  EXPECT_EQ(AudioDisplayText(i), "ADTS AAC Audio 5.1, 44.1 kHz, 228 kbps");
}

TEST(ADTSHeaderTest, ChannelConfiguration0IsDualChannel) {
  const TFormatInfo i = Parsed(ParseADTSHeader, kADTSConfig0);
  EXPECT_TRUE(i.Dual);
  EXPECT_EQ(i.Channels, 2);
  EXPECT_EQ(ChannelText(i), "Dual Ch.");
}

TEST(ADTSHeaderTest, InvalidFieldsAreRefused) {
  const EsBytes bad[] = {
      {0xFF, 0xF1, 0x74, 0x80, 0x24, 0xFF, 0xFC},  // sampling index 13
      {0xFF, 0xF1, 0x4C, 0x80, 0x00, 0xFF, 0xFC},  // frame_length 7
      {0xFF, 0xF3, 0x4C, 0x80, 0x24, 0xFF, 0xFC},  // layer 01
      {0xFF, 0xF1, 0x4C, 0x80, 0x24, 0xFF},        // a byte short
  };
  for (const auto& b : bad) {
    TFormatInfo i;
    EXPECT_FALSE(ParseADTSHeader(b.data(), b.size(), i));
  }
}

TEST(ADTSHeaderTest, SearchNeedsASuccessorOfTheSameRateAndChannels) {
  TFormatInfo i;
  const EsBytes good = Join({{0xFF, 0xF1}, Frame(kADTSStereo48, 295), kADTSStereo48Next});
  EXPECT_EQ(Find(FindADTSHeader, good, i), 2);
  const EsBytes mismatch = Join({Frame(kADTSStereo48, 295), kADTS51_441});
  TFormatInfo j;
  EXPECT_EQ(Find(FindADTSHeader, mismatch, j), kHeaderNotFound);
  // The successor needs 7 bytes.
  const EsBytes shortTail = Join({Frame(kADTSStereo48, 295), {0xFF, 0xF1, 0x4C, 0x80, 0x2E, 0x5F}});
  EXPECT_EQ(Find(FindADTSHeader, shortTail, j), kHeaderNotFound);
  j.Options = kOptionAcceptAtEnd;
  EXPECT_EQ(Find(FindADTSHeader, shortTail, j), 0);
}

// --- AAC in LATM/LOAS ------------------------------------------------------------------

TEST(LATMHeaderTest, StreamMuxConfigOfAnFFmpegStream) {
  const EsBytes frame = Frame(kLATMWithConfig, 299, 0x5A);
  const TFormatInfo i = Parsed(ParseLATMHeader, frame);
  EXPECT_EQ(i.FormatCode, kFormatAACAudio);
  EXPECT_EQ(i.SubType, kAACSubTypeLATM);
  EXPECT_EQ(i.Code2, 2);  // audio object type AAC LC
  EXPECT_EQ(i.Mode, 3);
  EXPECT_EQ(i.FrameSize, 299u);
  EXPECT_EQ(i.SampleRate, 48000u);
  EXPECT_EQ(i.Channels, 2);
  EXPECT_FALSE(i.Dual);
  EXPECT_EQ(i.ByteRate, 14016u);  // round(299 × 48000 / 1024)
  EXPECT_TRUE(i.SequenceData.empty());
  EXPECT_EQ(AudioDisplayText(i), "LATM AAC Audio Stereo, 48 kHz, 112 kbps");
}

TEST(LATMHeaderTest, InDepthKeepsAWholeFrameAsConfiguration) {
  const EsBytes frame = Frame(kLATMWithConfig, 299, 0x5A);
  const TFormatInfo i = Parsed(ParseLATMHeader, frame, kOptionInDepth);
  EXPECT_EQ(i.SequenceData, frame);
  // A frame cut by the buffer end is not kept.
  const EsBytes cut(frame.begin(), frame.begin() + 200);
  const TFormatInfo j = Parsed(ParseLATMHeader, cut, kOptionInDepth);
  EXPECT_TRUE(j.SequenceData.empty());
}

TEST(LATMHeaderTest, SameStreamMuxFramesKeepThePreviousConfiguration) {
  TFormatInfo i = Parsed(ParseLATMHeader, Frame(kLATMWithConfig, 299));
  const EsBytes next = kLATMSameMux;
  ASSERT_TRUE(ParseLATMHeader(next.data(), next.size(), i));
  EXPECT_EQ(i.FrameSize, 369u);
  EXPECT_EQ(i.SampleRate, 48000u);
  EXPECT_EQ(i.ByteRate, 17297u);  // round(369 × 48000 / 1024)
}

TEST(LATMHeaderTest, SearchStartsAtAFrameWithItsConfiguration) {
  const EsBytes bytes = Join({Frame(kLATMSameMux, 369), Frame(kLATMWithConfig, 299), kLATMSameMux});
  TFormatInfo i;
  EXPECT_EQ(Find(FindLATMHeader, bytes, i), 369);
  EXPECT_EQ(i.SampleRate, 48000u);
  // Without the next frame's sync the candidate is not confirmed.
  EsBytes broken = bytes;
  broken[369 + 299] = 0x00;
  TFormatInfo j;
  EXPECT_EQ(Find(FindLATMHeader, broken, j), kHeaderNotFound);
}

EsBytes LATMFrame(const vantoro::ts::test::BitWriter& w) {
  // The bits after the 3-byte LOAS header, made into a frame of 40 bytes.
  EsBytes payload = w.Bytes();
  payload.resize(37, 0);
  EsBytes frame(3 + payload.size());
  frame[0] = 0x56;
  frame[1] = 0xE0;
  frame[2] = 37;
  std::copy(payload.begin(), payload.end(), frame.begin() + 3);
  return frame;
}

TEST(LATMHeaderTest, AudioMuxVersion1AndAnExplicitSampleRate) {
  BitWriter w;
  w.flag(false);  // useSameStreamMux
  w.flag(true);   // audioMuxVersion
  w.flag(false);  // audioMuxVersionA
  w.u(2, 1);      // taraBufferFullness: 2 bytes
  w.u(16, 0xFFFF);
  w.u(14, 0x2000);
  w.u(2, 0);  // ascLen: 1 byte
  w.u(8, 5);
  w.u(5, 31);  // audioObjectType escape
  w.u(6, 10);  // → 42
  w.u(4, 15);  // explicit rate
  w.u(24, 32000);
  w.u(4, 7);  // channel configuration 7
  const EsBytes frame = LATMFrame(w);
  const TFormatInfo i = Parsed(ParseLATMHeader, frame);
  EXPECT_EQ(i.Code2, 42);
  EXPECT_EQ(i.SampleRate, 32000u);
  EXPECT_EQ(i.Channels, 8);
  EXPECT_EQ(i.ChannelMask, 0x63Fu);
  EXPECT_EQ(ChannelText(i), "7.1");
}

TEST(LATMHeaderTest, ReservedSamplingIndexReadsAs48k) {
  BitWriter w;
  w.u(2, 0);  // useSameStreamMux, audioMuxVersion
  w.u(14, 0x2000);
  w.u(5, 2);
  w.u(4, 13);
  w.u(4, 1);
  const TFormatInfo i = Parsed(ParseLATMHeader, LATMFrame(w));
  EXPECT_EQ(i.SampleRate, 48000u);
  EXPECT_EQ(i.Channels, 1);
}

TEST(LATMHeaderTest, UnsupportedMuxConfigurationsAreRefused) {
  std::vector<EsBytes> bad;
  {
    BitWriter w;  // audioMuxVersionA 1
    w.u(3, 0b011);
    bad.push_back(LATMFrame(w));
  }
  {
    BitWriter w;  // two subframes
    w.u(2, 0);
    w.u(14, 0x2080);
    bad.push_back(LATMFrame(w));
  }
  {
    BitWriter w;  // explicit rate 0
    w.u(2, 0);
    w.u(14, 0x2000);
    w.u(5, 2);
    w.u(4, 15);
    w.u(24, 0);
    bad.push_back(LATMFrame(w));
  }
  bad.push_back({0x56, 0xE0, 0x04, 0x20, 0x00, 0x11, 0x90});  // audioMuxLengthBytes 4
  bad.push_back({0x56, 0xE1, 0x28, 0x20, 0x00});             // config cut by the buffer end
  for (const auto& b : bad) {
    TFormatInfo i;
    EXPECT_FALSE(ParseLATMHeader(b.data(), b.size(), i));
  }
}

// --- TrueHD and MLP ----------------------------------------------------------------------

TEST(TrueHDHeaderTest, TrueHDFiveOne) {
  const TFormatInfo i = Parsed(ParseTrueHDHeader, kTrueHD51);
  EXPECT_EQ(i.FormatCode, kFormatTrueHDAudio);
  EXPECT_EQ(i.SampleRate, 48000u);
  EXPECT_EQ(i.Channels, 6);
  EXPECT_EQ(i.ChannelMask, 0x60Fu);  // FFmpeg's 5.1(side)
  EXPECT_EQ(i.ByteRate, 1199625u);   // (3199 × 48000 + 64) / 128
  EXPECT_EQ(i.FrameSize, 0u);
  EXPECT_EQ(AudioDisplayText(i), "Dolby TrueHD Audio 5.1, 48 kHz, 9597 kbps");
}

TEST(TrueHDHeaderTest, MLPStereo) {
  const TFormatInfo i = Parsed(ParseTrueHDHeader, kMLPStereo);
  EXPECT_EQ(i.SampleRate, 48000u);
  EXPECT_EQ(i.Channels, 2);
  EXPECT_EQ(i.ChannelMask, 0x3u);
}

TEST(TrueHDHeaderTest, RatesAndTheSixChannelAssignment) {
  EsBytes h = kTrueHD51;
  h[4] = 0x90;  // rate 9: 44100 << 1
  h[5] = 0x85;  // 6-channel assignment 0b01011 (LR, C, LRs) in the low nibble …
  h[6] = 0x80;  // … and the top bit; 8-channel assignment 0
  h[7] = 0x00;
  TFormatInfo i;
  ASSERT_TRUE(ParseTrueHDHeader(h.data(), h.size(), i));
  EXPECT_EQ(i.SampleRate, 88200u);
  EXPECT_EQ(i.Channels, 5);
  EXPECT_EQ(i.ChannelMask, 0x607u);
  h[4] = 0xF0;  // rate 15
  EXPECT_FALSE(ParseTrueHDHeader(h.data(), h.size(), i));
  const EsBytes shortSync(kTrueHD51.begin(), kTrueHD51.begin() + 15);
  EXPECT_FALSE(ParseTrueHDHeader(shortSync.data(), shortSync.size(), i));
}

TEST(TrueHDHeaderTest, SearchFindsTheMajorSync) {
  const EsBytes bytes = Join({{0x01, 0x02, 0xF8, 0x72, 0x6F}, kMLPStereo});
  TFormatInfo i;
  EXPECT_EQ(Find(FindTrueHDHeader, bytes, i), 5);
  EXPECT_EQ(i.Channels, 2);
}

// --- AES3 in SMPTE 302M --------------------------------------------------------------------

TEST(AES3HeaderTest, SixteenBitStereo) {
  const TFormatInfo i = Parsed(ParseAES3Header, kAES3_16);
  EXPECT_EQ(i.FormatCode, kFormatAES3Audio);
  EXPECT_EQ(i.SubType, 16);
  EXPECT_EQ(i.Channels, 2);
  EXPECT_EQ(i.SampleRate, 48000u);
  EXPECT_EQ(i.FrameSize, 0x1400u + 4);
  EXPECT_EQ(i.ByteRate, 240000u);  // (16 + 4) × 2 × 6000
  EXPECT_EQ(AudioDisplayText(i), "AES3 Audio Stereo, 48 kHz, 1920 kbps");
  TFormatInfo found;
  const EsBytes bytes = kAES3_16;
  EXPECT_EQ(Find(FindAES3Header, bytes, found), 0);
}

TEST(AES3HeaderTest, TwentyFourBitSixChannels) {
  const TFormatInfo i = Parsed(ParseAES3Header, kAES3_24);
  EXPECT_EQ(i.SubType, 24);
  EXPECT_EQ(i.Channels, 6);
  EXPECT_EQ(i.ChannelMask, 0x3Fu);
  EXPECT_EQ(i.ByteRate, 1008000u);
  TFormatInfo found;
  const EsBytes bytes = kAES3_24;
  EXPECT_EQ(Find(FindAES3Header, bytes, found), 0);
  // The group after the frame start must be there.
  const EsBytes cut(bytes.begin(), bytes.begin() + 45);
  TFormatInfo none;
  EXPECT_EQ(Find(FindAES3Header, cut, none), kHeaderNotFound);
}

TEST(AES3HeaderTest, SearchNeedsAFrameStartFollowedByAClearChannelStatus) {
  // 20 bits, 2 channels: 6-byte groups, F 0x01 and C 0x02 in byte 2.
  const EsBytes header = {0x00, 0x30, 0x00, 0x10};
  EsBytes bytes = Join({header, EsBytes(36, 0)});
  TFormatInfo i;
  EXPECT_EQ(Find(FindAES3Header, bytes, i), kHeaderNotFound);
  bytes[4 + 12 + 2] = 0x01;  // frame start in group 2
  EXPECT_EQ(Find(FindAES3Header, bytes, i), 0);
  EXPECT_EQ(i.SubType, 20);
  bytes[4 + 18 + 2] = 0x02;  // channel status set in group 3
  TFormatInfo j;
  EXPECT_EQ(Find(FindAES3Header, bytes, j), kHeaderNotFound);
}

TEST(AES3HeaderTest, InvalidFieldsAreRefused) {
  const EsBytes bad[] = {
      {0x14, 0x00, 0x00, 0x01},  // alignment bits
      {0x14, 0x00, 0x00, 0x30},  // bits_per_sample 3
      {0x00, 0x00, 0x00, 0x00},  // no audio
      {0x14, 0x00, 0x00},
  };
  for (const auto& b : bad) {
    TFormatInfo i;
    EXPECT_FALSE(ParseAES3Header(b.data(), b.size(), i));
  }
}

// --- Every search stays inside its buffer -------------------------------------------------

TEST(AudioSearchTest, BuffersEndingInsideAHeaderAreNotOverRead) {
  // Each prefix gets a buffer of its own size, so ASan sees any over-read.
  const EsBytes streams[] = {
      Join({Frame(kMP2Stereo192, 576), kMP2Stereo192}),
      Join({Frame(kAC3_51_448, 1792), kAC3_51_448}),
      Join({Frame(kADTSStereo48, 295), kADTSStereo48Next}),
      Join({Frame(kLATMWithConfig, 299), kLATMSameMux}),
      kTrueHD51,
      kAES3_24,
  };
  for (const auto& s : streams) {
    for (size_t n = 0; n <= s.size(); n += (n < 40 || n + 40 > s.size()) ? 1 : 97) {
      for (uint8_t options : {uint8_t{0}, uint8_t{0x1F}}) {
        const EsBytes copy(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
        TFormatInfo i;
        i.Options = options;
        FindMPEGAudioHeader(copy.data(), n, i);
        FindAC3Header(copy.data(), n, i);
        FindADTSHeader(copy.data(), n, i);
        FindLATMHeader(copy.data(), n, i);
        FindTrueHDHeader(copy.data(), n, i);
        FindAES3Header(copy.data(), n, i);
      }
    }
  }
  TFormatInfo i;
  EXPECT_EQ(FindMPEGAudioHeader(nullptr, 0, i), kHeaderNotFound);
}

}  // namespace

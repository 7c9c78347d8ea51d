#include <gtest/gtest.h>

#include "EsTestSupport.h"
#include "ts/VideoHeaders.h"

// Header bytes come from the broadcast captures of ../shared/fixtures/broadcast
// (test-108.ts, test-026.ts, test-064.ts, test-137.ts; BSD-2-Clause, see
// tests/data/broadcast) or from small streams made with ffmpeg 5.1 (libx264,
// libx265, mpeg2video; the command is noted at each). Expected sizes, rates,
// profiles and levels are what ffprobe reports for those streams, with the
// program's own rules on top (no cropping, 25 fps without a fixed rate);
// the SPS fields behind them were checked with ffmpeg's trace_headers.

namespace {

using namespace vantoro::ts;
using namespace vantoro::ts::test;

// test-108.ts PID 0x200: sequence header with a non-intra matrix, then the
// sequence extension. ffprobe: 720x576, 16:9, 25 fps, Main@Main, top field first.
const EsBytes kMPEG2Broadcast = {
    0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0x18, 0x6A, 0x23, 0x81, 0x10, 0x11, 0x11, 0x12, 0x12, 0x12,
    0x13, 0x13, 0x13, 0x13, 0x14, 0x14, 0x14, 0x14, 0x14, 0x15, 0x15, 0x15, 0x15, 0x15, 0x15, 0x16, 0x16, 0x16,
    0x16, 0x16, 0x16, 0x16, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x18, 0x18, 0x18, 0x19, 0x18, 0x18,
    0x18, 0x19, 0x1A, 0x1A, 0x1A, 0x1A, 0x19, 0x1B, 0x1B, 0x1B, 0x1B, 0x1B, 0x1C, 0x1C, 0x1C, 0x1C, 0x1E, 0x1E,
    0x1E, 0x1F, 0x1F, 0x21, 0x00, 0x00, 0x01, 0xB5, 0x14, 0x82, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0xB2};
constexpr size_t kMPEG2BroadcastHeader = 12 + 64 + 10;

// ffmpeg -f lavfi -i testsrc=size=1920x1080:rate=30000/1001 -c:v mpeg2video
// -b:v 15M -intra_matrix … -inter_matrix … -aspect 4:3: both matrices, then
// the extension. ffprobe: 1920x1080, 4:3, 29.97 fps, Main@High, progressive.
const EsBytes kMPEG2BothMatrices = {
    0x00, 0x00, 0x01, 0xB3, 0x78, 0x04, 0x38, 0x24, 0xFF, 0xFF, 0xE8, 0x22, 0x10, 0x20, 0x20, 0x26, 0x20, 0x26,
    0x2C, 0x2C, 0x2C, 0x2C, 0x2C, 0x2C, 0x34, 0x30, 0x34, 0x36, 0x36, 0x36, 0x34, 0x34, 0x34, 0x34, 0x36, 0x36,
    0x36, 0x3A, 0x3A, 0x3A, 0x44, 0x44, 0x44, 0x3A, 0x3A, 0x3A, 0x36, 0x36, 0x3A, 0x3A, 0x40, 0x40, 0x44, 0x44,
    0x4A, 0x4C, 0x4A, 0x46, 0x46, 0x44, 0x46, 0x4C, 0x4C, 0x50, 0x50, 0x50, 0x60, 0x60, 0x5C, 0x5C, 0x70, 0x70,
    0x74, 0x8A, 0x8A, 0xA7, 0x10, 0x11, 0x11, 0x12, 0x12, 0x12, 0x13, 0x13, 0x13, 0x13, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x15, 0x15, 0x15, 0x15, 0x15, 0x15, 0x16, 0x16, 0x16, 0x16, 0x16, 0x16, 0x16, 0x17, 0x17, 0x17, 0x17,
    0x17, 0x17, 0x17, 0x17, 0x18, 0x18, 0x18, 0x19, 0x18, 0x18, 0x18, 0x19, 0x1A, 0x1A, 0x1A, 0x1A, 0x19, 0x1B,
    0x1B, 0x1B, 0x1B, 0x1B, 0x1C, 0x1C, 0x1C, 0x1C, 0x1E, 0x1E, 0x1E, 0x1F, 0x1F, 0x21, 0x00, 0x00, 0x01, 0xB5,
    0x14, 0x4A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40};
constexpr size_t kMPEG2BothMatricesHeader = 12 + 64 + 64 + 10;

// test-026.ts PID 0x78: High@4.0 with scaling matrices, field coded, VUI
// with SAR 1:1 and 50/1 ticks, fixed rate. ffprobe: 1920x1080, 25 fps, tt.
const EsBytes kH264Broadcast026 = {
    0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x28, 0xAD, 0x90, 0xA4, 0x70, 0x80, 0x32, 0x0B, 0x8D, 0x06, 0x00,
    0xE8, 0x3A, 0x40, 0xE7, 0x21, 0x20, 0x83, 0x03, 0x47, 0xFC, 0x8C, 0x11, 0x08, 0x08, 0x12, 0x14, 0x24, 0xA1,
    0x01, 0x02, 0x41, 0x46, 0xFF, 0xF4, 0xD1, 0x02, 0x01, 0x14, 0xE8, 0x3C, 0x13, 0x3B, 0x10, 0x16, 0x1A, 0x39,
    0x0B, 0x12, 0x32, 0x20, 0x70, 0xE1, 0x61, 0x32, 0x05, 0x02, 0x63, 0xE1, 0x60, 0xF0, 0x66, 0x38, 0xCA, 0xC1,
    0x58, 0xE0, 0x4C, 0x20, 0x58, 0xD0, 0xA0, 0x74, 0x41, 0x8E, 0x2C, 0xC5, 0x01, 0xE0, 0x11, 0x3F, 0x78, 0x0F,
    0x08, 0x08, 0x08, 0x0F, 0x80, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x19, 0x4A};
// test-064.ts PID 0x100: Constrained Baseline@4.0, pic_order_cnt_type 2,
// emulation-prevention bytes inside the timing info (60/1 ticks).
// ffprobe: 1920x1080, 30 fps, progressive.
const EsBytes kH264Broadcast064 = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xC0, 0x28, 0xDA, 0x01, 0xE0, 0x08, 0x9F, 0x97,
                                   0x01, 0x10, 0x00, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0xCE, 0x06, 0x00,
                                   0x0F, 0x42, 0x40, 0x01, 0xE8, 0x4E, 0x6C, 0x20, 0x07, 0x8C, 0x19, 0x50};
// ffmpeg -f lavfi -i testsrc=size=720x576:rate=25 -vf setsar=16/15 -pix_fmt yuv420p -c:v libx264
// -flags +ildct+ilme -x264-params interlaced=1:force-cfr=1: SAR 16:15 given explicitly (255).
// ffprobe: High@3.0, 720x576, SAR 16:15, DAR 4:3, 25 fps, tt.
const EsBytes kH264SAR16x15 = {0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x1E, 0xAC, 0xD9, 0x40,
                               0xB4, 0x24, 0xDF, 0xF8, 0x00, 0x80, 0x00, 0x78, 0x80, 0x00, 0x00,
                               0x03, 0x00, 0x80, 0x00, 0x00, 0x19, 0x4F, 0x8A, 0x14, 0xCB};
// ffmpeg -f lavfi -i testsrc=size=720x480:rate=30000/1001 -pix_fmt yuv422p -c:v libx264
// -x264-params cqm=jvt: High 4:2:2 with scaling lists, timing without a fixed rate.
// ffprobe: High 4:2:2@3.0, 720x480, 30000/1001.
const EsBytes kH264High422 = {0x00, 0x00, 0x00, 0x01, 0x67, 0x7A, 0x00, 0x1E, 0xBC, 0xD9,
                              0x40, 0xB4, 0x3D, 0xB0, 0x11, 0x00, 0x00, 0x03, 0x03, 0xE9,
                              0x00, 0x00, 0xEA, 0x60, 0x0F, 0x16, 0x2D, 0x96};
// ffmpeg … testsrc=size=640x360 -pix_fmt yuv444p -c:v libx264: profile_idc 244.
const EsBytes kH264High444 = {0x00, 0x00, 0x00, 0x01, 0x67, 0xF4, 0x00, 0x1E, 0x91, 0x9B, 0x28,
                              0x14, 0x05, 0xFF, 0x13, 0x80, 0x88, 0x00, 0x00, 0x03, 0x00, 0x08,
                              0x00, 0x00, 0x03, 0x01, 0x90, 0x78, 0xB1, 0x6C, 0xB0};

// test-108.ts PID 0x1F4: Main 10@5.1 with scaling-list data. ffprobe:
// 1280x720, SAR 1:1, 50 fps.
const EsBytes kHEVCBroadcast108 = {
    0x00, 0x00, 0x00, 0x01, 0x42, 0x01, 0x01, 0x02, 0x20, 0x00, 0x00, 0x03, 0x00, 0xB0, 0x00, 0x00, 0x03, 0x00,
    0x00, 0x03, 0x00, 0x99, 0xA0, 0x02, 0x80, 0x80, 0x2D, 0x13, 0x64, 0x09, 0x21, 0xAE, 0x42, 0x13, 0x55, 0x58,
    0x43, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF9, 0x18, 0x82, 0x8D, 0x08, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0x91, 0x88, 0x28, 0xD0, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF9, 0x6B, 0xC0,
    0x5A, 0x72, 0x80, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x19, 0x6F, 0x96, 0x38, 0x6A};
// test-137.ts PID 0x79: Main@5.0, four short-term reference picture sets
// with inter-set prediction, long-term pictures present. ffprobe:
// 3840x2160, SAR 1:1, 25 fps.
const EsBytes kHEVCBroadcast137 = {
    0x00, 0x00, 0x00, 0x01, 0x42, 0x01, 0x01, 0x01, 0x40, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x03,
    0x00, 0x00, 0x03, 0x00, 0x96, 0xA0, 0x01, 0xE0, 0x20, 0x02, 0x1C, 0x5B, 0x11, 0x6E, 0x46, 0xC0, 0xAD,
    0x64, 0xBF, 0xE7, 0xE6, 0x5E, 0x76, 0x02, 0x80, 0x50, 0x00, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03,
    0x01, 0x96, 0x12, 0xDE, 0xF7, 0xE0, 0x00, 0x23, 0xC4, 0x40, 0x00, 0x47, 0x88, 0xC8};
// ffmpeg -f lavfi -i testsrc=size=720x576:rate=25 -vf setsar=64/45 -pix_fmt yuv420p -c:v libx265
// -x265-params interlace=tff: the VPS, then an SPS with field_seq_flag, SAR
// 64:45 given explicitly, pictures of 720x576, 25/1 ticks.
const EsBytes kHEVCVPSAndFieldSPS = {
    0x00, 0x00, 0x00, 0x01, 0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x40,
    0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x5A, 0x95, 0x98, 0x09,  // VPS
    0x00, 0x00, 0x00, 0x01, 0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x40, 0x00, 0x00, 0x03,
    0x00, 0x00, 0x03, 0x00, 0x5A, 0xA0, 0x05, 0xA2, 0x00, 0x90, 0x59, 0x65, 0x66, 0x92, 0x4C, 0xAF, 0xFF,
    0x00, 0x40, 0x00, 0x2D, 0x68, 0x68, 0x00, 0x00, 0x03, 0x00, 0x08, 0x00, 0x00, 0x03, 0x00, 0xC8, 0x40};

template <typename Parse>
TFormatInfo Parsed(Parse parse, const EsBytes& bytes, uint8_t options = 0) {
  TFormatInfo info;
  info.Options = options;
  EXPECT_TRUE(parse(bytes.data(), bytes.size(), info));
  return info;
}

template <typename Parse>
bool Parses(Parse parse, const EsBytes& bytes) {
  TFormatInfo info;
  return parse(bytes.data(), bytes.size(), info);
}

EsBytes Cut(const EsBytes& b, size_t n) { return EsBytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

// --- MPEG-2 video -------------------------------------------------------------

TEST(MPEG2VideoHeaderTest, BroadcastSequenceHeader) {
  const TFormatInfo i = Parsed(ParseMPEG2VideoHeader, kMPEG2Broadcast);
  EXPECT_EQ(i.FormatCode, kFormatMPEG2Video);
  EXPECT_EQ(i.Width, 720u);
  EXPECT_EQ(i.Height, 576u);
  EXPECT_EQ(i.AspectX, 16u);
  EXPECT_EQ(i.AspectY, 9u);
  EXPECT_EQ(i.FrameRate, 25000u);
  EXPECT_EQ(i.BitRate, 25000u * 400);  // bit_rate_value 25000
  EXPECT_TRUE(i.Interlaced);
  EXPECT_EQ(i.Profile, 2);
  EXPECT_EQ(i.Level, 2);
  EXPECT_TRUE(i.SequenceData.empty());  // only in depth
  EXPECT_EQ(VideoDisplayText(i), "16:9, MPEG2 Video, 720x576, 25 fps");
}

TEST(MPEG2VideoHeaderTest, InDepthKeepsMatrixAndExtension) {
  const TFormatInfo i = Parsed(ParseMPEG2VideoHeader, kMPEG2Broadcast, kOptionInDepth);
  EXPECT_EQ(i.SequenceData, Cut(kMPEG2Broadcast, kMPEG2BroadcastHeader));
  EXPECT_EQ(i.Profile, 2);  // Main
  EXPECT_EQ(i.Level, 2);    // Main
  EXPECT_TRUE(i.Interlaced);
  EXPECT_EQ(i.FrameRate, 25000u);
}

TEST(MPEG2VideoHeaderTest, BothMatricesHighLevelProgressive) {
  const TFormatInfo i = Parsed(ParseMPEG2VideoHeader, kMPEG2BothMatrices, kOptionInDepth);
  EXPECT_EQ(i.SequenceData, Cut(kMPEG2BothMatrices, kMPEG2BothMatricesHeader));
  EXPECT_EQ(i.Width, 1920u);
  EXPECT_EQ(i.Height, 1080u);
  EXPECT_EQ(i.AspectX, 4u);
  EXPECT_EQ(i.AspectY, 3u);
  EXPECT_EQ(i.FrameRate, 29970u);
  EXPECT_FALSE(i.Interlaced);
  EXPECT_EQ(i.Profile, 2);
  EXPECT_EQ(i.Level, 4);                      // High
  EXPECT_EQ(i.BitRate, 0x3FFFFu * 400);       // the VBR value
  EXPECT_EQ(VideoDisplayText(i), "4:3, MPEG2 Video, 1920x1080, 29.97 fps");
}

TEST(MPEG2VideoHeaderTest, AMatrixCutByTheBufferEndDropsTheLoadFlagsInTheCopyOnly) {
  const EsBytes cut = Cut(kMPEG2Broadcast, 50);
  const TFormatInfo i = Parsed(ParseMPEG2VideoHeader, cut, kOptionInDepth);
  ASSERT_EQ(i.SequenceData.size(), 12u);
  EXPECT_EQ(i.SequenceData[11], 0x80);  // both load flags cleared
  EXPECT_EQ(cut[11], 0x81);             // the stream's bytes are left alone
  EXPECT_TRUE(std::equal(cut.begin(), cut.begin() + 11, i.SequenceData.begin()));
  EXPECT_EQ(i.Profile, 2);
  // The second matrix cut: same.
  const EsBytes secondCut = Cut(kMPEG2BothMatrices, 100);
  const TFormatInfo j = Parsed(ParseMPEG2VideoHeader, secondCut, kOptionInDepth);
  ASSERT_EQ(j.SequenceData.size(), 12u);
  EXPECT_EQ(j.SequenceData[11], 0x20);
  // The extension needs its 10 bytes.
  const EsBytes noExtension = Cut(kMPEG2Broadcast, kMPEG2BroadcastHeader - 1);
  const TFormatInfo k = Parsed(ParseMPEG2VideoHeader, noExtension, kOptionInDepth);
  EXPECT_EQ(k.SequenceData.size(), 76u);
}

TEST(MPEG2VideoHeaderTest, SequenceExtensionCodes) {
  struct Case {
    uint8_t profileNibble, levelNibble;
    uint8_t profile, level;
  };
  const Case cases[] = {{1, 4, 5, 4}, {2, 6, 4, 3}, {3, 8, 3, 2}, {4, 10, 2, 1}, {5, 8, 1, 2},
                        {6, 12, 2, 2}, {0x9, 5, 2, 2}};
  for (const auto& c : cases) {
    EsBytes b = kMPEG2Broadcast;
    const size_t e = 12 + 64;
    b[e + 4] = static_cast<uint8_t>(0x10 | c.profileNibble);
    b[e + 5] = static_cast<uint8_t>(c.levelNibble << 4 | (b[e + 5] & 0x0F));
    const TFormatInfo i = Parsed(ParseMPEG2VideoHeader, b, kOptionInDepth);
    EXPECT_EQ(i.Profile, c.profile) << int(c.profileNibble);
    EXPECT_EQ(i.Level, c.level) << int(c.levelNibble);
  }
}

TEST(MPEG2VideoHeaderTest, ExtensionsOfSizeBitRateAndFrameRate) {
  EsBytes b = kMPEG2Broadcast;
  const size_t e = 12 + 64;
  b[e + 5] |= 0x01;  // horizontal_size_extension 2 …
  b[e + 6] = 0x20 | 0x00;  // … vertical_size_extension 1
  b[e + 7] = 0x03;         // bit_rate_extension 1, marker
  b[e + 9] = 0x20 | 0x01;  // frame_rate_extension_n 1, _d 1
  const TFormatInfo i = Parsed(ParseMPEG2VideoHeader, b, kOptionInDepth);
  EXPECT_EQ(i.Width, 720u + (2u << 12));
  EXPECT_EQ(i.Height, 576u + (1u << 12));
  EXPECT_EQ(i.BitRate, (25000u + (1u << 18)) * 400);
  EXPECT_EQ(i.FrameRateExtN, 1);
  EXPECT_EQ(i.FrameRateExtD, 1);
  EXPECT_EQ(i.FrameRate, 25000u);  // × 2 / 2
  b[e + 9] = 0x20;
  EXPECT_EQ(Parsed(ParseMPEG2VideoHeader, b, kOptionInDepth).FrameRate, 50000u);
}

TEST(MPEG2VideoHeaderTest, AspectCodes) {
  struct Case {
    uint8_t code;
    uint32_t x, y;
    const char* text;
  };
  const Case cases[] = {{1, 720, 576, "5:4, MPEG2 Video, 720x576, 25 fps"},
                        {2, 4, 3, "4:3, MPEG2 Video, 720x576, 25 fps"},
                        {4, 221, 100, "2.21:1, MPEG2 Video, 720x576, 25 fps"},
                        {5, 0, 0, "5:4, MPEG2 Video, 720x576, 25 fps"}};
  for (const auto& c : cases) {
    EsBytes b = Cut(kMPEG2Broadcast, 12);
    b[7] = static_cast<uint8_t>(c.code << 4 | 3);
    const TFormatInfo i = Parsed(ParseMPEG2VideoHeader, b);
    EXPECT_EQ(i.AspectX, c.x) << int(c.code);
    EXPECT_EQ(i.AspectY, c.y) << int(c.code);
    EXPECT_EQ(VideoDisplayText(i), c.text);
  }
}

TEST(MPEG2VideoHeaderTest, InvalidFieldsAreRefused) {
  auto with = [](size_t at, uint8_t value) {
    EsBytes b = Cut(kMPEG2Broadcast, 12);
    b[at] = value;
    return b;
  };
  EXPECT_FALSE(Parses(ParseMPEG2VideoHeader, with(7, 0x03)));  // aspect 0
  EXPECT_FALSE(Parses(ParseMPEG2VideoHeader, with(7, 0x30)));  // frame_rate_code 0
  EXPECT_FALSE(Parses(ParseMPEG2VideoHeader, with(7, 0x39)));  // frame_rate_code 9
  EXPECT_FALSE(Parses(ParseMPEG2VideoHeader, with(10, 0x03)));  // marker bit
  EsBytes noWidth = with(4, 0x00);
  noWidth[5] &= 0x0F;
  EXPECT_FALSE(Parses(ParseMPEG2VideoHeader, noWidth));
  EsBytes noHeight = with(6, 0x00);
  noHeight[5] &= 0xF0;
  EXPECT_FALSE(Parses(ParseMPEG2VideoHeader, noHeight));
  EXPECT_FALSE(Parses(ParseMPEG2VideoHeader, Cut(kMPEG2Broadcast, 11)));
}

TEST(MPEG2VideoHeaderTest, SearchFindsTheHeaderAndLeavesTheRecordAloneOtherwise) {
  const EsBytes bytes = Join({{0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xB3, 0x00}, kMPEG2Broadcast});
  TFormatInfo i;
  i.Options = kOptionInDepth;
  EXPECT_EQ(FindMPEG2VideoHeader(bytes.data(), bytes.size(), i), 9);
  EXPECT_EQ(i.SequenceData.size(), kMPEG2BroadcastHeader);
  TFormatInfo none;
  none.Width = 5;
  const EsBytes nothing = Cut(kMPEG2Broadcast, 11);
  EXPECT_EQ(FindMPEG2VideoHeader(nothing.data(), nothing.size(), none), kHeaderNotFound);
  EXPECT_EQ(none.Width, 5u);
  EXPECT_EQ(none.FormatCode, kFormatUnknown);
}

// --- H.264 ----------------------------------------------------------------------

TEST(H264SPSTest, BroadcastHighProfileFieldCoded) {
  const TFormatInfo i = Parsed(ParseH264SPS, kH264Broadcast026);
  EXPECT_EQ(i.FormatCode, kFormatH264Video);
  EXPECT_EQ(i.Profile, 100);
  EXPECT_EQ(i.Level, 40);
  EXPECT_EQ(i.Width, 1920u);
  EXPECT_EQ(i.Height, 1088u);  // cropping is not applied
  EXPECT_TRUE(i.Interlaced);
  EXPECT_EQ(i.FrameRate, 25000u);
  EXPECT_EQ(i.AspectX, 16u);  // 1920 : 1088 from SAR 1:1, classified
  EXPECT_EQ(i.AspectY, 9u);
  EXPECT_EQ(VideoDisplayText(i), "16:9, H.264 Video, 1920x1088, 25 fps");
}

TEST(H264SPSTest, BroadcastBaselineWithEmulationPrevention) {
  const TFormatInfo i = Parsed(ParseH264SPS, kH264Broadcast064);
  EXPECT_EQ(i.Profile, 66);
  EXPECT_EQ(i.Level, 40);
  EXPECT_EQ(i.Width, 1920u);
  EXPECT_EQ(i.Height, 1088u);
  EXPECT_FALSE(i.Interlaced);
  EXPECT_EQ(i.FrameRate, 30000u);
  EXPECT_EQ(VideoDisplayText(i), "16:9, H.264 Video, 1920x1088, 30 fps");
}

TEST(H264SPSTest, ExplicitSampleAspectRatio) {
  const TFormatInfo i = Parsed(ParseH264SPS, kH264SAR16x15);
  EXPECT_EQ(i.Width, 720u);
  EXPECT_EQ(i.Height, 576u);
  EXPECT_TRUE(i.Interlaced);
  EXPECT_EQ(i.FrameRate, 25000u);
  EXPECT_EQ(i.AspectX, 4u);  // 720·16 : 576·15
  EXPECT_EQ(i.AspectY, 3u);
}

TEST(H264SPSTest, HighFourTwoTwoWithScalingListsAndNoFixedRate) {
  const TFormatInfo i = Parsed(ParseH264SPS, kH264High422);
  EXPECT_EQ(i.Profile, 122);
  EXPECT_EQ(i.Width, 720u);
  EXPECT_EQ(i.Height, 480u);
  EXPECT_FALSE(i.Interlaced);
  EXPECT_EQ(i.FrameRate, 25000u);  // timing info, but fixed_frame_rate_flag 0
  EXPECT_EQ(VideoDisplayText(i), "3:2, H.264 Video, 720x480, 25 fps");
}

TEST(H264SPSTest, Profile244IsNotAccepted) { EXPECT_FALSE(Parses(ParseH264SPS, kH264High444)); }

// The Exp-Golomb code number of a signed value, for values the reader can
// give (up to ±(2^31 − 1)), which BitWriter::se cannot write.
uint32_t SignedCode(int64_t v) { return static_cast<uint32_t>(v > 0 ? 2 * v - 1 : -2 * v); }

// A synthetic SPS, written field by field.
struct SPS {
  uint8_t nalHeader = 0x67;
  uint32_t profile_idc = 100, constraint_flags = 0, level_idc = 31;
  uint32_t chroma_format_idc = 1;
  // Every scaling list starts at 16 and steps by 1, except for the delta
  // at position scalingDeltaAt of all the lists' deltas in a row.
  bool scalingLists = false;
  size_t scalingDeltaAt = SIZE_MAX;
  int64_t scalingDelta = 0;
  uint32_t pic_order_cnt_type = 0;
  std::vector<int32_t> refFrameOffsets;  // pic_order_cnt_type 1
  uint32_t widthMbs = 45, heightMapUnits = 36;
  bool frame_mbs_only = true;
  bool vui = true;
  uint32_t aspect_ratio_idc = 1, sar_width = 0, sar_height = 0;
  bool timing = true;
  uint32_t num_units_in_tick = 1, time_scale = 50;
  bool fixed_frame_rate = true;
  EsBytes Bytes() const {
    BitWriter w;
    w.u(8, profile_idc);
    w.u(8, constraint_flags);
    w.u(8, level_idc);
    w.ue(0);
    if (profile_idc >= 100) {
      w.ue(chroma_format_idc);
      if (chroma_format_idc == 3) w.flag(false);
      w.ue(0);
      w.ue(0);
      w.flag(false);
      w.flag(scalingLists);
      if (scalingLists) {
        const unsigned lists = chroma_format_idc == 3 ? 12 : 8;
        size_t at = 0;
        for (unsigned i = 0; i < lists; ++i) {
          w.flag(true);
          for (unsigned j = 0; j < (i < 6 ? 16u : 64u); ++j, ++at)
            w.ue(SignedCode(at == scalingDeltaAt ? scalingDelta : j == 0 ? 8 : 1));
        }
      }
    }
    w.ue(0);
    w.ue(pic_order_cnt_type);
    if (pic_order_cnt_type == 0) w.ue(2);
    if (pic_order_cnt_type == 1) {
      w.flag(false);
      w.se(-2);
      w.se(3);
      w.ue(static_cast<uint32_t>(refFrameOffsets.size()));
      for (int32_t o : refFrameOffsets) w.se(o);
    }
    w.ue(4);
    w.flag(false);
    w.ue(widthMbs - 1);
    w.ue(heightMapUnits - 1);
    w.flag(frame_mbs_only);
    if (!frame_mbs_only) w.flag(true);
    w.flag(true);
    w.flag(false);
    w.flag(vui);
    if (vui) {
      w.flag(true);
      w.u(8, aspect_ratio_idc);
      if (aspect_ratio_idc == 255) {
        w.u(16, sar_width);
        w.u(16, sar_height);
      }
      w.flag(true);   // overscan_info_present_flag
      w.flag(false);  // overscan_appropriate_flag
      w.flag(true);   // video_signal_type_present_flag
      w.u(3, 5);
      w.flag(false);
      w.flag(true);
      w.u(24, 0x010101);
      w.flag(true);  // chroma_loc_info_present_flag
      w.ue(1);
      w.ue(1);
      w.flag(timing);
      if (timing) {
        w.u(32, num_units_in_tick);
        w.u(32, time_scale);
        w.flag(fixed_frame_rate);
      }
      w.flag(false);
      w.flag(false);
      w.flag(false);
      w.flag(false);
    }
    return w.Nal({nalHeader});
  }
};

TEST(H264SPSTest, SyntheticSPSRoundTrip) {
  SPS s;
  const TFormatInfo i = Parsed(ParseH264SPS, s.Bytes());
  EXPECT_EQ(i.Width, 720u);
  EXPECT_EQ(i.Height, 576u);
  EXPECT_FALSE(i.Interlaced);
  EXPECT_EQ(i.FrameRate, 25000u);
  EXPECT_EQ(i.Level, 31);
  EXPECT_EQ(i.AspectX, 5u * 144);  // 720 : 576, not a class: kept as is
  EXPECT_EQ(i.AspectY, 4u * 144);
}

TEST(H264SPSTest, PicOrderCountType1AndScalingListsAreSteppedOver) {
  SPS s;
  s.pic_order_cnt_type = 1;
  s.refFrameOffsets = {1, -1, 7, 300, -4000};
  s.scalingLists = true;
  s.aspect_ratio_idc = 2;  // 12:11 sample aspect
  s.widthMbs = 120;
  s.heightMapUnits = 34;
  s.frame_mbs_only = false;
  const TFormatInfo i = Parsed(ParseH264SPS, s.Bytes());
  EXPECT_EQ(i.Width, 1920u);
  EXPECT_EQ(i.Height, 1088u);
  EXPECT_TRUE(i.Interlaced);
  EXPECT_EQ(i.AspectX, 1920u * 12);  // 1.93: not a class
  EXPECT_EQ(i.AspectY, 1088u * 11);
  s.chroma_format_idc = 3;  // twelve lists
  s.profile_idc = 144;
  EXPECT_EQ(Parsed(ParseH264SPS, s.Bytes()).Width, 1920u);
}

TEST(H264SPSTest, FrameRateFromTheTiming) {
  SPS s;
  s.num_units_in_tick = 1001;
  s.time_scale = 60000;
  EXPECT_EQ(Parsed(ParseH264SPS, s.Bytes()).FrameRate, 29970u);  // round(60000 / 1001 × 500)
  s.num_units_in_tick = 0;
  EXPECT_EQ(Parsed(ParseH264SPS, s.Bytes()).FrameRate, 25000u);
  s.timing = false;
  EXPECT_EQ(Parsed(ParseH264SPS, s.Bytes()).FrameRate, 25000u);
  s.vui = false;
  const TFormatInfo noVui = Parsed(ParseH264SPS, s.Bytes());
  EXPECT_EQ(noVui.FrameRate, 25000u);
  EXPECT_EQ(noVui.AspectX, 720u);
  EXPECT_EQ(noVui.AspectY, 576u);
}

TEST(H264SPSTest, AcceptanceRules) {
  for (uint32_t profile : {66u, 77u, 88u, 100u, 110u, 122u, 144u}) {
    SPS s;
    s.profile_idc = profile;
    EXPECT_TRUE(Parses(ParseH264SPS, s.Bytes())) << profile;
  }
  for (uint32_t profile : {44u, 118u, 128u, 244u}) {
    SPS s;
    s.profile_idc = profile;
    EXPECT_FALSE(Parses(ParseH264SPS, s.Bytes())) << profile;
  }
  SPS constrained;
  constrained.constraint_flags = 0x08;  // constraint_set4_flag
  EXPECT_FALSE(Parses(ParseH264SPS, constrained.Bytes()));
  constrained.constraint_flags = 0xC0;
  EXPECT_TRUE(Parses(ParseH264SPS, constrained.Bytes()));
  SPS notReference;
  notReference.nalHeader = 0x07;  // nal_ref_idc 0
  EXPECT_FALSE(Parses(ParseH264SPS, notReference.Bytes()));
  SPS forbidden;
  forbidden.nalHeader = 0xE7;
  EXPECT_FALSE(Parses(ParseH264SPS, forbidden.Bytes()));
  SPS pps;
  pps.nalHeader = 0x68;
  EXPECT_FALSE(Parses(ParseH264SPS, pps.Bytes()));
}

// A delta_scale outside -128..127 only comes from a corrupt header: the
// parse fails instead of computing with it. Positions 0–95 are the 4x4
// lists, 96 on the 8x8 ones.
TEST(H264SPSTest, ScalingListDeltasOutsideTheirRangeFailTheParse) {
  struct Case {
    size_t at;
    int64_t delta;
    bool accepted;
  };
  const Case cases[] = {
      {0, 127, true},    {0, -128, true},        {100, -128, true},
      {0, 128, false},   {0, -129, false},       {17, 1 << 20, false},
      // the reader's extremes
      {0, 2147483647, false}, {0, -2147483647, false}, {100, 2147483647, false}, {100, -2147483647, false},
  };
  for (const auto& c : cases) {
    SPS s;
    s.scalingLists = true;
    s.scalingDeltaAt = c.at;
    s.scalingDelta = c.delta;
    const EsBytes b = s.Bytes();
    TFormatInfo i;
    EXPECT_EQ(ParseH264SPS(b.data(), b.size(), i), c.accepted) << c.at << " " << c.delta;
    if (c.accepted) EXPECT_EQ(i.Width, 720u) << c.at << " " << c.delta;  // the lists were stepped over exactly
  }
}

// A fuzz finding (fuzz/corpus/es_headers/h264-scaling-list-delta-overflow,
// without its option byte): from either start code the parse reaches a
// scaling list whose delta is 2^31 − 128, after a scale of 246.
TEST(H264SPSTest, CorruptScalingListFromTheFuzzerIsRefused) {
  const EsBytes bytes = {0x63, 0x46, 0x00, 0x7C, 0x20, 0xC1, 0xC1, 0x7F, 0xC1, 0x00, 0x3F, 0xC1, 0x00, 0x04,
                         0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x7D, 0x00, 0x00, 0x00,
                         0x01, 0x67, 0x64, 0x00, 0x28, 0xAD, 0xFF, 0xFF, 0x82, 0xC1, 0xFF, 0xFF, 0x0E, 0x00,
                         0x00, 0x00, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x03, 0x00, 0x03, 0x00, 0xFF, 0xFF};
  for (size_t at : {17u, 25u}) {
    TFormatInfo i;
    EXPECT_FALSE(ParseH264SPS(bytes.data() + at, bytes.size() - at, i)) << at;
  }
  TFormatInfo found;
  EXPECT_EQ(FindH264SPS(bytes.data(), bytes.size(), found), kHeaderNotFound);
  EXPECT_EQ(found.FormatCode, kFormatUnknown);
}

// Every prefix shorter than the bytes the parse needs fails; from there on
// every longer one gives the same result. Answers the length needed.
template <typename Parse>
size_t NeededLength(Parse parse, const EsBytes& header) {
  const TFormatInfo whole = Parsed(parse, header);
  size_t needed = 0;
  for (size_t n = 0; n <= header.size(); ++n) {
    TFormatInfo i;
    const bool ok = parse(header.data(), n, i);
    if (ok && needed == 0) needed = n;
    EXPECT_EQ(ok, needed != 0) << n;
    if (ok) {
      EXPECT_EQ(VideoDisplayText(i), VideoDisplayText(whole)) << n;
    }
  }
  return needed;
}

TEST(H264SPSTest, ReadingPastTheEndFailsTheParse) {
  // The parse reads up to fixed_frame_rate_flag: bit 785, 156 and 185 of
  // the NAL units (trace_headers), plus the start code and the emulation-
  // prevention bytes before it.
  EXPECT_EQ(NeededLength(ParseH264SPS, kH264Broadcast026), 104u);
  EXPECT_EQ(NeededLength(ParseH264SPS, kH264Broadcast064), 26u);
  EXPECT_EQ(NeededLength(ParseH264SPS, kH264SAR16x15), 29u);
}

TEST(H264SPSTest, SearchNeedsAFourByteStartCode) {
  const EsBytes bytes = Join({{0x00, 0x00, 0x00, 0x01, 0x09, 0xF0},  // access unit delimiter
                              {0x00, 0x00, 0x01, 0x67, 0x64},        // 3-byte start code: not looked at
                              kH264Broadcast064});
  TFormatInfo i;
  EXPECT_EQ(FindH264SPS(bytes.data(), bytes.size(), i), 11);
  EXPECT_EQ(i.Profile, 66);
}

// --- HEVC -----------------------------------------------------------------------------

TEST(HEVCSPSTest, BroadcastMain10WithScalingLists) {
  const TFormatInfo i = Parsed(ParseHEVCSPS, kHEVCBroadcast108);
  EXPECT_EQ(i.FormatCode, kFormatHEVCVideo);
  EXPECT_EQ(i.Profile, 2);
  EXPECT_EQ(i.Level, 153);
  EXPECT_EQ(i.Width, 1280u);
  EXPECT_EQ(i.Height, 720u);
  EXPECT_FALSE(i.Interlaced);
  EXPECT_EQ(i.FrameRate, 50000u);
  EXPECT_EQ(VideoDisplayText(i), "16:9, HEVC Video, 1280x720, 50 fps");
}

TEST(HEVCSPSTest, BroadcastMainWithPredictedReferenceSets) {
  const TFormatInfo i = Parsed(ParseHEVCSPS, kHEVCBroadcast137);
  EXPECT_EQ(i.Profile, 1);
  EXPECT_EQ(i.Level, 150);
  EXPECT_EQ(i.Width, 3840u);
  EXPECT_EQ(i.Height, 2160u);
  EXPECT_EQ(i.FrameRate, 25000u);
  EXPECT_EQ(VideoDisplayText(i), "16:9, HEVC Video, 3840x2160, 25 fps");
}

TEST(HEVCSPSTest, FieldSequenceDoublesTheHeightAndHalvesTheRate) {
  TFormatInfo i;
  EXPECT_EQ(FindHEVCSPS(kHEVCVPSAndFieldSPS.data(), kHEVCVPSAndFieldSPS.size(), i), 28);
  EXPECT_TRUE(i.Interlaced);
  EXPECT_EQ(i.Width, 720u);
  EXPECT_EQ(i.Height, 1152u);
  EXPECT_EQ(i.FrameRate, 12500u);
  EXPECT_EQ(i.AspectX, 720u * 64);
  EXPECT_EQ(i.AspectY, 1152u * 45);
  EXPECT_EQ(VideoDisplayText(i), "5:8, HEVC Video, 720x1152, 12.5 fps");
}

TEST(HEVCSPSTest, ReadingPastTheEndFailsTheParse) {
  // Up to vui_time_scale, which ends at bit 600 and 347 of the NAL units.
  EXPECT_EQ(NeededLength(ParseHEVCSPS, kHEVCBroadcast108), 84u);
  EXPECT_EQ(NeededLength(ParseHEVCSPS, kHEVCBroadcast137), 53u);
}

struct HEVCSPS {
  uint8_t header0 = 0x42, header1 = 0x01;
  uint32_t profile_idc = 1, level_idc = 93;
  uint32_t maxSubLayersMinus1 = 0;
  uint32_t width = 1920, height = 1080;
  bool vui = false;
  EsBytes Bytes() const {
    BitWriter w;
    w.u(4, 0);
    w.u(3, maxSubLayersMinus1);
    w.flag(true);
    w.u(2, 0);
    w.flag(false);
    w.u(5, profile_idc);
    w.u(32, 0x60000000);
    w.u(48, 0x900000000000);
    w.u(8, level_idc);
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
      w.flag(true);  // sub_layer_profile_present_flag
      w.flag(true);  // sub_layer_level_present_flag
    }
    if (maxSubLayersMinus1 > 0)
      for (uint32_t i = maxSubLayersMinus1; i < 8; ++i) w.u(2, 0);
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
      w.u(32, 0x01600000);
      w.u(32, 0);
      w.u(24, 0);
      w.u(8, 90);
    }
    w.ue(0);
    w.ue(1);  // 4:2:0
    w.ue(width);
    w.ue(height);
    w.flag(true);  // conformance window
    for (int i = 0; i < 4; ++i) w.ue(i == 3 ? 4 : 0);
    w.ue(0);
    w.ue(0);
    w.ue(4);
    w.flag(true);
    for (uint32_t i = 0; i <= maxSubLayersMinus1; ++i) {
      w.ue(4);
      w.ue(2);
      w.ue(0);
    }
    for (uint32_t v : {0u, 3u, 0u, 3u, 2u, 2u}) w.ue(v);
    w.flag(false);  // scaling lists
    w.flag(true);   // amp
    w.flag(true);   // sao
    w.flag(true);   // pcm
    w.u(4, 7);
    w.u(4, 7);
    w.ue(0);
    w.ue(1);
    w.flag(false);
    w.ue(2);  // two short-term sets, the second predicted
    w.ue(1);
    w.ue(1);
    w.ue(0);
    w.flag(true);
    w.ue(1);
    w.flag(true);
    w.flag(true);   // inter_ref_pic_set_prediction_flag
    w.flag(false);  // delta_rps_sign
    w.ue(0);        // abs_delta_rps_minus1
    for (int j = 0; j < 3; ++j) w.flag(true);
    w.flag(false);  // long-term
    w.flag(true);
    w.flag(true);
    w.flag(vui);
    if (vui) {
      w.flag(true);
      w.u(8, 2);      // SAR 12:11
      w.flag(false);
      w.flag(false);
      w.flag(false);
      w.flag(false);
      w.flag(false);  // field_seq_flag
      w.flag(false);
      w.flag(true);  // default display window
      for (int i = 0; i < 4; ++i) w.ue(1);
      w.flag(true);
      w.u(32, 1001);
      w.u(32, 60000);
    }
    return w.Nal({header0, header1});
  }
};

TEST(HEVCSPSTest, SyntheticSPSWithSubLayersPCMAndAPredictedSet) {
  HEVCSPS s;
  s.maxSubLayersMinus1 = 2;
  const TFormatInfo i = Parsed(ParseHEVCSPS, s.Bytes());
  EXPECT_EQ(i.Width, 1920u);
  EXPECT_EQ(i.Height, 1080u);  // the conformance window is not applied
  EXPECT_EQ(i.FrameRate, 25000u);
  EXPECT_EQ(i.Level, 93);
  EXPECT_EQ(i.AspectX, 16u);
  s.vui = true;
  s.width = 720;
  s.height = 576;
  const TFormatInfo v = Parsed(ParseHEVCSPS, s.Bytes());
  EXPECT_EQ(v.FrameRate, 59940u);
  EXPECT_EQ(v.AspectX, 4u);  // 720·12 : 576·11 = 1.36
  EXPECT_EQ(v.AspectY, 3u);
}

TEST(HEVCSPSTest, AcceptanceRules) {
  HEVCSPS s;
  EXPECT_TRUE(Parses(ParseHEVCSPS, s.Bytes()));
  for (uint32_t profile : {0u, 4u, 9u}) {
    HEVCSPS p;
    p.profile_idc = profile;
    EXPECT_FALSE(Parses(ParseHEVCSPS, p.Bytes())) << profile;
  }
  HEVCSPS layer;
  layer.header1 = 0x09;  // nuh_layer_id 1
  EXPECT_FALSE(Parses(ParseHEVCSPS, layer.Bytes()));
  HEVCSPS temporal;
  temporal.header1 = 0x00;  // nuh_temporal_id_plus1 0
  EXPECT_FALSE(Parses(ParseHEVCSPS, temporal.Bytes()));
  HEVCSPS pps;
  pps.header0 = 0x44;
  EXPECT_FALSE(Parses(ParseHEVCSPS, pps.Bytes()));
}

TEST(HEVCSPSTest, ZeroPictureSizesAreRefused) {
  HEVCSPS w;
  w.width = 0;
  EXPECT_FALSE(Parses(ParseHEVCSPS, w.Bytes()));
  HEVCSPS h;
  h.height = 0;
  EXPECT_FALSE(Parses(ParseHEVCSPS, h.Bytes()));
  HEVCSPS huge;
  huge.width = 70000;
  EXPECT_FALSE(Parses(ParseHEVCSPS, huge.Bytes()));
}

// --- Every search stays inside its buffer ------------------------------------------------

TEST(VideoSearchTest, BuffersEndingInsideAHeaderAreNotOverRead) {
  for (const EsBytes* s : {&kMPEG2Broadcast, &kMPEG2BothMatrices, &kH264Broadcast026, &kH264Broadcast064,
                           &kHEVCBroadcast108, &kHEVCBroadcast137, &kHEVCVPSAndFieldSPS}) {
    for (size_t n = 0; n <= s->size(); ++n) {
      const EsBytes copy = Cut(*s, n);  // a buffer of exactly n bytes
      TFormatInfo i;
      i.Options = kOptionInDepth;
      FindMPEG2VideoHeader(copy.data(), n, i);
      FindH264SPS(copy.data(), n, i);
      FindHEVCSPS(copy.data(), n, i);
    }
  }
}

}  // namespace

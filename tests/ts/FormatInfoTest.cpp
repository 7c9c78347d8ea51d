/*
 * Tests the format-description helpers: the name of a format code, the classification of an aspect
 * ratio given in hundredths of width over height, the display texts built for video and audio
 * records, and the change masks produced by comparing two records. ClassifyAspect both returns a
 * class and, where the cases show it, rewrites AspectX and AspectY to that class's nominal ratio.
 * The display-text tests depend on that classification and on a reduced width:height fraction when
 * no class fits. The comparison tests show which fields each comparison ignores.
 */
#include <gtest/gtest.h>

#include "ts/FormatInfo.h"

namespace {

using namespace vantoro::ts;

// Sets only the video fields; the others keep TFormatInfo's defaults, which later tests such as
// the comparison ones rely on.
TFormatInfo Video(uint8_t code, uint32_t w, uint32_t h, uint32_t ax, uint32_t ay, uint32_t fps) {
  TFormatInfo i;
  i.FormatCode = code;
  i.Width = w;
  i.Height = h;
  i.AspectX = ax;
  i.AspectY = ay;
  i.FrameRate = fps;
  return i;
}

// Both 23 and 25 map to "LPCM Audio". Codes 29 and 255 lie past the named codes and give
// "Unknown".
TEST(FormatInfoTest, FormatNamesOfPart24) {
  EXPECT_STREQ(FormatName(0), "Unknown");
  EXPECT_STREQ(FormatName(13), "MPEG2 Video");
  EXPECT_STREQ(FormatName(18), "AC3 Audio");
  EXPECT_STREQ(FormatName(23), "LPCM Audio");
  EXPECT_STREQ(FormatName(25), "LPCM Audio");
  EXPECT_STREQ(FormatName(27), "E-AC3 Audio");
  EXPECT_STREQ(FormatName(28), "Dolby TrueHD Audio");
  EXPECT_STREQ(FormatName(29), "Unknown");
  EXPECT_STREQ(FormatName(255), "Unknown");
}

// Each band is tested at both end points and at the first value outside it. For example, 4:3 is
// 133 in hundredths and is accepted from 130 to 136, while 129 and 137 fall to Other.
TEST(AspectClassificationTest, RatioRanges) {
  struct Case {
    uint32_t ratio;
    TAspectCode code;
  };
  const Case cases[] = {
      {129, TAspectCode::Other}, {130, TAspectCode::R4x3},     {136, TAspectCode::R4x3},
      {137, TAspectCode::Other}, {150, TAspectCode::Other},    {152, TAspectCode::R14x9},
      {158, TAspectCode::R14x9}, {172, TAspectCode::Other},    {173, TAspectCode::R16x9},
      {178, TAspectCode::R16x9}, {181, TAspectCode::R16x9},    {182, TAspectCode::Other},
      {218, TAspectCode::R221x100}, {224, TAspectCode::R221x100}, {225, TAspectCode::Other},
      {232, TAspectCode::R235x100}, {238, TAspectCode::R235x100}, {239, TAspectCode::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyRatio(c.ratio), c.code) << c.ratio;
}

TEST(AspectClassificationTest, StoredAspectWinsUnlessOneToOne) {
  // The stored aspect gives 5760/3240 = 1.78, i.e. 178, which falls in 16:9, and is rewritten to
  // 16:9. When the stored aspect is 7:7, the size is used instead: 1920/1080 gives 177.
  TFormatInfo i = Video(kFormatH264Video, 1440, 1080, 1440 * 4, 1080 * 3, 25000);  // SAR 4:3 → 1.78
  EXPECT_EQ(ClassifyAspect(i), TAspectCode::R16x9);
  EXPECT_EQ(i.AspectX, 16u);
  EXPECT_EQ(i.AspectY, 9u);
  TFormatInfo square = Video(kFormatH264Video, 1920, 1080, 7, 7, 0);  // 1:1 → width / height
  EXPECT_EQ(ClassifyAspect(square), TAspectCode::R16x9);
  TFormatInfo unset = Video(kFormatMPEG2Video, 0, 0, 0, 0, 0);  // nothing → 4:3
  EXPECT_EQ(ClassifyAspect(unset), TAspectCode::R4x3);
  EXPECT_EQ(unset.AspectX, 4u);
  // AspectY of 0 counts as unset, so the size decides: 1680/720 = 2.33, i.e. 233, which is in the
  // 232 to 238 band.
  TFormatInfo halfSet = Video(kFormatMPEG2Video, 1680, 720, 5, 0, 0);  // 2.33
  EXPECT_EQ(ClassifyAspect(halfSet), TAspectCode::R235x100);
  EXPECT_EQ(halfSet.AspectX, 235u);
  EXPECT_EQ(halfSet.AspectY, 100u);
}

TEST(AspectClassificationTest, AnUnclassifiedRatioKeepsTheStoredAspect) {
  // 150 falls between the 4:3 and 14:9 bands. The stored aspect stays 0, and the text shows
  // 720:480 reduced by their gcd of 240 to 3:2.
  TFormatInfo i = Video(kFormatMPEG2Video, 720, 480, 0, 0, 29970);  // 1.50
  EXPECT_EQ(ClassifyAspect(i), TAspectCode::Other);
  EXPECT_EQ(i.AspectX, 0u);
  EXPECT_EQ(VideoDisplayText(i), "3:2, MPEG2 Video, 720x480, 29.97 fps");
}

TEST(VideoDisplayTextTest, Examples) {
  // Stored 1280:720 classifies as 16:9. With no stored aspect, 1200x900 gives 133 and so 4:3.
  // 1000x1000 gives 100, which is in no band, so its fraction 1:1 is shown. A frame rate of 0
  // leaves out the fps part.
  EXPECT_EQ(VideoDisplayText(Video(kFormatMPEG2Video, 720, 576, 16, 9, 25000)), "16:9, MPEG2 Video, 720x576, 25 fps");
  EXPECT_EQ(VideoDisplayText(Video(kFormatH264Video, 1280, 720, 1280, 720, 59940)),
            "16:9, H.264 Video, 1280x720, 59.94 fps");
  EXPECT_EQ(VideoDisplayText(Video(kFormatHEVCVideo, 1200, 900, 0, 0, 23976)),
            "4:3, HEVC Video, 1200x900, 23.976 fps");
  EXPECT_EQ(VideoDisplayText(Video(kFormatVideo, 1000, 1000, 0, 0, 0)), "1:1, Video, 1000x1000");
  EXPECT_EQ(VideoDisplayText(Video(kFormatMPEG2Video, 1400, 1000, 14, 9, 0)), "14:9, MPEG2 Video, 1400x1000");
}

TEST(VideoDisplayTextTest, ARecordWithoutASizeHasNoFractionToReduce) {
  // Falls back to 4:3, the classification of an empty record.
  EXPECT_EQ(VideoDisplayText(Video(kFormatVideo, 0, 0, 0, 0, 0)), "4:3, Video, 0x0");
  EXPECT_EQ(VideoDisplayText(Video(kFormatVideo, 720, 0, 0, 0, 0)), "4:3, Video, 720x0");
  // An unclassified stored aspect with no size: no fraction, no division by 0.
  EXPECT_EQ(VideoDisplayText(Video(kFormatVideo, 0, 0, 5, 2, 0)), "0:0, Video, 0x0");
}

// Channels 0 gives an empty text. The cases show a precedence order: mode 1 on MPEG or MP3 audio
// beats the dual flag, dual beats plain stereo, and the channel mask names multichannel layouts.
TEST(AudioDisplayTextTest, ChannelTexts) {
  TFormatInfo i;
  i.FormatCode = kFormatAACAudio;
  EXPECT_EQ(ChannelText(i), "");
  EXPECT_EQ(AudioDisplayText(i), "AAC Audio");
  i.Channels = 1;
  EXPECT_EQ(ChannelText(i), "Mono");
  i.Channels = 2;
  EXPECT_EQ(ChannelText(i), "Stereo");
  i.Dual = true;
  EXPECT_EQ(ChannelText(i), "Dual Ch.");
  i.FormatCode = kFormatMPEGAudio;
  i.Mode = 1;  // joint stereo wins over the dual flag
  EXPECT_EQ(ChannelText(i), "J. Stereo");
  i.FormatCode = kFormatMP3Audio;
  EXPECT_EQ(ChannelText(i), "J. Stereo");
  i.FormatCode = kFormatAACAudio;  // mode 1 means nothing here
  i.Dual = false;
  EXPECT_EQ(ChannelText(i), "Stereo");
  i.FormatCode = kFormatEAC3Audio;
  i.Surround = true;  // only format 18 shows it
  EXPECT_EQ(ChannelText(i), "Stereo");
  i.FormatCode = kFormatAC3Audio;
  EXPECT_EQ(ChannelText(i), "Stereo Surround");
  i.Channels = 6;
  i.ChannelMask = 0x3F;
  // With six channels, mask 0x3F reads as 5.1 and 0x37 as 6.0. Eight channels with mask 0x63F read
  // as 7.1.
  EXPECT_EQ(ChannelText(i), "5.1");
  i.ChannelMask = 0x37;
  EXPECT_EQ(ChannelText(i), "6.0");
  i.Channels = 8;
  i.ChannelMask = 0x63F;
  EXPECT_EQ(ChannelText(i), "7.1");
}

TEST(AudioDisplayTextTest, PrefixesRatesAndBitRates) {
  TFormatInfo i;
  i.FormatCode = kFormatAACAudio;
  i.SubType = kAACSubTypeLATM;
  i.Channels = 2;
  i.SampleRate = 44100;
  i.ByteRate = 16063;  // 128.504 kbit/s
  // 16063 bytes/s × 8 = 128504 bit/s, shown rounded to 129 kbps. A rate of 0 leaves out that part,
  // as in the next case.
  EXPECT_EQ(AudioDisplayText(i), "LATM AAC Audio Stereo, 44.1 kHz, 129 kbps");
  i.SubType = 0;
  i.SampleRate = 22050;
  i.ByteRate = 0;
  EXPECT_EQ(AudioDisplayText(i), "AAC Audio Stereo, 22.05 kHz");
  i.SampleRate = 0;
  i.ByteRate = 24000;
  EXPECT_EQ(AudioDisplayText(i), "AAC Audio Stereo, 192 kbps");
  i.FormatCode = kFormatAC3Audio;
  i.SubType = 11;
  // SubType 11 on an AC3 record is enough to show the E-AC3 name.
  EXPECT_EQ(AudioDisplayText(i), "E-AC3 Audio Stereo, 192 kbps");
}

// The value is divided by 1000 and trailing fractional zeros are dropped: 44100 becomes "44.1",
// 48000 becomes "48", and 50 becomes "0.05".
TEST(AudioDisplayTextTest, ThousandthsWithoutTrailingZeros) {
  EXPECT_EQ(ThousandthsText(48000), "48");
  EXPECT_EQ(ThousandthsText(44100), "44.1");
  EXPECT_EQ(ThousandthsText(11025), "11.025");
  EXPECT_EQ(ThousandthsText(7350), "7.35");
  EXPECT_EQ(ThousandthsText(23976), "23.976");
  EXPECT_EQ(ThousandthsText(50), "0.05");
  EXPECT_EQ(ThousandthsText(0), "0");
}

TEST(FormatComparisonTest, VideoChangeBits) {
  const TFormatInfo a = Video(kFormatMPEG2Video, 720, 576, 16, 9, 25000);
  EXPECT_EQ(CompareVideoFormat(a, a), 0u);
  TFormatInfo b = a;
  b.FormatCode = kFormatH264Video;
  EXPECT_EQ(CompareVideoFormat(a, b), kChangeFormat);
  b = a;
  b.Height = 480;
  EXPECT_EQ(CompareVideoFormat(a, b), kChangeSize);
  b.AspectX = 4;
  b.AspectY = 3;
  b.FrameRate = 29970;
  // Each differing field sets its own bit, so several changes OR together. BitRate and SampleRate
  // are outside the video comparison.
  EXPECT_EQ(CompareVideoFormat(a, b), kChangeSize | kChangeAspect | kChangeFrameRate);
  b = a;
  b.BitRate = 1;  // not compared
  b.SampleRate = 48000;
  EXPECT_EQ(CompareVideoFormat(a, b), 0u);
}

TEST(FormatComparisonTest, AudioChangeBits) {
  TFormatInfo a;
  a.FormatCode = kFormatMPEGAudio;
  a.SampleRate = 48000;
  a.Channels = 2;
  a.ByteRate = 24000;
  TFormatInfo b = a;
  EXPECT_EQ(CompareAudioFormat(a, b), 0u);
  b.FormatCode = kFormatAC3Audio;
  b.SampleRate = 44100;
  b.Channels = 6;
  b.ByteRate = 56000;
  // FrameSize and Width are outside the audio comparison.
  EXPECT_EQ(CompareAudioFormat(a, b), kChangeFormat | kChangeSampleRate | kChangeChannels | kChangeByteRate);
  b = a;
  b.FrameSize = 99;  // not compared
  b.Width = 1;
  EXPECT_EQ(CompareAudioFormat(a, b), 0u);
}

}  // namespace

#include <gtest/gtest.h>

#include "EsTestSupport.h"
#include "ts/MpgInfo.h"

// The header bytes are those of VideoHeadersTest.cpp and AudioHeadersTest.cpp
// (broadcast captures and ffmpeg-made streams); here only what UMpgInfo keeps
// of them is checked.

namespace {

using namespace vantoro::ts;
using namespace vantoro::ts::test;

// test-108.ts PID 0x200, the sequence header with a non-intra matrix and the extension.
const EsBytes kMPEG2 = {
    0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0x18, 0x6A, 0x23, 0x81, 0x10, 0x11, 0x11, 0x12, 0x12, 0x12,
    0x13, 0x13, 0x13, 0x13, 0x14, 0x14, 0x14, 0x14, 0x14, 0x15, 0x15, 0x15, 0x15, 0x15, 0x15, 0x16, 0x16, 0x16,
    0x16, 0x16, 0x16, 0x16, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x18, 0x18, 0x18, 0x19, 0x18, 0x18,
    0x18, 0x19, 0x1A, 0x1A, 0x1A, 0x1A, 0x19, 0x1B, 0x1B, 0x1B, 0x1B, 0x1B, 0x1C, 0x1C, 0x1C, 0x1C, 0x1E, 0x1E,
    0x1E, 0x1F, 0x1F, 0x21, 0x00, 0x00, 0x01, 0xB5, 0x14, 0x82, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0xB2};
// test-064.ts PID 0x100, the SPS.
const EsBytes kH264 = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xC0, 0x28, 0xDA, 0x01, 0xE0, 0x08, 0x9F, 0x97,
                       0x01, 0x10, 0x00, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0xCE, 0x06, 0x00,
                       0x0F, 0x42, 0x40, 0x01, 0xE8, 0x4E, 0x6C, 0x20, 0x07, 0x8C, 0x19, 0x50};
// test-137.ts PID 0x79, the SPS.
const EsBytes kHEVC = {0x00, 0x00, 0x00, 0x01, 0x42, 0x01, 0x01, 0x01, 0x40, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00,
                       0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x96, 0xA0, 0x01, 0xE0, 0x20, 0x02, 0x1C, 0x5B, 0x11,
                       0x6E, 0x46, 0xC0, 0xAD, 0x64, 0xBF, 0xE7, 0xE6, 0x5E, 0x76, 0x02, 0x80, 0x50, 0x00, 0x00,
                       0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x01, 0x96, 0x12, 0xDE, 0xF7, 0xE0, 0x00, 0x23, 0xC4,
                       0x40, 0x00, 0x47, 0x88, 0xC8};

TEST(MpgInfoTest, MPEG2VideoWithAndWithoutSequenceData) {
  TMpgInfo i;
  ASSERT_TRUE(MpgInfoMPEG2Video(kMPEG2.data(), kMPEG2.size(), i));
  EXPECT_EQ(i.Width, 720u);
  EXPECT_EQ(i.Height, 576u);
  EXPECT_EQ(i.AspectX, 16u);
  EXPECT_EQ(i.AspectY, 9u);
  EXPECT_EQ(i.FrameRate, 25000u);
  EXPECT_TRUE(i.Interlaced);
  EXPECT_EQ(i.BitRate, 10000000u);
  EXPECT_TRUE(i.SequenceData.empty());
  EXPECT_EQ(i.AspectCode, TAspectCode::Other);  // the players set it
  i.CaptureSequenceData = true;
  ASSERT_TRUE(MpgInfoMPEG2Video(kMPEG2.data(), kMPEG2.size(), i));
  EXPECT_EQ(i.SequenceData.size(), 86u);
  EXPECT_EQ(i.Profile, 2);
  EXPECT_EQ(i.Level, 2);
}

TEST(MpgInfoTest, H264AndHEVC) {
  TMpgInfo i;
  ASSERT_TRUE(MpgInfoH264Video(kH264.data(), kH264.size(), i));
  EXPECT_EQ(i.Width, 1920u);
  EXPECT_EQ(i.Height, 1088u);
  EXPECT_EQ(i.FrameRate, 30000u);
  EXPECT_EQ(i.Profile, 66);
  ASSERT_TRUE(MpgInfoHEVCVideo(kHEVC.data(), kHEVC.size(), i));
  EXPECT_EQ(i.Width, 3840u);
  EXPECT_EQ(i.Height, 2160u);
  EXPECT_FALSE(MpgInfoHEVCVideo(kH264.data(), kH264.size(), i));
  EXPECT_EQ(i.Width, 3840u);  // left as it was
}

TEST(MpgInfoTest, MPEGAudioIsMPEG1LayerIIOnly) {
  // test-108.ts PID 0x28A: 192 kbit/s stereo; a lone frame is enough here.
  const EsBytes mp2 = Frame({0xFF, 0xFC, 0xA4, 0x00}, 578);
  TMpgInfo i;
  ASSERT_TRUE(MpgInfoMPEGAudio(mp2.data(), mp2.size(), i));
  EXPECT_EQ(i.AudioBitRate, 192u);
  EXPECT_EQ(i.SampleRate, 48000u);
  EXPECT_EQ(i.ChannelMode, 0);
  EXPECT_EQ(i.Channels, 2);
  EXPECT_EQ(i.FrameSize, 576u);
  EXPECT_EQ(i.MPEGVersion, 1);
  // test-108.ts PID 0x2B6: mono.
  const EsBytes mono = {0xFF, 0xFC, 0x44, 0xC0};
  ASSERT_TRUE(MpgInfoMPEGAudio(mono.data(), mono.size(), i));
  EXPECT_EQ(i.ChannelMode, kChannelModeMono);
  // MP3 (libmp3lame, 44.1 kHz) is not taken.
  const EsBytes mp3 = Join({Frame({0xFF, 0xFB, 0x90, 0x64}, 417), {0xFF, 0xFB, 0x90, 0x64}});
  TMpgInfo none;
  EXPECT_FALSE(MpgInfoMPEGAudio(mp3.data(), mp3.size(), none));
  EXPECT_EQ(none.SampleRate, 0u);
}

TEST(MpgInfoTest, AC3AndEAC3) {
  // ffmpeg -c:a ac3 -b:a 448k, 5.1.
  const EsBytes ac3 = Frame({0x0B, 0x77, 0xC4, 0xB7, 0x1E, 0x40, 0xEB, 0xF8}, 100);
  TMpgInfo i;
  ASSERT_TRUE(MpgInfoAC3Audio(ac3.data(), ac3.size(), i));
  EXPECT_EQ(i.ChannelMode, kChannelModeAC3);
  EXPECT_EQ(i.AudioBitRate, 448u);
  EXPECT_EQ(i.SampleRate, 48000u);
  EXPECT_EQ(i.FrameSize, 1792u);
  EXPECT_EQ(i.Channels, 6);
  // test-026.ts PID 0x82, and the same header made a dependent substream.
  EsBytes eac3 = {0x0B, 0x77, 0x00, 0xFF, 0x34, 0x85, 0xFF, 0xA8};
  ASSERT_TRUE(MpgInfoAC3Audio(eac3.data(), eac3.size(), i));
  EXPECT_EQ(i.AudioBitRate, 128u);
  eac3[2] |= 0x40;
  EXPECT_FALSE(MpgInfoAC3Audio(eac3.data(), eac3.size(), i));
}

TEST(MpgInfoTest, AACInADTSOrLATM) {
  // ffmpeg -c:a aac -b:a 128k -f adts.
  const EsBytes adts = {0xFF, 0xF1, 0x4C, 0x80, 0x24, 0xFF, 0xFC};
  TMpgInfo i;
  ASSERT_TRUE(MpgInfoAACAudio(adts.data(), adts.size(), i));
  EXPECT_EQ(i.ChannelMode, kChannelModeAAC);
  EXPECT_EQ(i.SampleRate, 48000u);
  EXPECT_EQ(i.AudioBitRate, 110u);  // 13828 bytes/s
  EXPECT_TRUE(i.AudioSequenceData.empty());
  // ffmpeg -f latm: the frame with its StreamMuxConfig becomes the sequence data.
  const EsBytes latm = Frame({0x56, 0xE1, 0x28, 0x20, 0x00, 0x11, 0x90, 0x1F, 0xE7, 0xF9}, 299);
  ASSERT_TRUE(MpgInfoAACAudio(latm.data(), latm.size(), i));
  EXPECT_EQ(i.ChannelMode, kChannelModeLATM);
  EXPECT_EQ(i.Channels, 2);
  EXPECT_EQ(i.AudioSequenceData, latm);
}

}  // namespace

/*
 * Checks that the source settings fall back to defaults when no file exists, that values read from
 * an INI-style file feed the latency and demultiplexer settings, and that saving keeps the lines
 * the settings do not own.
 */
#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "ts/SourceSettings.h"

namespace {

using namespace vantoro::ts;
using vantoro::test::ReadText;
using vantoro::test::TempDir;
using vantoro::test::WriteText;

TEST(SourceSettingsTest, DefaultsFileValuesAndRoundTrip) {
  TempDir dir;
  const auto file = dir.path() / kSourceSettingsFile;
  const TDVBSourceSettings defaults = TDVBSourceSettings::Load(file);  // no file
  EXPECT_EQ(defaults.Latency, 350);
  EXPECT_EQ(defaults.H264Latency, -1);
  EXPECT_EQ(defaults.MaxTVRadioMS, 700);
  EXPECT_TRUE(defaults.CheckTimeStamps);
  EXPECT_EQ(defaults.PCRDelta, 10);

  // The comment and the foreign section let the test check that Save keeps them. udH264Latency
  // applies only to H.264, while MPEG-2 keeps Latency. udMaxFileMS changes the file audio limit
  // but not the live one, which stays at MaxTVRadioMS.
  WriteText(file, "; kept\r\n[Params]\r\nUseDVBClock=1\r\nudH264Latency=500\r\nPriority=7\r\nudMaxFileMS=2000\r\n"
                  "[Other]\r\nx=1\r\n");
  TDVBSourceSettings s = TDVBSourceSettings::Load(file);
  EXPECT_TRUE(s.UseDVBClock);
  EXPECT_EQ(s.Priority, 0);  // out of range counts as normal
  EXPECT_EQ(s.LatencyFor(kFormatH264Video), 500);
  EXPECT_EQ(s.LatencyFor(kFormatMPEG2Video), 350);
  EXPECT_EQ(s.DemuxSettings().fileAudioMaxMs, 2000u);
  EXPECT_EQ(s.DemuxSettings().liveAudioMaxMs, 700u);

  s.Latency = 200;
  s.MPEG2InDepth = true;
  ASSERT_TRUE(s.Save(file).ok());
  const std::string text = ReadText(file);
  EXPECT_NE(text.find("; kept"), std::string::npos);
  EXPECT_NE(text.find("[Other]"), std::string::npos);
  const TDVBSourceSettings back = TDVBSourceSettings::Load(file);
  EXPECT_EQ(back.Latency, 200);
  EXPECT_TRUE(back.MPEG2InDepth);
  EXPECT_TRUE(back.DemuxSettings().mpeg2InDepth);
  EXPECT_EQ(back.H264Latency, 500);
}

}  // namespace

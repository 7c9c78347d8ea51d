// The controller's small pure parts: channel stepping, volume, display
// aspect, media kinds, screenshot names and the command registry.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "controller/ChannelStep.h"
#include "controller/CommandRegistry.h"
#include "controller/ScreenRatio.h"
#include "controller/MediaKind.h"
#include "controller/ScreenshotName.h"
#include "controller/Volume.h"

namespace {

using namespace vantoro::controller;

// Each case is position, step, count, expected. Steps wrap within the count (2+1 of 3 gives 0, 0-1
// of 3 gives 2), and a single channel steps onto itself. A position outside 0..count-1, or an
// empty list, gives -1.
TEST(ChannelStepTest, StepsWrapAndNothingStepsFromNowhere) {
  struct Case {
    int position, step, count, expected;
  };
  for (const Case& c : {Case{0, 1, 3, 1}, Case{2, 1, 3, 0}, Case{0, -1, 3, 2}, Case{0, 1, 1, 0}, Case{-1, 1, 3, -1},
                        Case{0, 1, 0, -1}, Case{5, 1, 3, -1}}) {
    EXPECT_EQ(StepPosition(c.position, c.step, c.count), c.expected) << c.position << " " << c.step << " " << c.count;
  }
  // only(n) accepts position n alone. Stepping either way from 0 in 5 finds 3; when no position in
  // range qualifies the start comes back, and a start of -1 stays -1.
  auto only = [](int wanted) { return [wanted](int i) { return i == wanted; }; };
  EXPECT_EQ(StepReceivable(0, 1, 5, only(3)), 3);
  EXPECT_EQ(StepReceivable(0, -1, 5, only(3)), 3);
  EXPECT_EQ(StepReceivable(2, 1, 5, only(7)), 2);
  EXPECT_EQ(StepReceivable(-1, 1, 5, only(3)), -1);
}

// NaN clamps to 0 rather than passing through the comparisons.
TEST(VolumeTest, ClampsToPercent) {
  EXPECT_EQ(ClampVolume(103), 100);
  EXPECT_EQ(ClampVolume(-5), 0);
  EXPECT_EQ(ClampVolume(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(ClampVolume(35), 35);
}

// Auto mode takes the ratio from the stream's aspect code, and gives 0 when the width is 0 or no
// info is passed. Fixed modes ignore the info. Ratios are cut to two decimals: 16:9 gives 1.77,
// 14:9 gives 1.55.
TEST(DisplayAspectTest, ModesAndStreamCodes) {
  vantoro::ts::TMpgInfo info;
  info.Width = 720;
  info.Height = 576;
  info.AspectCode = vantoro::ts::TAspectCode::R16x9;
  EXPECT_DOUBLE_EQ(DisplayAspectRatio(kAspectAuto, &info), 1.77);
  info.AspectCode = vantoro::ts::TAspectCode::R221x100;
  EXPECT_DOUBLE_EQ(DisplayAspectRatio(kAspectAuto, &info), 2.21);
  info.Width = 0;
  EXPECT_DOUBLE_EQ(DisplayAspectRatio(kAspectAuto, &info), 0);
  EXPECT_DOUBLE_EQ(DisplayAspectRatio(kAspectAuto, nullptr), 0);
  EXPECT_DOUBLE_EQ(DisplayAspectRatio(kAspectNone, nullptr), 1.0);
  EXPECT_DOUBLE_EQ(DisplayAspectRatio(kAspect4x3, nullptr), 1.33);
  EXPECT_DOUBLE_EQ(DisplayAspectRatio(kAspect14x9, nullptr), 1.55);
  EXPECT_DOUBLE_EQ(DisplayAspectRatio(kAspect16x9, nullptr), 1.77);
  EXPECT_DOUBLE_EQ(DisplayAspectRatio(kAspectCinemascope, nullptr), 2.35);
}

// Case in the extension is ignored. A URL never counts as a source file even when it ends in .ts,
// and neither does a directory named with .ts.
TEST(MediaKindTest, ExtensionsPickThePlayer) {
  for (const char* n : {"a.ts", "/x/B.M2TS", "c.mpeg", "d.ac3", "e.aac", "f.tp", "g.mts"})
    EXPECT_TRUE(IsSourcePipelineFile(n)) << n;
  for (const char* n : {"a.mkv", "b.mp4", "http://host/live.ts", "/dir.ts/file", "noext"})
    EXPECT_FALSE(IsSourcePipelineFile(n)) << n;
  EXPECT_TRUE(IsChannelFile("/x/Channels.DAT"));
  EXPECT_TRUE(IsChannelFile("list.ini"));
  EXPECT_FALSE(IsChannelFile("list.ts"));
}

TEST(ScreenshotNameTest, ForbiddenCharactersAreRemoved) {
  EXPECT_EQ(StripForbiddenNameChars("a\"b'c*d+e/f:g<h>i?j\\k|l\tm"), "abcdefghijklm");
  // U+0081..U+00C7 go, U+00C8 and above stay.
  EXPECT_EQ(StripForbiddenNameChars("\xC3\x84rger \xC3\x89t\xC3\xA9"), "rger \xC3\x89t\xC3\xA9");
  // tm_mon is zero-based, so 11 prints as month 12. A missing trailing slash is added to the
  // directory, and the name's extension is replaced by .jpg, or .jpg is appended when there is
  // none.
  std::tm t{};
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 58;
  EXPECT_EQ(ScreenshotFileName("/rec/", t, "film.ts"), "/rec/12-31 23-59-58 film.jpg");
  EXPECT_EQ(ScreenshotFileName("/rec", t, "ZDF"), "/rec/12-31 23-59-58 ZDF.jpg");
}

// A disabled command makes Execute return true without running it, and an unknown number returns
// false. Registering an existing name under a new number replaces the entry, so number 9 is gone
// afterwards.
TEST(CommandRegistryTest, RunsEnabledCommandsByNumberAndName) {
  TCommandRegistry r;
  int runs = 0;
  bool enabled = false;
  r.Register(9, "actChUp", "Channel Up", [&] { ++runs; }, [&] { return enabled; });
  EXPECT_TRUE(r.Execute(9));
  EXPECT_EQ(runs, 0);
  enabled = true;
  EXPECT_TRUE(r.Execute("actChUp"));
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(r.Execute(8));
  r.Register(10, "actChUp", "Up", [&] { runs += 10; });
  EXPECT_FALSE(r.Has(9));
  EXPECT_EQ(r.NumberOf("actChUp"), 10);
  EXPECT_EQ(r.CaptionOf(10), "Up");
  EXPECT_EQ(r.CaptionOf(9), "");
}

// Only a command registered with a checked rule is checkable, and its mark follows that rule. A
// number with no command is reported as disabled, not checkable and nameless.
TEST(CommandRegistryTest, CheckedRulesMakeOnOffCommands) {
  TCommandRegistry r;
  bool on = false;
  r.Register(25, "actMute", "Mute", [&] { on = !on; }, {}, [&] { return on; });
  r.Register(6, "actExit", "E&xit", [] {});
  EXPECT_TRUE(r.IsCheckable(25));
  EXPECT_FALSE(r.IsChecked(25));
  EXPECT_TRUE(r.Execute(25));
  EXPECT_TRUE(r.IsChecked(25));
  EXPECT_FALSE(r.IsCheckable(6));
  EXPECT_FALSE(r.IsChecked(6));
  EXPECT_EQ(r.NameOf(6), "actExit");
  // Nothing is known of a number without a command.
  EXPECT_FALSE(r.IsEnabled(7));
  EXPECT_FALSE(r.IsCheckable(7));
  EXPECT_EQ(r.NameOf(7), "");
}

}  // namespace

/*
 * Checks the renderer's plain helpers and the timeshift file. It covers volume to hundredths of a
 * decibel and back, aspect codes from exact ratios and from ranges, and how timeshift files are
 * named, emptied and removed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "player/Renderer.h"
#include "player/TimeshiftFile.h"
#include "support/TempDir.h"

using namespace vantoro::player;
using vantoro::test::TempDir;

TEST(PlayerVolume, HundredthsOfADecibel) {
  const struct {
    float volume;
    int32_t level;
  } cases[] = {
      {1.0f, 0}, {0.01f, -8000}, {0.0f, -8000}, {-3.0f, -8000}, {7.0f, 0}, {0.5f, -1204},
      {std::numeric_limits<float>::quiet_NaN(), -8000},
  };
  // Volumes are clamped: 1 and above give 0, while 0.01, zero, negatives and NaN all give the
  // floor of -8000. 0.5 gives -1204.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volume);
    EXPECT_EQ(VolumeToHundredthsDb(c.volume), c.level);
  }
  EXPECT_FLOAT_EQ(HundredthsDbToVolume(0), 1.0f);
  EXPECT_FLOAT_EQ(HundredthsDbToVolume(-1204), 0.5f);
  // The floor of -8000 hundredths, -80 dB, is a gain of 10^-4, not zero.
  EXPECT_NEAR(GainOf(-8000), 0.0001f, 1e-7);
}

TEST(PlayerAspect, ExactClassesAndRanges) {
  const struct {
    uint32_t x, y, w, h;
    uint8_t exact;
  } exact[] = {
      {4, 3, 720, 576, 2}, {16, 9, 720, 576, 4}, {14, 9, 0, 0, 3}, {221, 100, 0, 0, 5}, {235, 100, 0, 0, 6},
      // Unknown or square: the picture size decides.
      {0, 0, 1280, 720, 4}, {1, 1, 640, 480, 2}, {0, 0, 0, 0, 0}, {5, 4, 0, 0, 0},
  };
  // Known ratios map to codes 2 to 6. Unknown or square ratios fall back to the picture size, and
  // 0 x 0 gives 0.
  for (const auto& c : exact) EXPECT_EQ(ClassifyAspect(c.x, c.y, c.w, c.h), c.exact) << c.x << ":" << c.y;
  const struct {
    uint32_t w, h;
    uint8_t code;
  } ranges[] = {{99, 100, 0}, {100, 100, 1}, {4, 3, 2}, {155, 100, 3}, {16, 9, 4}, {221, 100, 5}, {12, 5, 6}, {1, 0, 0}};
  // The range edges are checked: 99/100 is below square and gives 0, 100/100 gives 1, and a zero
  // height gives 0.
  for (const auto& c : ranges) EXPECT_EQ(ClassifyAspectByRange(c.w, c.h), c.code) << c.w << "x" << c.h;
}

TEST(TimeshiftFile, OneFilePerInstanceAndRemovedWhenDone) {
  TempDir dir;
  TTimeshiftFile first, second;
  std::string error;
  ASSERT_TRUE(first.Acquire(dir.path() / "shift", error)) << error;
  EXPECT_EQ(first.Path(), dir.path() / "shift" / "Timeshift.ts");
  // A second holder (another instance) may not write into the same file.
  ASSERT_TRUE(second.Acquire(dir.path() / "shift", error)) << error;
  EXPECT_EQ(second.Path(), dir.path() / "shift" / "Timeshift-2.ts");
  // Release removes only its own file and leaves the second holder's file in place.
  first.Release();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "shift" / "Timeshift.ts"));
  EXPECT_TRUE(std::filesystem::exists(second.Path()));
  second.Release();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "shift" / "Timeshift-2.ts"));
}

TEST(TimeshiftFile, ALeftoverFileIsEmptiedWhenTaken) {
  TempDir dir;
  std::filesystem::create_directories(dir.path());
  { std::FILE* f = std::fopen((dir.path() / "Timeshift.ts").c_str(), "wb"); std::fputs("old", f); std::fclose(f); }
  TTimeshiftFile file;
  std::string error;
  ASSERT_TRUE(file.Acquire(dir.path(), error));
  EXPECT_EQ(std::filesystem::file_size(file.Path()), 0u);
}

// Cutting a bare audio stream into frames: the same frames and clock however
// the input is split, and garbage between frames is passed over.

#include "ts/AudioESFramer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

using vantoro::ts::TAudioESFramer;

// One frame as the framer reports it, its byte size and its start and end on the clock; the
// defaulted equality lets two whole runs be compared at once.
struct Cut {
  size_t size;
  int64_t start, end;
  bool operator==(const Cut&) const = default;
};

// Pushes the file through a fresh framer in blocks whose sizes cycle through the list, the last
// one cut to what remains: sizes {187} on 1000 bytes give five blocks of 187, then one of 65.
std::vector<Cut> Frames(const std::string& file, uint8_t format, const std::vector<size_t>& blocks) {
  TAudioESFramer framer;
  framer.Configure(format);
  std::vector<Cut> cuts;
  size_t pos = 0;
  for (size_t k = 0; pos < file.size(); ++k) {
    const size_t n = std::min(blocks[k % blocks.size()], file.size() - pos);
    framer.Push(reinterpret_cast<const uint8_t*>(file.data() + pos), n, [&](const TAudioESFramer::TFrame& f) {
      cuts.push_back({f.size, f.start, f.end});
    });
    pos += n;
  }
  return cuts;
}

TEST(AudioESFramerTest, TheSameFramesAndClockHoweverTheStreamIsSplit) {
  const struct {
    const char* file;
    uint8_t format;
    int64_t frameTicks;  // 27 MHz
  } cases[] = {
      {"tone.mp2", vantoro::ts::kFormatMPEGAudio, 1152LL * 27000000 / 48000},
      {"tone.ac3", vantoro::ts::kFormatAC3Audio, 1536LL * 27000000 / 48000},
      {"tone.aac", vantoro::ts::kFormatAACAudio, 1024LL * 27000000 / 48000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string file = vantoro::test::ReadText(std::string(VANTORO_TEST_DATA_DIR) + "/media/" + c.file);
    ASSERT_FALSE(file.empty());
    file.insert(0, std::string(300, '\x11'));  // garbage before the first frame
    // One block holding the whole file gives the reference that every split below must match.
    const auto whole = Frames(file, c.format, {file.size()});
    ASSERT_GT(whole.size(), 20u);
    EXPECT_EQ(whole.front().start, 0);
    for (size_t i = 1; i < whole.size(); ++i) {
      // Each frame starts where the one before it ended, so the clock runs without gaps, and each
      // lasts about one frame's samples.
      EXPECT_EQ(whole[i].start, whole[i - 1].end);
      EXPECT_NEAR(static_cast<double>(whole[i].end - whole[i].start), static_cast<double>(c.frameTicks), 300.0);
    }
    std::mt19937 rng(3);
    std::vector<size_t> random;
    // Block sizes from 1 to 700 bytes, with a fixed seed so a failure repeats.
    for (int i = 0; i < 100; ++i) random.push_back(1 + rng() % 700);
    for (const auto& blocks : {std::vector<size_t>{1}, std::vector<size_t>{187}, random})
      EXPECT_EQ(Frames(file, c.format, blocks), whole) << "first block " << blocks[0];
  }
}

}  // namespace

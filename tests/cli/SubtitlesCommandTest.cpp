// vantoro-cli teletext and subtitles on real captures and ffmpeg-made
// streams. The expected page texts of the capture were read with
// tests/data/broadcast/teletext_facts.py, not with the code under test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro::test;

const std::string kCapture = std::string(VANTORO_TEST_DATA_DIR) + "/broadcast/test-108-teletext.ts";

bool Contains(const std::string& out, const std::string& part) { return out.find(part) != std::string::npos; }

TEST(TeletextCommand, PrintsPagesWithTheirNationalCharacters) {
  const auto [status, out] = RunProgram({VANTORO_CLI, "teletext", kCapture, "--page", "641"});
  ASSERT_EQ(status, 0) << out;
  EXPECT_TRUE(Contains(out, "page 641\n")) << out;
  // Row 23 sends "Mobilit{": the Italian option makes it "Mobilità".
  EXPECT_TRUE(Contains(out, "In Viaggo 600          Mobilità 640")) << out;
  EXPECT_TRUE(Contains(out, "SP191(TO)  di Moriondo")) << out;
  EXPECT_TRUE(Contains(out, "TELEVIDEO Do 16 Gen 11:29:2")) << out;
}

TEST(TeletextCommand, ListsSubPagesAndSubtitlePagesOfEachService) {
  auto [status, out] = RunProgram({VANTORO_CLI, "teletext", kCapture});
  ASSERT_EQ(status, 0) << out;
  // Service 3401 (first with teletext): pages 640-670 of magazine 6, 642
  // sent as sub-page 1 ("1/2" on its row 1).
  EXPECT_TRUE(Contains(out, "page 642.01\n")) << out;
  EXPECT_TRUE(Contains(out, "1/2")) << out;
  std::tie(status, out) = RunProgram({VANTORO_CLI, "teletext", kCapture, "--service", "3402", "--page", "777"});
  ASSERT_EQ(status, 0) << out;
  EXPECT_TRUE(Contains(out, "page 777 (subtitles)")) << out;
  EXPECT_TRUE(Contains(out, "Tu stavi facendo sicuramente cose")) << out;
}

TEST(TeletextCommand, WritesPNGsAndFailsWhenNothingWasReceived) {
  TempDir dir;
  const std::string png = (dir / "pages").string();
  auto [status, out] = RunProgram({VANTORO_CLI, "teletext", kCapture, "--page", "640", "--png", png});
  ASSERT_EQ(status, 0) << out;
  EXPECT_TRUE(Contains(out, png + "/640.png")) << out;
  std::ifstream f(png + "/640.png", std::ios::binary);
  std::string magic(8, '\0');
  f.read(magic.data(), 8);
  EXPECT_EQ(magic, "\x89PNG\r\n\x1a\n");
  EXPECT_GT(std::filesystem::file_size(png + "/640.png"), 2000u);

  std::tie(status, out) = RunProgram({VANTORO_CLI, "teletext", kCapture, "--page", "123"});
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(Contains(out, "page 123 was not received")) << out;
  std::tie(status, out) = RunProgram({VANTORO_CLI, "teletext", kCapture, "--service", "3404"});
  EXPECT_EQ(status, 1);
  std::tie(status, out) = RunProgram({VANTORO_CLI, "teletext", kCapture, "--page", "99"});
  EXPECT_EQ(status, 2);
}

}  // namespace

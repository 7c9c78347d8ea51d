// `vantoro-cli record` of a large multiplex at full speed: every packet of
// the service reaches the file, in order, and nothing is dropped; the file is
// named after the channel.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/Subprocess.h"
#include "support/PacketFilter.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro::test;

TEST(RecordCommandTest, AFastSourceLosesNothingOfALargeMultiplex) {
  TempDir dir;
  // Two services at 8 Mbit/s, ten seconds: 10 MB, repeated to 200 MB.
  const auto base = dir / "base.ts";
  auto [made, says] = RunProgram(
      {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=10",
       "-f", "lavfi", "-i", "sine=duration=10", "-map", "0:v", "-map", "1:a", "-map", "0:v", "-map", "1:a", "-c:v",
       "mpeg2video", "-b:v", "2M", "-c:a", "mp2", "-program", "title=First:program_num=10:st=0:st=1", "-program",
       "title=Second:program_num=20:st=2:st=3", "-muxrate", "8M", base.string()});
  ASSERT_EQ(made, 0) << says;
  const std::string one = ReadText(base);
  const auto multiplex = dir / "multiplex.ts";
  {
    std::ofstream out(multiplex, std::ios::binary);
    for (int i = 0; i < 20; ++i) out << one;
  }
  ASSERT_GE(std::filesystem::file_size(multiplex), 200'000'000u);

  // The file device plays the multiplex on frequency 1000, and the channel
  // list names its services.
  const auto program = PlaceProgram(VANTORO_CLI, dir / "bin");
  WriteText(dir / "bin/UserMode.ini", "[Mode]\r\nUserMode=0\r\n");
  auto [listed, listing] = RunProgram({program.string(), "file-channels", (dir / "bin").string(), multiplex.string()});
  ASSERT_EQ(listed, 0) << listing;
  ASSERT_NE(listing.find("1000\tSecond\tSID 20"), std::string::npos) << listing;

  const auto folder = dir / "rec";
  auto [status, out] = RunProgram({program.string(), "record", "--device", "0", "--frequency", "1000", "--sid", "20",
                                   "--fast", "--folder", folder.string()});
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("packets dropped 0,"), std::string::npos) << out;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].filename().string().find("_Second.ts"), std::string::npos) << files[0];
  const std::string expected = PacketsOfPIDs(ReadText(multiplex), {0, 0x1001, 0x102, 0x103});
  const std::string recorded = ReadText(files[0]);
  ASSERT_EQ(recorded.size(), expected.size());
  EXPECT_TRUE(recorded == expected) << "the recording differs from the service's packets";
}

}  // namespace

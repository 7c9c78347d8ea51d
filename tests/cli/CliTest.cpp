#include <gtest/gtest.h>

#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro::test;

TEST(CliTest, VersionHelpAndUnknownCommands) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* contains;
  } cases[] = {
      {{"--version"}, 0, "vantoro-cli 0.1.0"},
      {{}, 2, "Usage: vantoro-cli"},
      {{"--help"}, 0, "config"},
      {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
      {{"config", "--help"}, 0, "Usage: vantoro-cli config"},
      {{"config", "extra"}, 2, "unexpected argument 'extra'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {VANTORO_CLI};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto [status, out] = RunProgram(argv);
    EXPECT_EQ(status, c.status) << out;
    EXPECT_NE(out.find(c.contains), std::string::npos) << out;
  }
}

TEST(CliTest, ConfigShowsTheFoldersOfTheUserMode) {
  TempDir dir;
  const auto program = PlaceProgram(VANTORO_CLI, dir / "bin");

  WriteText(dir / "bin/UserMode.ini", "[Mode]\r\nUserMode=0\r\n");
  auto [status, out] = RunProgram({program.string(), "config"});
  ASSERT_EQ(status, 0) << out;
  const std::string folder = (dir / "bin").string() + "/";
  EXPECT_NE(out.find("Configuration folder: " + folder + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Settings file:        " + folder + "dvboptions.ini\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Log file:             " + folder + "Vantoro.log\n"), std::string::npos) << out;

  WriteText(dir / "bin/UserMode.ini", "[Mode]\r\nUserMode=1\r\nRoot=Test\\Cfg\r\n");
  auto [status1, out1] = RunProgram({program.string(), "config"}, {"XDG_CONFIG_HOME=" + (dir / "xdg").string()});
  ASSERT_EQ(status1, 0) << out1;
  EXPECT_NE(out1.find("Configuration folder: " + (dir / "xdg/Test/Cfg").string() + "/\n"), std::string::npos) << out1;
}

TEST(CliTest, ChannelsListsAChannelFile) {
  TempDir dir;
  WriteText(dir / "list.ini",
            "[Channel0]\r\nName=Das Erste\r\nFrequency=11836\r\nSID=28106\r\nVPID=101\r\nAPID=102\r\n"
            "StreamID=1101\r\nOrbitalPos=192\r\n[Channel1]\r\nName=Bayern 3\r\nFrequency=12266\r\nSID=28005\r\nAPID=301\r\n");
  auto [status, out] = RunProgram({VANTORO_CLI, "channels", (dir / "list.ini").string()});
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("0\tTV\tDas Erste\t11836 H\tSID 28106\t"), std::string::npos) << out;
  EXPECT_NE(out.find("1\tRadio\tBayern 3\t12266 H\tSID 28005\t"), std::string::npos) << out;
  EXPECT_NE(out.find("|Das Erste\n"), std::string::npos) << out;

  auto [bad, err] = RunProgram({VANTORO_CLI, "channels", (dir / "missing.ini").string()});
  EXPECT_EQ(bad, 1);
  EXPECT_NE(err.find("no channels could be read"), std::string::npos) << err;
}

}  // namespace

namespace {

// One bad file among good ones: the good ones are still reported, the bad
// one is named with its reason, and the status says something failed.
TEST(CliTest, AnalyzeReportsEveryFileAndFailsForABadOne) {
  const std::string good = std::string(VANTORO_TEST_DATA_DIR) + "/media/tone.mp2";
  const std::string missing = std::string(VANTORO_TEST_DATA_DIR) + "/media/missing.ts";
  auto [status, out] = RunProgram({VANTORO_CLI, "analyze", missing, good, "notes.txt"});
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find(missing + ": The file does not exist or cannot be opened\n"), std::string::npos) << out;
  EXPECT_NE(out.find("notes.txt: not a transport stream, program stream or audio file"), std::string::npos) << out;
  EXPECT_NE(out.find(good + ": MPEG audio, 1.01 s, 24000 bytes/s\n"), std::string::npos) << out;
  EXPECT_NE(out.find("PID 192: audio mp2, 48000 Hz, 1 channel, 192 kbit/s\n"), std::string::npos) << out;

  auto [jsonStatus, json] = RunProgram({VANTORO_CLI, "analyze", "--json", good, missing});
  EXPECT_EQ(jsonStatus, 1) << json;
  EXPECT_NE(json.find("{\"file\":\"" + good + "\",\"kind\":\"MPEG audio\",\"duration\":1.008"), std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"file\":\"" + missing + "\",\"error\":\"The file does not exist or cannot be opened\"}\n"),
            std::string::npos)
      << json;

  auto [usageStatus, usage] = RunProgram({VANTORO_CLI, "analyze", "--frames", good});
  EXPECT_EQ(usageStatus, 2) << usage;
}

}  // namespace

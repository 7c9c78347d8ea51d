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

}  // namespace

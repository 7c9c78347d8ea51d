#include "app/ParamProcessor.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/Log.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro;

// Records what the main window was asked to do, one word per call.
class RecordingTarget : public app::IParamTarget {
 public:
  std::vector<std::string> calls;
  bool hidden = false;
  bool throwOnOpen = false;

  bool IsHidden() const override { return hidden; }
  void ShowWindow() override { calls.push_back("show"); }
  void BringToFront() override { calls.push_back("front"); }
  void OpenMedia(const std::string& f) override {
    if (throwOnOpen) throw std::runtime_error("cannot open");
    calls.push_back("open " + f);
  }
  void ImportChannelFile(const std::string& f) override { calls.push_back("import " + f); }
  void StopPlayback(bool release) override { calls.push_back(release ? "stop release" : "stop"); }
  void SwitchChannelById(const std::string& id) override { calls.push_back("channel " + id); }
  void SwitchChannelByIndex(int32_t i) override { calls.push_back("index " + std::to_string(i)); }
  bool ExecuteCommand(int32_t n) override {
    calls.push_back("command " + std::to_string(n));
    return n == 9 || n == 8;
  }
  void EnterFullscreen() override { calls.push_back("fullscreen"); }
  void MinimizeWindow() override { calls.push_back("minimize"); }
};

using Calls = std::vector<std::string>;

TEST(ProcessParamsTest, CarriesOutOneActionByPrecedence) {
  struct Case {
    const char* text;
    Calls expected;
  } cases[] = {
      {" ", {"front"}},
      {"-i/tmp/x.ts", {}},  // ignored entirely, not even brought to the front
      {"/videos/a.ts", {"front", "open /videos/a.ts"}},
      {"http://host/live.m3u8", {"front", "open http://host/live.m3u8"}},
      {"C:\\lists\\channels.INI", {"front", "import C:\\lists\\channels.INI"}},
      {"/tmp/list.dat", {"front", "import /tmp/list.dat"}},
      {"-c", {"front", "stop release"}},
      {"-c5", {"front", "index 5"}},
      {"-cARD", {"front", "channel 0|ARD"}},
      {"-cARD:1234567890123", {"front", "channel 1234567890123|ARD"}},
      {"-x9\r-x8\r-x4711", {"front", "command 9", "command 8", "command 4711"}},
      {"-xfoo", {"front"}},
      {"/a.ts\r-c5\r-x9", {"front", "open /a.ts"}},  // a file wins over channels and commands
      {"-c\r-c5", {"front", "stop release"}},        // stopping wins over a number
      {"-f\r/a.ts", {"front", "open /a.ts", "fullscreen"}},
      {"-m", {"front", "minimize"}},
      {"-f\r-m\r-c0", {"front", "index 0", "fullscreen", "minimize"}},
      // What a file manager passes for a file opened with the program.
      {"file:///videos/News%20at%209.ts", {"front", "open /videos/News at 9.ts"}},
      {"file:///lists/my%20channels.dat", {"front", "import /lists/my channels.dat"}},
  };
  test::TempDir dir;
  core::TLog log(dir.path(), {});
  for (const auto& c : cases) {
    RecordingTarget t;
    app::ProcessParams(c.text, t, log);
    EXPECT_EQ(t.calls, c.expected) << c.text;
  }
}

TEST(ProcessParamsTest, FileUrlsBecomeLocalPaths) {
  struct Case {
    const char* url;
    const char* path;
  } cases[] = {
      {"file:///a.ts", "/a.ts"},
      {"FILE://localhost/tmp/a%2Bb%e2%82%ac.ts", "/tmp/a+b\xe2\x82\xac.ts"},
      {"file:///tmp/a.ts?x=1#frag", "/tmp/a.ts"},
      {"file:///tmp/%2e%2e/a%2Fb.ts", "/tmp/../a/b.ts"},
      // Not local files, or not decodable: left as given.
      {"file://server/share/a.ts", "file://server/share/a.ts"},
      {"file:relative.ts", "file:relative.ts"},
      {"file:///a%00.ts", "file:///a%00.ts"},
      {"file:///a%2.ts", "file:///a%2.ts"},
      {"file:///a%", "file:///a%"},
      {"file://", "file://"},
      {"http://host/a%20b.ts", "http://host/a%20b.ts"},
      {"/plain/a%20b.ts", "/plain/a%20b.ts"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::LocalPathOfFileUrl(c.url), c.path) << c.url;
}

TEST(ProcessParamsTest, HiddenWindowIsShownFirst) {
  test::TempDir dir;
  core::TLog log(dir.path(), {});
  RecordingTarget t;
  t.hidden = true;
  app::ProcessParams("-c1", t, log);
  EXPECT_EQ(t.calls, (Calls{"show", "front", "index 1"}));
}

TEST(ProcessParamsTest, LogsTheTextWithoutCredentials) {
  test::TempDir dir;
  core::TLog log(dir.path(), {});
  RecordingTarget t;
  app::ProcessParams("http://viewer:secret@tv.example/live.ts", t, log);
  const std::string text = test::ReadText(dir / core::kMainLogFile);
  EXPECT_NE(text.find("TfrmMain             params           http://***@tv.example/live.ts"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

TEST(ProcessParamsTest, FailureIsContained) {
  test::TempDir dir;
  core::TLog log(dir.path(), {});
  RecordingTarget t;
  t.throwOnOpen = true;
  EXPECT_NO_THROW(app::ProcessParams("-f\r/a.ts", t, log));
  EXPECT_EQ(t.calls, (Calls{"front"}));
  EXPECT_NE(test::ReadText(dir / core::kMainLogFile).find("cannot open"), std::string::npos);
}

TEST(ProcessParamsTest, OwnCommandLineLeavesTheProgramSwitchesOut) {
  const std::vector<std::string> args = {"-osddebug", "/a b.ts", "/DShow", "-f"};
  EXPECT_EQ(app::OwnCommandLineText(args), "/a b.ts\r-f");
  EXPECT_EQ(app::OwnCommandLineText({}), "");
  const auto s = app::ProgramSwitches::Read(args);
  EXPECT_TRUE(s.osddebug);
  EXPECT_TRUE(s.dshow);
  EXPECT_FALSE(s.debug);
  EXPECT_FALSE(s.nopopup);
}

}  // namespace

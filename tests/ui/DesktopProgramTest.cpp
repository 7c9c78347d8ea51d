/*
 * Runs the desktop program as a separate process and checks what it does at start-up: a second
 * start hands its file to the running first one and ends, a normal end writes the settings so that
 * a later start runs on its own, and a start without a display ends with a message. The fixture
 * places the program in a bin folder of its own, gives it a user-mode file and an environment, and
 * gives each test its own IPC namespace. The destructor removes the shared-memory entries of that
 * namespace. The tests follow the program by polling its log file.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro::test;
namespace fs = std::filesystem;

// The desktop program in a folder of its own, configured there (mode 0), on
// Qt's offscreen platform and with shared objects of this test only.
class DesktopProgramTest : public ::testing::Test {
 protected:
  DesktopProgramTest() {
    // The program runs from dir/bin, so its log and its dvboptions.ini are read from that folder.
    program = PlaceProgram(VANTORO_DESKTOP, dir / "bin");
    WriteText(dir / "bin/UserMode.ini", "[Mode]\r\nUserMode=0\r\n");
    env = {"QT_QPA_PLATFORM=offscreen", "VANTORO_IPC_NAMESPACE=" + ns,
           "XDG_RUNTIME_DIR=" + (dir / "run").string()};
    fs::create_directories(dir / "run");
    // Replacing the permissions with owner_all leaves the runtime folder at mode 0700.
    fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~DesktopProgramTest() override {
    std::error_code ec;
    // The error_code overloads keep a missing /dev/shm or a failed removal from throwing in the
    // destructor.
    for (const auto& e : fs::directory_iterator("/dev/shm", ec))
      if (e.path().filename().string().starts_with("vantoro-" + ns + "-")) fs::remove(e.path(), ec);
  }
  fs::path Log() const { return dir / "bin/Vantoro.log"; }

  TempDir dir;
  std::string ns = UniqueName("ui");
  fs::path program;
  std::vector<std::string> env;
};

TEST_F(DesktopProgramTest, SecondStartHandsItsFileToTheFirstAndEnds) {
  Subprocess first({program.string()}, env);
  // The second start waits until the first has logged "params".
  ASSERT_TRUE(WaitForFileContaining(Log(), "params")) << ReadText(Log());

  auto [status, out] = RunProgram({program.string(), "/videos/News at 9.ts"}, env);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("handed to it"), std::string::npos) << out;
  // Both starts share one folder and so one log, where the first instance records opening the
  // handed-over file.
  EXPECT_TRUE(WaitForFileContaining(Log(), "OpenMedia        /videos/News at 9.ts")) << ReadText(Log());

  // Ending normally writes the settings and frees the folder for the next start.
  first.kill(SIGTERM);
  // An exit status of 0 after SIGTERM shows that the signal ends the program normally.
  EXPECT_EQ(first.wait(), 0);
  const std::string settings = ReadText(dir / "bin/dvboptions.ini");
  EXPECT_NE(settings.find("[frmMain]\r\nLeft="), std::string::npos) << settings;

  // With the first instance gone, this start runs itself instead of handing over.
  Subprocess again({program.string(), "-c3"}, env);
  EXPECT_TRUE(WaitForFileContaining(Log(), "SwitchChannel    3")) << ReadText(Log());
  again.kill(SIGTERM);
  EXPECT_EQ(again.wait(), 0);
}

TEST_F(DesktopProgramTest, WithoutADisplayItSaysSo) {
  // env -u removes every display variable, so only the namespace is passed.
  auto [status, out] = RunProgram({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                                   "VANTORO_IPC_NAMESPACE=" + ns, program.string()});
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("no display found"), std::string::npos) << out;
}

}  // namespace

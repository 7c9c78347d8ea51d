// `vantoro-cli timers` end to end on the file device: a timer added for a
// few seconds from now, `timers run` records it, and the file holds the
// service's packets for the timer's span.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/PacketFilter.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro::test;

// Seconds between the first and the last PCR of the PID.
double PCRSpan(const std::string& ts, int pid) {
  int64_t first = -1, last = -1;
  for (size_t i = 0; i + 188 <= ts.size(); i += 188) {
    const auto* p = reinterpret_cast<const uint8_t*>(ts.data() + i);
    if (((p[1] & 0x1F) << 8 | p[2]) != pid || !(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10)) continue;
    const int64_t base = int64_t{p[6]} << 25 | int64_t{p[7]} << 17 | int64_t{p[8]} << 9 | int64_t{p[9]} << 1 | p[10] >> 7;
    if (first < 0) first = base;
    last = base;
  }
  return first < 0 ? 0 : static_cast<double>(last - first) / 90000.0;
}

TEST(TimersCommandTest, ATimerRunsOnTheFileDeviceAndRecordsItsSpan) {
  TempDir dir;
  const auto stream = dir / "first.ts";
  auto [made, says] = RunProgram({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                  "testsrc2=size=160x120:rate=25:duration=20", "-f", "lavfi", "-i", "sine=duration=20",
                                  "-c:v", "mpeg2video", "-b:v", "300k", "-c:a", "mp2", "-program",
                                  "title=First:program_num=10:st=0:st=1", stream.string()});
  ASSERT_EQ(made, 0) << says;
  const auto bin = dir / "bin";
  const auto program = PlaceProgram(VANTORO_CLI, bin);
  WriteText(bin / "UserMode.ini", "[Mode]\r\nUserMode=0\r\n");
  WriteText(bin / "dvboptions.ini", "[Recorder]\r\nPath=" + (dir / "rec").string() + "\r\n");
  auto [listed, listing] = RunProgram({program.string(), "file-channels", bin.string(), stream.string()});
  ASSERT_EQ(listed, 0) << listing;

  // Bad requests fail and add nothing.
  EXPECT_NE(RunProgram({program.string(), "timers", "add", "--channel", "Nowhere", "--start", "+3", "--duration", "4s"})
                .first, 0);
  EXPECT_NE(RunProgram({program.string(), "timers", "add", "--channel", "First", "--start", "+3"}).first, 0);

  auto [added, addText] = RunProgram({program.string(), "timers", "add", "--channel", "First", "--start", "+3",
                                      "--duration", "4s", "--title", "Test card"});
  ASSERT_EQ(added, 0) << addText;
  auto [shown, list] = RunProgram({program.string(), "timers", "list"});
  ASSERT_EQ(shown, 0) << list;
  EXPECT_NE(list.find("First\tTest card\t-------\twaiting"), std::string::npos) << list;

  // Its own table of running copies, apart from real ones.
  const std::string ns = UniqueName("timers");
  const std::vector<std::string> env = {"VANTORO_IPC_NAMESPACE=" + ns};
  auto [ran, log] = RunProgram({program.string(), "timers", "run", "--exit-when-idle"}, env);
  ASSERT_EQ(ran, 0) << log;
  EXPECT_NE(log.find("started \"Test card"), std::string::npos) << log;
  EXPECT_NE(log.find("finished \"Test card"), std::string::npos) << log;

  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir / "rec")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].filename().string().find("_First Test card.ts"), std::string::npos) << files[0];
  // The file device plays from the beginning when the timer tunes it: the
  // recording is the start of the service's packets, four seconds of them.
  const std::string recorded = ReadText(files[0]);
  const std::string service = PacketsOfPIDs(ReadText(stream), {0, 0x1000, 0x100, 0x101});
  ASSERT_GT(recorded.size(), 0u);
  EXPECT_EQ(recorded, service.substr(0, recorded.size()));
  const double span = PCRSpan(recorded, 0x100);
  EXPECT_GT(span, 2.5) << log;
  EXPECT_LT(span, 5.5) << log;

  // The finished timer is gone; an empty list has nothing to run.
  auto [after, none] = RunProgram({program.string(), "timers", "list"});
  EXPECT_EQ(after, 0);
  EXPECT_EQ(none, "");
  EXPECT_NE(RunProgram({program.string(), "timers", "run", "--exit-when-idle"}, env).first, 0);
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec))
    if (e.path().filename().string().starts_with("vantoro-" + ns + "-")) std::filesystem::remove(e.path(), ec);
}

TEST(TimersCommandTest, OneTimersRunPerFolderStandsInTheTableOfRunningCopies) {
  TempDir dir;
  const auto bin = dir / "bin";
  const auto program = PlaceProgram(VANTORO_CLI, bin);
  WriteText(bin / "UserMode.ini", "[Mode]\r\nUserMode=0\r\n");
  // The file device, so run has something to record with; no timer is due.
  auto [made, says] = RunProgram({program.string(), "file-channels", bin.string(),
                                  std::string(VANTORO_TEST_DATA_DIR) + "/broadcast/test-064-head.ts"});
  ASSERT_EQ(made, 0) << says;
  const std::string ns = UniqueName("timers");
  const std::vector<std::string> env = {"VANTORO_IPC_NAMESPACE=" + ns};
  {
    Subprocess first({program.string(), "timers", "run"}, env);
    const auto said = first.readLine();
    ASSERT_TRUE(said.has_value());
    EXPECT_NE(said->find("watching 0 timers"), std::string::npos) << *said;
    auto [second, why] = RunProgram({program.string(), "timers", "run"}, env);
    EXPECT_EQ(second, 1);
    EXPECT_NE(why.find("runs already (process " + std::to_string(first.pid()) + ")"), std::string::npos) << why;
    first.kill(SIGTERM);
    EXPECT_EQ(first.wait(), 0);
  }
  // Its entry went with it: the next one runs.
  Subprocess again({program.string(), "timers", "run"}, env);
  const auto said = again.readLine();
  ASSERT_TRUE(said.has_value());
  EXPECT_NE(said->find("watching"), std::string::npos) << *said;
  again.kill(SIGTERM);
  EXPECT_EQ(again.wait(), 0);
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec))
    if (e.path().filename().string().starts_with("vantoro-" + ns + "-")) std::filesystem::remove(e.path(), ec);
}

}  // namespace

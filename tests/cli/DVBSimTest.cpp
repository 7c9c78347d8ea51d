// The built vantoro-cli on a simulated DVB adapter: the preloaded library
// answers the program's real open/ioctl/poll/read calls on /dev/dvb, so
// detection, tuning, the demux and the dvr reader run as on a real tuner.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/PacketFilter.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro::test;

// The multiplex the simulated transmitter on 506 MHz broadcasts; dumps and recordings are compared
// with it byte for byte.
const std::filesystem::path kMultiplex = std::filesystem::path(VANTORO_TEST_DATA_DIR) / "broadcast/test-108-head.ts";

class DVBSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library is loaded through LD_PRELOAD, which ThreadSanitizer does not allow, so each test
    // in the fixture is skipped in that build.
    if (std::string(VANTORO_SANITIZE) == "thread")
      GTEST_SKIP() << "the preloaded adapter is not used under ThreadSanitizer: its run-time must come first";
    program = PlaceProgram(VANTORO_CLI, dir / "bin");
    WriteText(dir / "bin/UserMode.ini", "[Mode]\r\nUserMode=0\r\n");
    Describe("");
  }

  // One adapter, DVB-T/T2, carrying the Rai multiplex on 506 MHz; extra lines add to it.
  void Describe(const std::string& extra) {
    // Each call rewrites the whole file, so extra lines from an earlier call are dropped; the
    // preloaded library finds this file through VANTORO_DVBSIM.
    WriteText(dir / "adapters.ini", "adapter=0\nname=Vantoro Simulated DVB-T/T2\nsystems=DVB-T,DVB-T2\nlock_ms=150\n"
                                    "transmitter=506000000 " + kMultiplex.string() + "\n" + extra);
  }

  std::pair<int, std::string> Cli(std::vector<std::string> args) {
    args.insert(args.begin(), program.string());
    // Both the preloaded library and its description file go into the child's environment only, so
    // the test process itself uses no simulated device.
    return RunProgram(args, {"LD_PRELOAD=" VANTORO_DVBSIM_PRELOAD, "VANTORO_DVBSIM=" + (dir / "adapters.ini").string()});
  }

  // A failed ASSERT inside this void helper only returns from the helper; the calling test carries
  // on after it, with the failure already recorded.
  void Scan() {
    auto [status, out] = Cli({"devices", "--scan"});
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find("0\ttype 1\tterrestrial\tnormal\tVantoro Simulated DVB-T/T2\t@dvb0.frontend0\t"),
              std::string::npos)
        << out;
  }

  TempDir dir;
  std::filesystem::path program;
};

TEST_F(DVBSimTest, DetectionWritesTheTunerToTheDeviceListOnce) {
  Scan();
  Scan();  // a second scan merges instead of adding
  const std::string ini = ReadText(dir / "bin/hardware.ini");
  EXPECT_NE(ini.find("[@dvb0.frontend0]"), std::string::npos) << ini;
  // The first and last positions of the section name are equal only when it occurs once, which
  // shows the second scan did not add a duplicate.
  EXPECT_EQ(ini.find("[@dvb0.frontend0]"), ini.rfind("[@dvb0.frontend0]")) << ini;
  EXPECT_NE(ini.find("InstID=dvb0.frontend0"), std::string::npos) << ini;
  EXPECT_NE(ini.find("DVBS2=1"), std::string::npos) << ini;
}

TEST_F(DVBSimTest, DumpReceivesTheWholeMultiplexUnchanged) {
  Scan();
  // The frequency is given in kHz: 506000 kHz matches the transmitter at 506000000 Hz in the
  // description.
  auto [status, out] = Cli({"dump", "--device", "0", "--frequency", "506000", "--seconds", "2", (dir / "out.ts").string()});
  ASSERT_EQ(status, 0) << out;
  // Exactly 5600 packets in two seconds, with none dropped or out of sequence, and the file equals
  // the multiplex.
  EXPECT_NE(out.find("packets received 5600, dropped 0, continuity errors 0"), std::string::npos) << out;
  EXPECT_TRUE(ReadText(dir / "out.ts") == ReadText(kMultiplex)) << "the dump differs from the broadcast";
}

// The channel scan through the real tuner class: the transmitter's services
// are found and merged; a frequency without one is no signal.
TEST_F(DVBSimTest, TheChannelScanFindsTheTransmittersServices) {
  Scan();
  auto [status, out] = Cli({"scan", "--device", "0", "--frequencies", "506000,514000", "--merge"});
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("\tTV\tSID 3401\tRai 1\tRai\tPMT 258\tVPID 512\tAPID 650,694,699\tfree\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\tRadio\tSID 3404\tRai Radio1\tRai\tPMT 259\t"), std::string::npos) << out;
  EXPECT_NE(out.find("[2/2] terrestrial 514 ... no signal"), std::string::npos) << out;
  const std::string channels = ReadText(dir / "bin/channels.dat");
  EXPECT_NE(channels.find("Rai 1"), std::string::npos);
}

TEST_F(DVBSimTest, WithTheHardwareFilterTheDemuxDeliversOnlyTheChosenPIDs) {
  Scan();
  // The user lets the demux filter: the option goes from the file.
  std::string ini = ReadText(dir / "bin/hardware.ini");
  const size_t at = ini.find("UseHardwareFilter=1\r\n");
  ASSERT_NE(at, std::string::npos) << ini;
  // 21 is the length of "UseHardwareFilter=1\r\n", so only that key and its line ending are
  // removed from the section.
  WriteText(dir / "bin/hardware.ini", ini.erase(at, 21));
  auto [status, out] = Cli({"dump", "--device", "0", "--frequency", "506000", "--seconds", "2", "--pids", "0,17,258,650",
                            (dir / "out.ts").string()});
  ASSERT_EQ(status, 0) << out;
  // PacketsOfPIDs keeps only the packets with the listed PIDs, in order, so the dump must hold
  // exactly those.
  const std::string expected = PacketsOfPIDs(ReadText(kMultiplex), {0, 17, 258, 650});
  EXPECT_NE(out.find("packets received " + std::to_string(expected.size() / 188)), std::string::npos) << out;
  EXPECT_TRUE(ReadText(dir / "out.ts") == expected);
}

TEST_F(DVBSimTest, ARecordingOfAServiceHoldsExactlyItsPackets) {
  Scan();
  auto [status, out] = Cli({"record", "--device", "0", "--frequency", "506000", "--sid", "3401", "--seconds", "2",
                            "--folder", (dir / "rec").string()});
  ASSERT_EQ(status, 0) << out;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir / "rec")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  // PAT, PMT 258, video 512, PID 576 and audio 650, 694 and 699: these are the packets the
  // recording of service 3401 must hold.
  const std::string expected = PacketsOfPIDs(ReadText(kMultiplex), {0, 258, 512, 576, 650, 694, 699});
  EXPECT_TRUE(ReadText(files[0]) == expected) << "the recording differs from the service's packets";
}

TEST_F(DVBSimTest, ARecordingEndsCleanlyWhenTheTunerIsPulledOut) {
  Scan();
  // This is described after the scan, so detection succeeds and then the device disappears partway
  // through the 20-second recording.
  Describe("unplug_after_ms=600\n");
  auto [status, out] = Cli({"record", "--device", "0", "--frequency", "506000", "--sid", "3401", "--seconds", "20",
                            "--folder", (dir / "rec").string()});
  // Losing the device ends the recording with status 1, but the file written until then is kept.
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("the device went away: \"Vantoro Simulated DVB-T/T2\" is gone"), std::string::npos) << out;
  // What arrived before is in the file, complete.
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir / "rec")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(ReadText(files[0]) == PacketsOfPIDs(ReadText(kMultiplex), {0, 258, 512, 576, 650, 694, 699}));
}

TEST_F(DVBSimTest, FailuresAreReportedWithTheirReason) {
  struct Case {
    const char* adapter;
    uint32_t frequency;
    const char* says;
  } cases[] = {
      {"busy=1\n", 506000, "in use by another program (EBUSY)"},
      {"firmware_missing=1\n", 506000, "firmware may be missing"},
      {"", 514000, "no signal: the tuner did not lock within 3000 ms"},
  };
  // Each case first scans with a healthy adapter, so the device is listed, and then turns on its
  // fault for the dump alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    Describe("");
    Scan();
    Describe(c.adapter);
    auto [status, out] = Cli({"dump", "--device", "0", "--frequency", std::to_string(c.frequency), "--seconds", "1",
                              (dir / "out.ts").string()});
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

}  // namespace

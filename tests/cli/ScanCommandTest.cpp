// vantoro-cli scan end to end: the file device plays a broadcast capture on
// each frequency; the scan finds their services, merges them into the
// channel list without duplicates on a rescan, and a merged channel records.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro::test;

// The captures the file device plays; SetUp and the cable test map frequencies to them in
// Filedevice.dat.
const std::filesystem::path kData = std::filesystem::path(VANTORO_TEST_DATA_DIR) / "broadcast";

// Each test gets its own temporary folder with the program copied into bin beside its ini files,
// so scans, channel lists and imports of one test never reach another.
class ScanCommand : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path program;

  // Writes what the program reads beside itself: the user mode, one file device with TunerType=1,
  // which the scans report as satellite, and the map from frequencies to captures.
  void SetUp() override {
    program = PlaceProgram(VANTORO_CLI, dir / "bin");
    WriteText(dir / "bin/UserMode.ini", "[Mode]\r\nUserMode=0\r\n");
    WriteText(dir / "bin/hardware.ini",
              "[File]\r\nDeviceType=8\r\nName=DVB File Device\r\nInstID=file0\r\nDeviceNr=0\r\n"
              "TunerType=1\r\nStatus=1\r\nUseHardwareFilter=1\r\nIsFilesource=1\r\n");
    // One "frequency;path" line per frequency, CRLF-terminated; 1003 is not listed, so tuning it
    // finds nothing and the scans report "no signal" for it.
    WriteText(dir / "bin/Filedevice.dat", "1000;" + (kData / "test-108-psi.ts").string() + "\r\n1001;" +
                                              (kData / "test-018.ts").string() + "\r\n1002;" +
                                              (kData / "test-026.ts").string() + "\r\n");
  }

  // Takes args by value so the program path can go in front without touching the caller's vector;
  // returns RunProgram's exit status and output text.
  std::pair<int, std::string> Cli(std::vector<std::string> args) {
    args.insert(args.begin(), program.string());
    return RunProgram(args);
  }
  // The search resumes one character after each match, so overlapping matches count too: "aa" in
  // "aaa" counts 2. The tests use it to prove a channel appears exactly once.
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(ScanCommand, FindsMergesAndRescansWithoutDuplicates) {
  // Four frequencies, the last without a capture; --merge writes the services found into the
  // channel list.
  auto [status, out] = Cli({"scan", "--device", "0", "--frequencies", "1000,1001,1002,1003", "--merge"});
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("1000 H\tTV\tSID 3401\tRai 1\tRai\tPMT 258\tVPID 512\tAPID 650,694,699\tfree\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("1000 H\tRadio\tSID 3404\tRai Radio1\tRai\tPMT 259\tVPID 0\tAPID 653\tfree\n"), std::string::npos);
  EXPECT_NE(out.find("1001 H\tTV\tSID 1\tItalia 1\tMediaset\tPMT 256\tVPID 1620\tAPID 1621,1622\tencrypted\n"),
            std::string::npos);
  EXPECT_NE(out.find("1002 H\tTV\tSID 257\tFrance 2\tGR1 A\tPMT 110\tVPID 120\tAPID 130,131,132\tfree\n"),
            std::string::npos);
  // "[4/4]" is the step's position among the frequencies given.
  EXPECT_NE(out.find("[4/4] satellite 1003 H ... no signal"), std::string::npos) << out;
  // All 29 services of the three captures are new to the empty list.
  EXPECT_NE(out.find("29 new, 0 updated, 0 unchanged"), std::string::npos) << out;

  // The rescan reaches the same four frequencies through a range with step 1 and one symbol rate;
  // each service is already in the list, so all 29 are unchanged and none is added twice.
  auto [again, second] = Cli({"scan", "--device", "0", "--range", "1000-1003/1", "--symbol-rates", "27500", "--merge"});
  ASSERT_EQ(again, 0) << second;
  EXPECT_NE(second.find("0 new, 0 updated, 29 unchanged, 0 left out, 29 channel(s)"), std::string::npos) << second;

  auto [listed, channels] = Cli({"channels"});
  ASSERT_EQ(listed, 0) << channels;
  // The channel list shows France 2 with a language suffix; after two merges it is still there
  // once.
  EXPECT_EQ(Count(channels, "\tFrance 2 (fre)\t1002 H\tSID 257\t"), 1u) << channels;
  EXPECT_EQ(Count(channels, "\tRai Radio1\t1000 H\tSID 3404\t"), 1u) << channels;

  // The merged channel's tuning reaches its service: it records.
  auto [recorded, says] = Cli({"record", "--device", "0", "--frequency", "1002", "--sid", "257", "--fast", "--folder",
                               (dir / "rec").string()});
  ASSERT_EQ(recorded, 0) << says;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir / "rec")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  // ffprobe prints one codec name per stream; h264 shows that the service's video reached the
  // recording.
  auto [probed, streams] = RunProgram({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name",
                                       "-of", "csv=p=0", files[0].string()});
  ASSERT_EQ(probed, 0) << streams;
  EXPECT_NE(streams.find("h264"), std::string::npos) << streams;
}

TEST_F(ScanCommand, ADvbV5ListIsScannedAndNothingFoundIsAFailure) {
  // A dvbv5 list with a satellite and a DVB-T entry; the scan reports "[1/1]", so only the
  // satellite entry is tuned on this device.
  WriteText(dir / "list.conf",
            "[CHANNEL]\n\tDELIVERY_SYSTEM = DVBS\n\tFREQUENCY = 1002000\n\tPOLARIZATION = HORIZONTAL\n"
            "\tSYMBOL_RATE = 27500000\n\n[T]\n\tDELIVERY_SYSTEM = DVBT\n\tFREQUENCY = 506000000\n");
  // --json prints each service as a JSON object instead of the tab-separated lines.
  auto [status, out] = Cli({"scan", "--device", "0", "--list", (dir / "list.conf").string(), "--json"});
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[1/1] satellite 1002 H"), std::string::npos) << out;
  EXPECT_NE(out.find("\"service_id\":257,\"name\":\"France 2\",\"provider\":\"GR1 A\",\"kind\":\"TV\""),
            std::string::npos)
      << out;

  // A list of the "Transponders" folder, by its name.
  WriteText(dir / "bin/Transponders/mine.ini",
            "[SATTYPE]\r\n1=0192\r\n2=My Files\r\n[DVB]\r\n0=2\r\n1=1000,H,27500,34\r\n2=1003,V,27500,34\r\n");
  // --list given a name rather than a path finds the ini under bin/Transponders whose SATTYPE "2="
  // is that name; its DVB "0=" gives two transponders, and 1003 V has no capture.
  auto [listed, text] = Cli({"scan", "--device", "0", "--list", "My Files"});
  ASSERT_EQ(listed, 0) << text;
  EXPECT_NE(text.find("[1/2] satellite 1000 H ... complete, TSID 18432, 8 service(s)"), std::string::npos) << text;
  EXPECT_NE(text.find("[2/2] satellite 1003 V ... no signal"), std::string::npos) << text;

  // Each bad call with its expected exit status and a piece of its message: 2 where the arguments
  // are refused as given, 1 where the scan runs but finds no device, list or service.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"--device", "0", "--frequencies", "1005,1006"}, 1, "no services found"},
      {{"--device", "0", "--list", (dir / "missing").string()}, 1, "neither a file nor a list"},
      {{"--device", "0", "--frequencies", "1000,x"}, 2, "--frequencies needs positive numbers"},
      {{"--device", "0", "--range", "1003-1000/1"}, 2, "--range needs A-B/STEP"},
      {{"--device", "0"}, 2, "give --device and one of"},
      {{"--device", "0", "--frequencies", "1000", "--range", "1-2/1"}, 2, "give --device and one of"},
      {{"--device", "7", "--frequencies", "1000"}, 1, "there is no device 7"},
  };
  // Each case runs as "scan" followed by its arguments.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"scan"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto [code, text] = Cli(args);
    EXPECT_EQ(code, c.status) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
  // None of this test's scans used --merge and the failing ones stop early, so no channel list was
  // written.
  EXPECT_FALSE(std::filesystem::exists(dir / "bin/channels.dat"));
}

// Channels a user already has from dvbv5-scan come in, and go out again.
TEST_F(ScanCommand, DvbV5ChannelFilesImportAndExport) {
  // FREQUENCY is the device frequency times 1000: 1002000 tunes the file device's 1002; the file
  // gives two audio PIDs.
  WriteText(dir / "channels.conf",
            "[France 2]\n\tSERVICE_ID = 257\n\tVIDEO_PID = 120\n\tAUDIO_PID = 130 131\n\tFREQUENCY = 1002000\n"
            "\tPOLARIZATION = HORIZONTAL\n\tSYMBOL_RATE = 27500000\n\tDELIVERY_SYSTEM = DVBS\n");
  auto [status, out] = Cli({"dvbv5", "import", (dir / "channels.conf").string(), "--root", "Mine"});
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("imported 1 channel(s)"), std::string::npos) << out;
  auto [listed, channels] = Cli({"channels"});
  EXPECT_NE(channels.find("0\tTV\tFrance 2\t1002 H\tSID 257\t"), std::string::npos) << channels;
  // Importing the same file again adds nothing and exits with 1.
  auto [again, twice] = Cli({"dvbv5", "import", (dir / "channels.conf").string()});
  EXPECT_EQ(again, 1) << twice;
  EXPECT_NE(twice.find("no new channels"), std::string::npos) << twice;

  // The imported channel is the one a scan finds: the scan refreshes it.
  auto [scanned, says] = Cli({"scan", "--device", "0", "--frequencies", "1002", "--merge"});
  ASSERT_EQ(scanned, 0) << says;
  EXPECT_NE(says.find("0 new, 1 updated"), std::string::npos) << says;

  auto [exported, text] = Cli({"dvbv5", "export", (dir / "out.conf").string()});
  ASSERT_EQ(exported, 0) << text;
  const std::string file = ReadText(dir / "out.conf");
  EXPECT_NE(file.find("[France 2]\n\tSERVICE_ID = 257\n\tVIDEO_PID = 120\n\tAUDIO_PID = 130 131 132\n"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find("\tFREQUENCY = 1002000\n"), std::string::npos) << file;
}

}  // namespace

namespace {

// A cable network without a list: the built-in raster, every frequency tried
// with each symbol rate and each modulation until one finds a transponder.
// The file device plays a capture on two raster frequencies; the others
// have no signal after their six tries.
TEST_F(ScanCommand, ScansTheCableRasterTryingEachModulation) {
  // Replaces SetUp's device with TunerType=0, which the scan reports as cable, and maps raster
  // frequencies 306000 and 858000, printed as 306 and 858, to captures.
  WriteText(dir / "bin/hardware.ini",
            "[File]\r\nDeviceType=8\r\nName=DVB File Device\r\nInstID=file0\r\nDeviceNr=0\r\n"
            "TunerType=0\r\nStatus=1\r\nUseHardwareFilter=1\r\nIsFilesource=1\r\n");
  WriteText(dir / "bin/Filedevice.dat", "306000;" + (kData / "test-108-psi.ts").string() + "\r\n858000;" +
                                            (kData / "test-026.ts").string() + "\r\n");
  // 106 raster frequencies times two symbol rates make 212 steps; the two frequencies with a
  // capture complete at both rates, 4 steps, so 212 - 4 = 208 steps report no signal.
  auto [status, out] = Cli({"scan", "--device", "0", "--raster", "--symbol-rates", "6900,6875", "--merge"});
  ASSERT_EQ(status, 0) << out;
  // 106 raster frequencies, two symbol rates each.
  EXPECT_NE(out.find("[1/212] cable 50.5 6900 kSym/s ... no signal (6 tries)"), std::string::npos) << out;
  // 306 is the 37th raster frequency: the 36 before it take steps 1 to 72, so its two rates are
  // steps 73 and 74; 858 is last, steps 211 and 212.
  EXPECT_NE(out.find("[73/212] cable 306 6900 kSym/s ... complete, TSID 18432, 8 service(s)"), std::string::npos);
  EXPECT_NE(out.find("[74/212] cable 306 6875 kSym/s ... complete"), std::string::npos);
  EXPECT_NE(out.find("[212/212] cable 858 6875 kSym/s ... complete, TSID 1, 1 service(s)"), std::string::npos);
  EXPECT_EQ(Count(out, "no signal (6 tries)"), 208u);
  EXPECT_NE(out.find("306\tTV\tSID 3401\tRai 1\tRai\tPMT 258"), std::string::npos);
  EXPECT_NE(out.find("858\tTV\tSID 257\tFrance 2\tGR1 A\tPMT 110"), std::string::npos);
  // The same services at the second rate update the channels of the first.
  EXPECT_NE(out.find("9 new, 9 updated, 0 unchanged, 0 left out, 9 channel(s)"), std::string::npos) << out;
  auto [listed, channels] = Cli({"channels"});
  ASSERT_EQ(listed, 0) << channels;
  // Found at two symbol rates, Rai 1 is still one channel.
  EXPECT_EQ(Count(channels, "\tRai 1 (ita)\t306\t"), 1u) << channels;

  // Bad symbol rates and a type without a raster are refused before anything is tuned.
  EXPECT_EQ(Cli({"scan", "--device", "0", "--raster", "--symbol-rates", "6900,fast"}).first, 2);
  EXPECT_EQ(Cli({"scan", "--device", "0", "--raster", "--symbol-rates", "0"}).first, 2);
}

// A satellite frequency without a list is tried at each symbol rate,
// horizontal first; the file device answers the first try.
TEST_F(ScanCommand, ASatelliteFrequencyIsTriedWithTheSymbolRatesGiven) {
  // 1002 answers on the first try at 27500 horizontal; 1003 has no capture and reports six tries,
  // three symbol rates at the two polarizations.
  auto [status, out] = Cli({"scan", "--device", "0", "--frequencies", "1002,1003", "--symbol-rates", "27500,22000,30000"});
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[1/2] satellite 1002 H ... complete"), std::string::npos) << out;
  EXPECT_NE(out.find("[2/2] satellite 1003 H ... no signal (6 tries)"), std::string::npos) << out;
  // Satellites have no channel raster.
  auto [refused, says] = Cli({"scan", "--device", "0", "--raster"});
  EXPECT_EQ(refused, 2);
  EXPECT_NE(says.find("no built-in raster"), std::string::npos) << says;
}

}  // namespace

// `vantoro-cli dump` and `record` on a SAT>IP device of "hardware.ini",
// served by the SAT>IP test server on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "network/SatIPTestServer.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro::test;

// 11494 and 12604 are the frequencies the tests map to these captures on the test server.
const std::string kCapture11494 = kBroadcastDir + "/test-108-head.ts";
const std::string kCapture12604 = kBroadcastDir + "/test-064-head.ts";

class NetworkTunerCliTest : public ::testing::Test {
 protected:
  // The program in a folder of its own, configured there, with one SAT>IP device.
  std::filesystem::path Configure(int serverPort, const std::string& extraKeys = "") {
    // UserMode=0 makes the program read hardware.ini from its own folder. The device points at the
    // server on loopback, and the client's RTSP ports start at ClientBasePort and span 20.
    const auto program = PlaceProgram(VANTORO_CLI, dir_ / "bin");
    WriteText(dir_ / "bin/UserMode.ini", "[Mode]\r\nUserMode=0\r\n");
    WriteText(dir_ / "bin/hardware.ini",
              "[SATIP-1]\r\nDeviceType=4\r\nTunerType=1\r\nStatus=1\r\nName=Test SAT>IP\r\nInstID=satip0\r\n"
              "DeviceNr=0\r\nDVBServerIP=127.0.0.1\r\nServerPort=" +
                  std::to_string(serverPort) + "\r\nRTSPBasePort=" + std::to_string(ClientBasePort()) +
                  "\r\nRTSPPortRange=20\r\n" + extraKeys);
    return program;
  }
  TempDir dir_;
};

TEST_F(NetworkTunerCliTest, DumpWritesTheTransponderAsBroadcast) {
  // 200 datagrams a second: two seconds stay within the capture, so what is
  // written is one unbroken piece of it.
  SatIPTestServer server({"--map", "11494=" + kCapture11494, "--rate", "200"});
  ASSERT_NE(server.port(), 0);
  const auto program = Configure(server.port());
  const auto out = dir_ / "out.ts";
  auto [status, text] = RunProgram(
      {program.string(), "dump", "--device", "0", "--frequency", "11494", "--seconds", "2", out.string()});
  ASSERT_EQ(status, 0) << text;
  EXPECT_NE(text.find("continuity errors 0, datagrams "), std::string::npos) << text;
  EXPECT_NE(text.find(", lost 0, reordered 0"), std::string::npos) << text;
  const std::string written = ReadText(out);
  // At least 500 packets must arrive, so the test cannot pass on a near-empty file.
  ASSERT_GE(written.size(), 500u * 188) << text;
  EXPECT_EQ(written.size() % 188, 0u);
  // The written bytes must occur as one contiguous substring of the capture.
  EXPECT_NE(ReadText(kCapture11494).find(written), std::string::npos) << "not a piece of the capture";
  // The whole transponder was asked for.
  EXPECT_TRUE(server.WaitForRequest("pids=all", std::chrono::seconds(1)));
}

TEST_F(NetworkTunerCliTest, DumpReceivesTheRecordingServicesPushOverTCP) {
  SatIPTestServer server({"--map", "11494=" + kCapture11494, "--rate", "200", "--server-name",
                          "Vantoro Recording Service"});
  ASSERT_NE(server.port(), 0);
  // RTPUseTCP=1 asks the server to push the stream over the TCP connection instead of UDP; the
  // counters and content are checked as in the UDP case.
  const auto program = Configure(server.port(), "RTPUseTCP=1\r\n");
  const auto out = dir_ / "out.ts";
  auto [status, text] = RunProgram(
      {program.string(), "dump", "--device", "0", "--frequency", "11494", "--seconds", "2", out.string()});
  ASSERT_EQ(status, 0) << text;
  EXPECT_NE(text.find("continuity errors 0, datagrams "), std::string::npos) << text;
  EXPECT_NE(text.find(", lost 0, reordered 0"), std::string::npos) << text;
  const std::string written = ReadText(out);
  ASSERT_GE(written.size(), 500u * 188) << text;
  EXPECT_NE(ReadText(kCapture11494).find(written), std::string::npos) << "not a piece of the capture";
  const auto setup = server.WaitForRequest("SETUP ", std::chrono::seconds(1));
  ASSERT_TRUE(setup);
  // The SETUP request must carry the frequency in its tnr parameter.
  EXPECT_NE(setup->find("&tnr=1,11494,"), std::string::npos) << *setup;
}

TEST_F(NetworkTunerCliTest, RecordWritesTheServiceOfASatIPTransponder) {
  SatIPTestServer server({"--map", "12604=" + kCapture12604, "--rate", "200"});
  const auto program = Configure(server.port());
  const auto folder = dir_ / "rec";
  auto [status, text] = RunProgram({program.string(), "record", "--device", "0", "--frequency", "12604", "--sid", "1",
                                    "--seconds", "3", "--folder", folder.string()});
  ASSERT_EQ(status, 0) << text;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u) << text;
  // More than 100 packets of the service show the recording got data; its exact content is checked
  // in the simulated-adapter tests.
  EXPECT_GT(std::filesystem::file_size(files[0]), 100u * 188);
}

TEST_F(NetworkTunerCliTest, AServerAnsweringGarbageIsAClearFailure) {
  // The garbage-mode server answers with something that is not RTSP; the program must fail and
  // name the server's URL and the reason.
  SatIPTestServer server({"--mode", "garbage"});
  const auto program = Configure(server.port());
  const auto start = std::chrono::steady_clock::now();
  auto [status, text] = RunProgram(
      {program.string(), "dump", "--device", "0", "--frequency", "11494", "--seconds", "2", (dir_ / "o.ts").string()});
  EXPECT_NE(status, 0) << text;
  EXPECT_NE(text.find("cannot be used: the server rtsp://127.0.0.1:" + std::to_string(server.port()) +
                      "/ does not answer: the server's answer is not RTSP"),
            std::string::npos)
      << text;
  // The failure must come within 10 seconds, so a broken server cannot stall the program.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace

// The SAT>IP client against a real server on loopback: tuning, PID changes,
// signal from RTCP, keep-alive, a server restart and servers that answer
// garbage, stall or hang up.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "network/RTSPNetworkStream.h"
#include "network/SatIPTestServer.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro;
using namespace vantoro::network;
using namespace std::chrono_literals;
using test::PacketCounter;
using test::SatIPTestServer;

const std::string kCapture11494 = test::kBroadcastDir + "/test-108-head.ts";
const std::string kCapture12604 = test::kBroadcastDir + "/test-064-head.ts";

class SatIPClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<TRTSPNetworkStream> Device(int serverPort) {
    hardware::TDeviceConfig e;
    deviceClass_.InitEntry(e);
    e.InstID = "satip0";
    e.DeviceNr = 0;
    e.ClassKeys["DVBServerIP"] = "127.0.0.1";
    e.ClassKeys["ServerPort"] = std::to_string(serverPort);
    e.ClassKeys["RTSPBasePort"] = std::to_string(test::ClientBasePort());
    e.ClassKeys["RTSPPortRange"] = "20";
    deviceClass_.EntryRead(e);
    EXPECT_TRUE(e.Present);
    auto device = deviceClass_.CreateDevice(e, {});
    return std::unique_ptr<TRTSPNetworkStream>(static_cast<TRTSPNetworkStream*>(device.release()));
  }
  static channels::TTuningRecord Satellite(uint32_t frequency) {
    channels::TTuningRecord t;
    t.TunerType = channels::kSatellite;
    t.Frequency = frequency;
    t.Symbolrate = 22000;
    t.FEC = 3;
    t.SatModulation = channels::kModSecondGeneration | 2;
    return t;
  }
  std::vector<std::string> Map() { return {"--map", "11494=" + kCapture11494, "--map", "12604=" + kCapture12604}; }

  TRTSPDeviceClass deviceClass_;
};

TEST_F(SatIPClientTest, TunesAndReceivesTheCaptureOfTheFrequency) {
  SatIPTestServer server(Map());
  ASSERT_NE(server.port(), 0);
  PacketCounter counter;  // outlives the device that delivers to it
  auto device = Device(server.port());
  ASSERT_TRUE(device->Open());
  device->AddPIDFilter(0, 0, &counter, 0);
  ASSERT_TRUE(device->SetTuner(Satellite(12604), true));
  const auto setup = server.WaitForRequest("SETUP ");
  ASSERT_TRUE(setup);
  EXPECT_NE(setup->find("?src=1&freq=12604&msys=dvbs2&plts=off&fec=34&pol=h&ro=0.35&sr=22000&mtype=8psk&pids=0"),
            std::string::npos)
      << *setup;
  ASSERT_TRUE(server.WaitForRequest("PLAY "));
  ASSERT_TRUE(counter.WaitFor(0, 10));
  // The packets are the capture's PAT packets, byte for byte.
  const std::string capture = test::ReadText(kCapture12604);
  const std::string first = counter.First().substr(0, 188);
  EXPECT_NE(capture.find(first), std::string::npos);
  EXPECT_EQ(counter.Count(0x100), 0u) << "only the PIDs asked for come";
  device->Close();
  EXPECT_TRUE(server.WaitForRequest("TEARDOWN "));
}

TEST_F(SatIPClientTest, PIDChangesAreSentAsAddAndDelete) {
  SatIPTestServer server(Map());
  PacketCounter counter;  // outlives the device that delivers to it
  auto device = Device(server.port());
  ASSERT_TRUE(device->Open());
  device->AddPIDFilter(0, 0, &counter, 0);
  ASSERT_TRUE(device->SetTuner(Satellite(12604), true));
  ASSERT_TRUE(counter.WaitFor(0, 1));
  device->BeginUpdate();
  device->AddPIDFilter(0x100, 0, &counter, 0);
  device->AddPIDFilter(0x101, 0, &counter, 0);
  device->EndUpdate();
  const auto add = server.WaitForRequest("addpids=");
  ASSERT_TRUE(add);
  EXPECT_NE(add->find("?addpids=256,257"), std::string::npos) << *add;
  ASSERT_TRUE(counter.WaitFor(0x101, 20));
  device->DelPIDFilter(0x101, &counter, 0);
  const auto del = server.WaitForRequest("delpids=");
  ASSERT_TRUE(del);
  EXPECT_NE(del->find("?delpids=257"), std::string::npos) << *del;
  // Retuning moves the same session to the other transponder.
  ASSERT_TRUE(device->SetTuner(Satellite(11494), true));
  const auto retune = server.WaitForRequest("freq=11494");
  ASSERT_TRUE(retune);
  EXPECT_EQ(retune->rfind("PLAY ", 0), 0u) << *retune;
}

TEST_F(SatIPClientTest, SignalLevelAndLockComeFromRTCP) {
  SatIPTestServer server([&] {
    auto a = Map();
    a.insert(a.end(), {"--level", "204", "--lock", "1"});
    return a;
  }());
  auto device = Device(server.port());
  ASSERT_TRUE(device->Open());
  ASSERT_TRUE(device->SetTuner(Satellite(12604), true));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // RTCP reports come every 200 ms; the level is 204 of 255.
  while (device->GetSignalLevel() != 80 && std::chrono::steady_clock::now() < deadline)
    device->WaitForData(100ms);
  EXPECT_EQ(device->GetSignalLevel(), 80);
  EXPECT_TRUE(device->IsSignalLocked());
}

TEST_F(SatIPClientTest, KeepAliveComesBeforeTheSessionTimesOut) {
  SatIPTestServer server([&] {
    auto a = Map();
    a.insert(a.end(), {"--session-timeout", "5"});
    return a;
  }());
  auto device = Device(server.port());
  ASSERT_TRUE(device->Open());
  ASSERT_TRUE(device->SetTuner(Satellite(12604), true));
  EXPECT_EQ(device->KeepAliveIntervalMs(), 4500);
  ASSERT_TRUE(server.WaitForRequest("PLAY "));
  // OPTIONS with the session, within the 5 s the server allows.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(server.WaitForRequest("OPTIONS ", 6s));
  ASSERT_TRUE(server.WaitForRequest("SESSION ", 1s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(SatIPClientTest, AServerRestartIsFollowedByANewSession) {
  auto server = std::make_unique<SatIPTestServer>(Map());
  const int port = server->port();
  PacketCounter counter;  // outlives the device that delivers to it
  auto device = Device(port);
  ASSERT_TRUE(device->Open());
  device->AddPIDFilter(0x100, 0, &counter, 0);
  ASSERT_TRUE(device->SetTuner(Satellite(12604), true));
  ASSERT_TRUE(counter.WaitFor(0x100, 50));
  server.reset();
  server = std::make_unique<SatIPTestServer>(Map(), port);
  ASSERT_EQ(server->port(), port);
  // The client notices the silence, finds its session gone and sets up again.
  const uint64_t before = counter.Count(0x100);
  const auto setup = server->WaitForRequest("SETUP ", 15s);
  ASSERT_TRUE(setup);
  EXPECT_NE(setup->find("freq=12604"), std::string::npos);
  EXPECT_NE(setup->find("pids=256"), std::string::npos);
  EXPECT_TRUE(counter.WaitFor(0x100, before + 50));
}

TEST_F(SatIPClientTest, ReorderedDatagramsArePutRight) {
  SatIPTestServer server([&] {
    auto a = Map();
    a.push_back("--reorder");
    return a;
  }());
  PacketCounter counter;  // outlives the device that delivers to it
  auto device = Device(server.port());
  ASSERT_TRUE(device->Open());
  device->AddPIDFilter(0x100, 0, &counter, 0);
  ASSERT_TRUE(device->SetTuner(Satellite(12604), true));
  ASSERT_TRUE(counter.WaitFor(0x100, 2000, 20s));
  const TNetworkStats stats = device->NetworkStats();
  EXPECT_GE(stats.reordered, 2u);
  EXPECT_EQ(stats.lost, 0u);
  // The same counts as every device gives them to the status line.
  const auto counts = static_cast<hardware::TDVBHardware&>(*device).ReceptionCounts();
  ASSERT_TRUE(counts);
  EXPECT_GE(counts->reordered, stats.reordered);
  EXPECT_EQ(counts->lost, 0u);
}

TEST_F(SatIPClientTest, TheRecordingServicePushesOverTCP) {
  // The server names itself the recording service: the device takes it as
  // that kind and, set to TCP, has the stream pushed over a connection the
  // server opens to the client port, in pieces of any size.
  SatIPTestServer server([&] {
    auto a = Map();
    a.insert(a.end(), {"--server-name", "Vantoro Recording Service"});
    return a;
  }());
  PacketCounter counter;  // outlives the device that delivers to it
  hardware::TDeviceConfig e;
  deviceClass_.InitEntry(e);
  e.ClassKeys["DVBServerIP"] = "127.0.0.1";
  e.ClassKeys["ServerPort"] = std::to_string(server.port());
  e.ClassKeys["RTSPBasePort"] = std::to_string(test::ClientBasePort());
  e.ClassKeys["RTSPPortRange"] = "20";
  e.ClassKeys["RTPUseTCP"] = "1";
  deviceClass_.EntryRead(e);
  auto device = deviceClass_.CreateDevice(e, {});
  auto& rtsp = static_cast<TRTSPNetworkStream&>(*device);
  ASSERT_TRUE(device->Open());
  EXPECT_EQ(rtsp.ServerKind(), 1);
  device->AddPIDFilter(0, 0, &counter, 0);
  device->AddPIDFilter(0x100, 0, &counter, 0);
  ASSERT_TRUE(device->SetTuner(Satellite(12604), true));
  const auto setup = server.WaitForRequest("SETUP ");
  ASSERT_TRUE(setup);
  EXPECT_NE(setup->find("&tnr=1,12604,22000,"), std::string::npos) << *setup;
  ASSERT_TRUE(counter.WaitFor(0x100, 500, 20s));
  // The first packets are those of the capture on the two PIDs, in order
  // and byte for byte: the pieces were put together right.
  const std::string capture = test::ReadText(kCapture12604);
  std::string wanted;
  for (size_t at = 0; at + 188 <= capture.size(); at += 188) {
    const int pid = (static_cast<uint8_t>(capture[at + 1]) & 0x1F) << 8 | static_cast<uint8_t>(capture[at + 2]);
    if (pid == 0 || pid == 0x100) wanted += capture.substr(at, 188);
  }
  const std::string first = counter.First();
  ASSERT_EQ(first.size(), 64u * 188);
  EXPECT_NE((wanted + wanted).find(first), std::string::npos);
  const TNetworkStats stats = rtsp.NetworkStats();
  EXPECT_GT(stats.datagrams, 50u);
  EXPECT_EQ(stats.lost, 0u);
  EXPECT_EQ(stats.invalid, 0u);
  device->Close();
  EXPECT_TRUE(server.WaitForRequest("TEARDOWN "));
}

TEST_F(SatIPClientTest, AnUnknownFrequencyFailsTheTune) {
  SatIPTestServer server(Map());
  auto device = Device(server.port());
  ASSERT_TRUE(device->Open());
  EXPECT_FALSE(device->SetTuner(Satellite(10714), true));
  EXPECT_FALSE(device->IsSignalLocked());
}

TEST_F(SatIPClientTest, ServersThatAnswerBadlyFailTheOpenInTime) {
  for (const char* mode : {"garbage", "close", "stall"}) {
    SatIPTestServer server({"--mode", mode});
    auto device = Device(server.port());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(device->Open()) << mode;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 7s) << mode;
  }
  // Nothing listens on the port at all.
  int freePort = 0;
  { SatIPTestServer gone({}); freePort = gone.port(); }
  auto device = Device(freePort);
  EXPECT_FALSE(device->Open());
}

}  // namespace

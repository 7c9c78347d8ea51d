// The scanner over real broadcast captures: through the file device (each
// frequency plays one capture), and through a device that hands over a
// capture the moment it is tuned, on a manual clock, to see the time-outs
// and that a complete transponder is done without waiting for them.
//
// The expected figures were read from the captures with
// tests/data/broadcast/psi_facts.py and si_facts.py, not with this code.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../hardware/FakeDevice.h"
#include "core/Sleeper.h"
#include "hardware/FileDevice.h"
#include "scan/ScanController.h"
#include "scan/Scanner.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro;
using namespace vantoro::scan;
using channels::TTuningRecord;
using test::TempDir;
using test::WriteText;

const std::filesystem::path kData = std::filesystem::path(VANTORO_TEST_DATA_DIR) / "broadcast";

const TScanEntry* FindSID(const TTransponderResult& r, uint16_t sid) {
  for (const auto& e : r.Entries)
    if (e.SID == sid) return &e;
  return nullptr;
}

std::vector<uint16_t> AudioPIDs(const TScanEntry& e) {
  return {e.Streams.AudioPIDs.begin(), e.Streams.AudioPIDs.begin() + e.Streams.AudioCount};
}

class FileDeviceScan : public ::testing::Test {
 protected:
  TempDir dir;
  core::SystemSleeper sleeper;
  hardware::TFileDeviceClass deviceClass{dir.path()};
  std::unique_ptr<hardware::TDVBHardware> device;

  void SetUp() override {
    WriteText(dir.path() / hardware::kFileDeviceMapFile,
              "1000;" + (kData / "test-108-psi.ts").string() + "\r\n" +
              "1001;" + (kData / "test-018.ts").string() + "\r\n" +
              "1002;" + (kData / "test-026.ts").string() + "\r\n" +
              "1004;" + (kData / "atsc-scan.ts").string() + "\r\n");
    hardware::TDeviceConfig entry;
    deviceClass.InitEntry(entry);
    device = deviceClass.CreateDevice(entry, {});
    ASSERT_TRUE(device->Open());
  }

  std::vector<TTransponderResult> Scan(std::vector<uint32_t> frequencies, bool network = false) {
    TScanRequest request;
    for (uint32_t f : frequencies) request.Add(TuningForFrequency(channels::kSatellite, f));
    request.NetworkSearch = network;
    TScanController controller(*device, sleeper);
    return controller.Run(request, nullptr);
  }
};

// Every program each capture's PAT lists, with the names the SDT gives,
// kinds and PIDs; the frequency without a file has no signal.
TEST_F(FileDeviceScan, FindsTheServicesOfEveryCapture) {
  const auto results = Scan({1000, 1001, 1002, 1003});
  ASSERT_EQ(results.size(), 4u);

  const TTransponderResult& rai = results[0];
  EXPECT_EQ(rai.Outcome, ScanOutcome::Complete);
  EXPECT_EQ(rai.TransportStreamID, 18432);
  ASSERT_EQ(rai.Entries.size(), 8u);
  struct Want {
    uint16_t sid;
    const char* name;
    ServiceKind kind;
    uint16_t pmt;
    uint16_t video;
    std::vector<uint16_t> audio;
  };
  const Want rais[] = {
      {3401, "Rai 1", ServiceKind::TV, 258, 512, {650, 694, 699}},
      {3402, "Rai 2", ServiceKind::TV, 257, 513, {651, 695, 696}},
      {3403, "Rai 3 TGR Emilia Romagna", ServiceKind::TV, 256, 514, {652, 697}},
      {3404, "Rai Radio1", ServiceKind::Radio, 259, 0, {653}},
      {3405, "Rai Radio2", ServiceKind::Radio, 260, 0, {654}},
      {3406, "Rai Radio3", ServiceKind::Radio, 261, 0, {655}},
      {3410, "Test HEVC main10", ServiceKind::TV, 300, 500, {}},
      {3411, "Rai News 24", ServiceKind::TV, 280, 520, {690}},
  };
  for (const Want& w : rais) {
    const TScanEntry* e = FindSID(rai, w.sid);
    ASSERT_TRUE(e) << w.sid;
    EXPECT_EQ(e->ServiceName, w.name);
    EXPECT_EQ(e->ProviderName, "Rai");
    EXPECT_EQ(e->NetworkID, 318);
    EXPECT_EQ(e->Kind(), w.kind) << w.name;
    EXPECT_EQ(e->PMTPID, w.pmt) << w.name;
    EXPECT_EQ(e->Streams.VideoPID, w.video) << w.name;
    EXPECT_EQ(AudioPIDs(*e), w.audio) << w.name;
    EXPECT_FALSE(e->Encrypted());
  }
  EXPECT_EQ(FindSID(rai, 3410)->Streams.VideoType, 0x20);  // HEVC

  // test-018 carries the PMTs of two of its twenty programs: the others
  // are known by their SDT entries, and the capture ends before more come.
  const TTransponderResult& mediaset = results[1];
  EXPECT_EQ(mediaset.Outcome, ScanOutcome::Partial);
  EXPECT_EQ(mediaset.TransportStreamID, 6000);
  EXPECT_EQ(mediaset.NetworkName, "Mediaset");
  ASSERT_EQ(mediaset.Entries.size(), 20u);
  const TScanEntry* italia1 = FindSID(mediaset, 1);
  ASSERT_TRUE(italia1);
  EXPECT_EQ(italia1->ServiceName, "Italia 1");
  EXPECT_EQ(italia1->Streams.VideoPID, 1620);
  EXPECT_EQ(AudioPIDs(*italia1), (std::vector<uint16_t>{1621, 1622}));
  EXPECT_EQ(italia1->Streams.TeletextPID, 1619);
  EXPECT_TRUE(italia1->Encrypted());  // CA descriptors on its streams
  const TScanEntry* radio = FindSID(mediaset, 105);
  ASSERT_TRUE(radio);
  EXPECT_EQ(radio->ServiceName, "Radio 105");
  EXPECT_FALSE(radio->PMTParsed);
  EXPECT_EQ(radio->Kind(), ServiceKind::Radio);
  EXPECT_EQ(FindSID(mediaset, 71)->ServiceName, "LA7");
  EXPECT_EQ(FindSID(mediaset, 71)->ProviderName, "");

  const TTransponderResult& france = results[2];
  EXPECT_EQ(france.Outcome, ScanOutcome::Complete);
  ASSERT_EQ(france.Entries.size(), 1u);
  EXPECT_EQ(france.Entries[0].SID, 257);
  EXPECT_EQ(france.Entries[0].ServiceName, "France 2");
  EXPECT_EQ(france.Entries[0].ProviderName, "GR1 A");
  EXPECT_EQ(france.Entries[0].NetworkID, 8442);
  EXPECT_EQ(france.Entries[0].Streams.VideoPID, 120);
  EXPECT_EQ(france.Entries[0].Streams.VideoType, 0x10);  // H.264
  EXPECT_EQ(AudioPIDs(france.Entries[0]), (std::vector<uint16_t>{130, 131, 132}));

  EXPECT_EQ(results[3].Outcome, ScanOutcome::NoSignal);
  EXPECT_TRUE(results[3].Entries.empty());
}

// The ATSC names and channel numbers come from the virtual channel table.
TEST_F(FileDeviceScan, TakesNamesAndNumbersFromTheVirtualChannelTable) {
  const auto results = Scan({1004});
  ASSERT_EQ(results.size(), 1u);
  const TTransponderResult& r = results[0];
  EXPECT_EQ(r.TransportStreamID, 8161);
  ASSERT_EQ(r.Entries.size(), 4u);
  struct Want {
    uint16_t sid;
    const char* name;
    uint16_t major, minor, source;
  } wants[] = {{3, "KULX", 10, 1, 1}, {4, "TelXito", 10, 2, 2}, {5, "LightTV", 10, 3, 3}, {6, "Quest", 10, 4, 4}};
  for (const Want& w : wants) {
    const TScanEntry* e = FindSID(r, w.sid);
    ASSERT_TRUE(e) << w.sid;
    EXPECT_EQ(e->ServiceName, w.name);
    EXPECT_EQ(e->MajorChannel, w.major);
    EXPECT_EQ(e->MinorChannel, w.minor);
    EXPECT_EQ(e->NetworkID, w.source);
  }
  const TScanEntry* kulx = FindSID(r, 3);
  EXPECT_EQ(kulx->Streams.VideoPID, 49);
  EXPECT_EQ(AudioPIDs(*kulx), (std::vector<uint16_t>{52}));
  EXPECT_EQ(kulx->Streams.AudioTypes[0], 1);  // AC-3
  EXPECT_EQ(kulx->Kind(), ServiceKind::TV);
  // Without their PMTs the others are television by their service_type.
  EXPECT_EQ(FindSID(r, 6)->Kind(), ServiceKind::TV);
}

// A device that hands over a capture the moment it is tuned, so the tables
// are all there before the scanner starts to wait.
class InstantDevice final : public hardware::test::TFakeDevice {
 public:
  using TFakeDevice::TFakeDevice;
  std::string stream;
  // Packets of the source before the tune (the previous transponder's).
  void Send(const std::string& packets) {
    DispatchPackets(reinterpret_cast<const uint8_t*>(packets.data()), packets.size() / 188);
  }
  bool Tune(const TTuningRecord& t, bool d) override {
    TFakeDevice::Tune(t, d);
    DispatchPackets(reinterpret_cast<const uint8_t*>(stream.data()), stream.size() / 188);
    return tuneResult;
  }
};

// Keeps the packets of some PIDs of a capture.
std::string KeepPIDs(const std::string& capture, std::vector<uint16_t> pids) {
  std::string out;
  for (size_t i = 0; i + 188 <= capture.size(); i += 188) {
    const auto* p = reinterpret_cast<const uint8_t*>(capture.data() + i);
    const uint16_t pid = static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]);
    if (std::find(pids.begin(), pids.end(), pid) != pids.end()) out.append(capture, i, 188);
  }
  return out;
}

class ManualClockScan : public ::testing::Test {
 protected:
  core::ManualClock clock;
  core::ManualSleeper sleeper{clock};
  hardware::TDeviceConfig entry;
  std::unique_ptr<InstantDevice> device;

  void SetUp() override {
    entry.TunerType = channels::kSatellite;
    entry.MaxPIDs = 32;  // few filters: the PMTs go in batches
    hardware::TDVBHardware::TEnvironment env;
    env.clock = &clock.monotonic();
    device = std::make_unique<InstantDevice>(entry, env);
    ASSERT_TRUE(device->Open());
  }

  // The outcome and the time it took on the manual clock.
  std::pair<TTransponderResult, std::chrono::milliseconds> Scan(const std::string& stream, bool network = false) {
    device->stream = stream;
    TScanner scanner(*device, sleeper);
    const auto start = clock.monotonic().now();
    EXPECT_TRUE(scanner.Begin(network));
    EXPECT_TRUE(device->SetTuner(TuningForFrequency(channels::kSatellite, 1000), true));
    auto result = scanner.Collect();
    return {result, std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic().now() - start)};
  }
};

TEST_F(ManualClockScan, ACompleteTransponderIsDoneAtOnceAndEachMissingTableHasItsTime) {
  const std::string capture = test::ReadText(kData / "test-108-psi.ts");
  struct Case {
    const char* what;
    std::vector<uint16_t> pids;
    bool network;
    ScanOutcome outcome;
    std::chrono::milliseconds took;
    size_t entries;
  } cases[] = {
      // Eight PMTs, all in the one batch of twelve filters.
      {"everything", {0, 17, 256, 257, 258, 259, 260, 261, 280, 300}, false, ScanOutcome::Complete,
       std::chrono::milliseconds(0), 8},
      {"nothing", {}, false, ScanOutcome::NoSignal, std::chrono::milliseconds(3000), 0},
      {"no PMTs", {0, 17}, false, ScanOutcome::Partial, std::chrono::milliseconds(7500), 8},
      {"no SDT", {0, 256, 257, 258, 259, 260, 261, 280, 300}, false, ScanOutcome::Partial,
       std::chrono::milliseconds(5000), 8},
      {"no NIT for a network search", {0, 17, 256, 257, 258, 259, 260, 261, 280, 300}, true, ScanOutcome::Partial,
       std::chrono::milliseconds(5000), 8},
  };
  for (const Case& c : cases) {
    const auto [result, took] = Scan(KeepPIDs(capture, c.pids), c.network);
    EXPECT_EQ(result.Outcome, c.outcome) << c.what;
    EXPECT_EQ(took, c.took) << c.what;
    EXPECT_EQ(result.Entries.size(), c.entries) << c.what;
    EXPECT_TRUE(device->FilteredPIDs().empty()) << c.what;  // nothing left behind
  }
}

TEST_F(ManualClockScan, ACancelledScanStopsAtOnce) {
  std::atomic<bool> cancel{true};
  device->stream = {};
  TScanner scanner(*device, sleeper);
  ASSERT_TRUE(scanner.Begin(false));
  EXPECT_EQ(scanner.Collect(&cancel).Outcome, ScanOutcome::Cancelled);
  EXPECT_EQ(clock.monotonic().now().time_since_epoch(), std::chrono::nanoseconds(0));
}

}  // namespace

namespace {

// The previous transponder's source still delivers between the scanner's
// filters going in and the tune: its PAT must not stand for the new one.
TEST_F(ManualClockScan, ThePreviousTranspondersTablesGiveWayToTheTunedOnes) {
  device->stream = test::ReadText(kData / "test-108-psi.ts");
  TScanner scanner(*device, sleeper);
  ASSERT_TRUE(scanner.Begin(false));
  device->Send(KeepPIDs(test::ReadText(kData / "test-026.ts"), {0, 17}));
  ASSERT_TRUE(device->SetTuner(TuningForFrequency(channels::kSatellite, 1000), true));
  const auto result = scanner.Collect();
  EXPECT_EQ(result.Outcome, ScanOutcome::Complete);
  EXPECT_EQ(result.Entries.size(), 8u);
  EXPECT_TRUE(FindSID(result, 3401));
  EXPECT_TRUE(device->FilteredPIDs().empty());
}

}  // namespace

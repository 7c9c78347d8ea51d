// The built-in rasters, the tries made on a bare frequency, and the scan
// driving them: a device that only shows the capture for one modulation or
// polarisation, on a manual clock, shows which tries are made, in which
// order, and where a step ends; the signal is reported while it waits.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../hardware/FakeDevice.h"
#include "core/Sleeper.h"
#include "scan/ScanController.h"
#include "scan/ScanRaster.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro;
using namespace vantoro::scan;
using channels::TTuningRecord;

const std::filesystem::path kData = std::filesystem::path(VANTORO_TEST_DATA_DIR) / "broadcast";

TEST(ScanRaster, TheBuiltInRastersOfEachNetworkKind) {
  struct Case {
    uint8_t type;
    size_t count;
    std::vector<std::pair<size_t, uint32_t>> at;
  } cases[] = {
      {channels::kCable, 106, {{0, 50500}, {7, 99500}, {8, 107500}, {35, 296500}, {36, 306000}, {105, 858000}}},
      {channels::kTerrestrial, 60, {{0, 50000}, {2, 64000}, {3, 177500}, {10, 226500}, {11, 474000}, {59, 858000}}},
      // Channels 5 and 6 at 79 and 85 MHz, after the gap above channel 4.
      {channels::kATSC, 69, {{0, 57000}, {2, 69000}, {3, 79000}, {4, 85000}, {5, 177000}, {11, 213000}, {12, 473000}, {68, 809000}}},
      {channels::kSatellite, 0, {}},
  };
  for (const Case& c : cases) {
    const auto raster = BuiltInRaster(c.type);
    ASSERT_EQ(raster.size(), c.count) << int(c.type);
    for (const auto& [index, kHz] : c.at) EXPECT_EQ(raster[index], kHz) << int(c.type) << " #" << index;
    for (size_t i = 1; i < raster.size(); ++i) EXPECT_LT(raster[i - 1], raster[i]) << int(c.type) << " #" << i;
  }
}

TEST(ScanRaster, EuropeanChannelNumbers) {
  const std::pair<uint32_t, int> cases[] = {{50000, 2},  {64000, 4},  {177500, 5}, {226500, 12}, {474000, 21},
                                            {858000, 69}, {57000, 3}, {474001, 0}, {71000, 0},   {866000, 0}};
  for (const auto& [kHz, channel] : cases) EXPECT_EQ(EuropeanChannel(kHz), channel) << kHz;
  // Every terrestrial raster entry has its number.
  for (uint32_t f : BuiltInRaster(channels::kTerrestrial)) EXPECT_NE(EuropeanChannel(f), 0) << f;
}

TEST(ScanRaster, SymbolRateLists) {
  EXPECT_EQ(ParseSymbolRates("6900,6111,6875"), (std::vector<uint32_t>{6900, 6111, 6875}));
  EXPECT_EQ(ParseSymbolRates(" 22000 , 0, 27500,"), (std::vector<uint32_t>{22000, 27500}));
  EXPECT_EQ(ParseSymbolRates(""), std::vector<uint32_t>{});
  EXPECT_FALSE(ParseSymbolRates("27500,fast"));
  EXPECT_FALSE(ParseSymbolRates("-6900"));
  std::string many;
  for (int i = 1; i <= 21; ++i) many += std::to_string(1000 + i) + ",";
  EXPECT_FALSE(ParseSymbolRates(many));
  EXPECT_EQ(ParseSymbolRates(many.substr(0, many.rfind(',', many.size() - 2)))->size(), 20u);
}

TEST(ScanRaster, TheTriesOfABareFrequency) {
  // Cable: a step per symbol rate, each trying QAM index 0 to 5.
  const auto cable = TrialSteps(channels::kCable, 306000, {6900, 6875});
  ASSERT_EQ(cable.size(), 2u);
  for (size_t s = 0; s < 2; ++s) {
    ASSERT_EQ(cable[s].Tries.size(), 6u);
    for (uint8_t q = 0; q < 6; ++q) {
      EXPECT_EQ(cable[s].Tries[q].Polarity, q);
      EXPECT_EQ(cable[s].Tries[q].Symbolrate, s == 0 ? 6900 : 6875);
      EXPECT_EQ(cable[s].Tries[q].FEC, 0);  // left to the tuner
    }
  }
  // Satellite: one step, every rate horizontal then vertical, with the dish's
  // LNB: below the switch frequency LOF 1 and no tone, from it LOF 2 and tone.
  TDishSetup dish;
  dish.DiseqC = 3;
  for (const auto& [mhz, lnb, tone] : {std::tuple{11000u, 9750, 0}, std::tuple{12000u, 10600, 1}}) {
    const auto sat = TrialSteps(channels::kSatellite, mhz, {22000, 27500}, dish);
    ASSERT_EQ(sat.size(), 1u);
    ASSERT_EQ(sat[0].Tries.size(), 4u);
    const std::pair<int32_t, uint8_t> order[] = {{22000, 0}, {22000, 1}, {27500, 0}, {27500, 1}};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(sat[0].Tries[i].Symbolrate, order[i].first);
      EXPECT_EQ(sat[0].Tries[i].Polarity, order[i].second);
      EXPECT_EQ(sat[0].Tries[i].LNB, lnb) << mhz;
      EXPECT_EQ(sat[0].Tries[i].LNBSelection, tone) << mhz;
      EXPECT_EQ(sat[0].Tries[i].DiseqC, 3);
    }
  }
  // Terrestrial: 7 MHz up to 227 MHz, 8 MHz above; ATSC 6 MHz; one try each.
  const std::tuple<uint8_t, uint32_t, uint8_t> bands[] = {{channels::kTerrestrial, 226500, 1},
                                                          {channels::kTerrestrial, 474000, 2},
                                                          {channels::kATSC, 473000, 0}};
  for (const auto& [type, kHz, bandwidth] : bands) {
    const auto steps = TrialSteps(type, kHz, {});
    ASSERT_EQ(steps.size(), 1u);
    ASSERT_EQ(steps[0].Tries.size(), 1u);
    EXPECT_EQ(steps[0].Tries[0].Polarity, bandwidth) << kHz;
  }
  // Without symbol rates a cable or satellite frequency has nothing to try.
  EXPECT_TRUE(TrialSteps(channels::kCable, 306000, {}).empty());
  EXPECT_TRUE(TrialSteps(channels::kSatellite, 11000, {}).empty());
}

// Shows its capture only for the tunings the test accepts; a fixed signal.
class ChoosyDevice final : public hardware::test::TFakeDevice {
 public:
  using TFakeDevice::TFakeDevice;
  std::string stream;
  std::function<bool(const TTuningRecord&)> accepts;
  bool Tune(const TTuningRecord& t, bool d) override {
    TFakeDevice::Tune(t, d);
    if (accepts && accepts(t)) DispatchPackets(reinterpret_cast<const uint8_t*>(stream.data()), stream.size() / 188);
    return true;
  }
  bool IsSignalLocked() override { return !tunes.empty() && accepts && accepts(tunes.back()); }
  int32_t GetSignalLevel() override { return 73; }
};

class Recorder final : public IScanObserver {
 public:
  std::vector<size_t> starts;
  std::vector<std::pair<size_t, TSignalSample>> samples;
  void OnTransponderStart(size_t index, size_t, const TTuningRecord&) override { starts.push_back(index); }
  void OnSignal(size_t index, const TSignalSample& s) override { samples.push_back({index, s}); }
};

class TrialScan : public ::testing::Test {
 protected:
  core::ManualClock clock;
  core::ManualSleeper sleeper{clock};
  std::unique_ptr<ChoosyDevice> device;
  Recorder recorder;

  void Make(uint8_t tunerType) {
    hardware::TDeviceConfig entry;
    entry.TunerType = tunerType;
    hardware::TDVBHardware::TEnvironment env;
    env.clock = &clock.monotonic();
    device = std::make_unique<ChoosyDevice>(entry, env);
    device->stream = test::ReadText(kData / "test-026.ts");
    ASSERT_TRUE(device->Open());
  }
  std::vector<TTransponderResult> Run(std::vector<TScanStep> steps) {
    TScanRequest request;
    request.Add(std::move(steps));
    TScanController controller(*device, sleeper);
    return controller.Run(request, &recorder);
  }
};

TEST_F(TrialScan, CableTriesEachModulationUntilOneFindsTheTransponderForEverySymbolRate) {
  Make(channels::kCable);
  device->accepts = [](const TTuningRecord& t) { return t.Polarity == 3; };  // QAM 64
  const auto results = Run(TrialSteps(channels::kCable, 306000, {6900, 6875}));
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) {
    EXPECT_EQ(r.Outcome, ScanOutcome::Complete);
    EXPECT_EQ(r.Tuning.Polarity, 3);
    EXPECT_EQ(r.Entries.size(), 1u);  // France 2
  }
  // QAM 0..3 at each rate, nothing after the hit.
  ASSERT_EQ(device->tunes.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(device->tunes[i].Polarity, i % 4) << i;
    EXPECT_EQ(device->tunes[i].Symbolrate, i < 4 ? 6900 : 6875) << i;
  }
  EXPECT_EQ(recorder.starts, (std::vector<size_t>{0, 0, 0, 0, 1, 1, 1, 1}));
  // Three tries without a PAT waited their 3 s each, at both rates.
  EXPECT_EQ(clock.monotonic().now().time_since_epoch(), std::chrono::seconds(18));
}

TEST_F(TrialScan, SatelliteStopsAtTheFirstPolarisationAndRateThatFindIt) {
  Make(channels::kSatellite);
  device->accepts = [](const TTuningRecord& t) { return t.Symbolrate == 27500 && t.Polarity == 1; };
  const auto results = Run(TrialSteps(channels::kSatellite, 11000, {22000, 27500, 30000}));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].Outcome, ScanOutcome::Complete);
  EXPECT_EQ(results[0].Tuning.Symbolrate, 27500);
  EXPECT_EQ(results[0].Tuning.Polarity, 1);
  ASSERT_EQ(device->tunes.size(), 4u);  // 22000 H, 22000 V, 27500 H, 27500 V; 30000 never
  EXPECT_EQ(device->tunes[2].Polarity, 0);

  // Nothing anywhere: every try is made and the step reports no signal.
  device->tunes.clear();
  device->accepts = [](const TTuningRecord&) { return false; };
  const auto none = Run(TrialSteps(channels::kSatellite, 11010, {22000, 27500}));
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].Outcome, ScanOutcome::NoSignal);
  EXPECT_EQ(device->tunes.size(), 4u);
}

TEST_F(TrialScan, TheSignalIsReportedWhileATransponderIsCollected) {
  Make(channels::kTerrestrial);
  device->accepts = [](const TTuningRecord&) { return false; };
  Run(TrialSteps(channels::kTerrestrial, 474000, {}));
  // No PAT: the 3 s of the PAT wait, read at its start and every 500 ms.
  ASSERT_EQ(recorder.samples.size(), 7u);
  for (const auto& [index, s] : recorder.samples) {
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(s.Level, 73);
    EXPECT_FALSE(s.Locked);
    EXPECT_EQ(s.Quality, -1);  // no packets came
  }
}

}  // namespace

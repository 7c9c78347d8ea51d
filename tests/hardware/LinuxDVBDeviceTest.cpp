/*
 * Exercises the Linux DVB tuner backend against FakeDVBKernel, a simulated kernel that takes its
 * time from the fixture's ManualClock, so lock delays and time-outs are measured in simulated
 * milliseconds. Free tests feed tables of cases to the helpers MakeTuneRequest and ConvertSignal.
 * Fixture tests build a TLinuxDVBDeviceClass over the fake kernel and create devices through
 * CreateDevice. They then drive Open, SetTuner, PID filtering, streaming and Close. The fake
 * kernel records tunes, SEC events, demux PIDs and open handles, and the tests compare these
 * records with the expected sequences. Captured transport streams from the test data folder feed
 * the fake transmitters and give the packet counts that receivers must reach.
 */
#include <gtest/gtest.h>

#include <linux/dvb/dmx.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/Clock.h"
#include "core/IniDocument.h"
#include "core/Sleeper.h"
#include "dvbsim/FakeDVBKernel.h"
#include "hardware/DeviceList.h"
#include "hardware/DeviceListFile.h"
#include "hardware/LinuxDVBDevice.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro::hardware;
using vantoro::channels::TTuningRecord;
using vantoro::test::FakeDVBKernel;
using vantoro::test::FakeFrontend;
using Props = std::vector<std::pair<uint32_t, uint32_t>>;

// Loads a broadcast capture from the test data folder as shared, immutable bytes, so one capture
// can feed a fake transmitter and also the per-PID counts computed from it.
std::shared_ptr<const std::vector<uint8_t>> Capture(const char* name) {
  const std::string text = vantoro::test::ReadText(std::filesystem::path(VANTORO_TEST_DATA_DIR) / "broadcast" / name);
  return std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end());
}

std::map<uint16_t, int> PacketsPerPID(const std::vector<uint8_t>& ts) {
  std::map<uint16_t, int> out;
  // Counts whole 188-byte packets per PID; the PID is the low five bits of byte 1 followed by byte
  // 2, so bytes 0x40 0x11 give 0x0011. A trailing partial packet is skipped because the loop needs
  // i + 188 to fit.
  for (size_t i = 0; i + 188 <= ts.size(); i += 188) ++out[static_cast<uint16_t>((ts[i + 1] & 0x1F) << 8 | ts[i + 2])];
  return out;
}

// Counts what reaches the device's handlers, and lets a test wait for a count.
struct Receiver : IStreamReceiver, IPacketHandler {
  // The whole-stream path and the filtered path both end in Count, so one Receiver serves either
  // kind of test.
  void OnStreamPacket(const uint8_t* p, size_t) override { Count(p); }
  void OnPacket(const uint8_t* p, uintptr_t) override { Count(p); }
  // Called from the device's side while the test thread waits or reads; the lock guards perPID and
  // total, and notify_all wakes any WaitFor.
  void Count(const uint8_t* p) {
    std::lock_guard lock(mutex);
    ++perPID[static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2])];
    ++total;
    changed.notify_all();
  }
  // Returns false after ten real seconds instead of hanging, so an ASSERT_TRUE around it fails
  // cleanly when packets stop arriving; the manual clock plays no part in this wait.
  bool WaitFor(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return total >= n; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::map<uint16_t, int> perPID;
  int total = 0;
};

// Satellite record with a fixed 27500 symbol rate; tone goes into LNBSelection, which picks the
// band, and lnb is the local oscillator in MHz that the property cases subtract from the
// frequency.
TTuningRecord Satellite(uint32_t mhz, uint8_t polarity, uint8_t tone, uint16_t lnb) {
  TTuningRecord t;
  t.TunerType = 1;
  t.Frequency = mhz;
  t.Symbolrate = 27500;
  t.Polarity = polarity;
  t.LNBSelection = tone;
  t.LNB = lnb;
  return t;
}

// The fake kernel reads the same ManualClock that the device's sleeper advances, so a device
// sleeping while it waits for lock moves the kernel's time forward and lock delays resolve without
// real waiting.
class LinuxDVBDeviceTest : public ::testing::Test {
 protected:
  // Declared before sleeper, kernel and deviceClass, which refer to it; members are built in
  // declaration order, so moving it below them would hand them an unbuilt clock.
  vantoro::core::ManualClock clock;
  vantoro::core::ManualSleeper sleeper{clock};
  // The kernel's time source: the manual clock's monotonic time as whole milliseconds.
  FakeDVBKernel kernel{[this] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic().now().time_since_epoch()).count();
  }};
  // Creates and scans devices over the fake kernel, so it must stay declared after kernel.
  TLinuxDVBDeviceClass deviceClass{kernel};

  // Config for frontend0 of the given adapter, starting from the class defaults that InitEntry
  // sets. InstID follows the dvbN.frontend0 pattern that Open resolves, and
  // FailuresGiveClearMessages replaces it to get a refusal. With UseHardwareFilter set, Open puts
  // the demux on the whole stream (see TheWholeStreamReachesAStreamReceiver), so tests that need
  // per-PID demux filters clear it.
  TDeviceConfig Entry(uint8_t tunerType, int adapter = 0) {
    TDeviceConfig e;
    deviceClass.InitEntry(e);
    e.TunerType = tunerType;
    e.Name = "Tuner " + std::to_string(adapter);
    e.Key = "@tuner" + std::to_string(adapter);
    e.InstID = "dvb" + std::to_string(adapter) + ".frontend0";
    e.DeviceNr = 1;
    e.SetOption(THardwareOption::UseHardwareFilter, true);
    return e;
  }

  // The environment ties the device to the manual clock and sleeper so its waits run on simulated
  // time; the downcast relies on this class creating TLinuxDVBDevice objects.
  std::unique_ptr<TLinuxDVBDevice> Make(const TDeviceConfig& e) {
    TDVBHardware::TEnvironment env;
    env.clock = &clock.monotonic();
    env.sleeper = &sleeper;
    auto hw = deviceClass.CreateDevice(e, env);
    return std::unique_ptr<TLinuxDVBDevice>(static_cast<TLinuxDVBDevice*>(hw.release()));
  }

  // Simulated milliseconds since a time point; nothing in this file advances the clock by hand, so
  // this measures how long the device slept, not how long the test ran.
  double ElapsedMs(vantoro::core::MonotonicClock::time_point since) {
    return std::chrono::duration<double, std::milli>(clock.monotonic().now() - since).count();
  }
};

// --- Property lists ---

TEST(LinuxDVBTuningTest, EachDeliverySystemGetsItsProperties) {
  // Three frontends: one listing many systems, one that knows only annex C and one that knows only
  // ISDB-T; the last two show which system is picked when the tuner cannot take the usual one.
  TFrontendInfo all;
  all.systems = {SYS_DVBS, SYS_DVBS2, SYS_DVBT, SYS_DVBT2, SYS_DVBC_ANNEX_A, SYS_ATSC, SYS_DVBC_ANNEX_B, SYS_ISDBT};
  TFrontendInfo annexC;
  annexC.systems = {SYS_DVBC_ANNEX_C};
  TFrontendInfo isdbOnly;
  isdbOnly.systems = {SYS_ISDBT};

  // Sets only the fields the property lists depend on; the rest keep TTuningRecord's defaults.
  auto record = [](uint8_t type, uint32_t freq, int32_t sr, uint8_t pol, uint8_t satmod, uint8_t fec, uint16_t sub) {
    TTuningRecord t;
    t.TunerType = type;
    t.Frequency = freq;
    t.Symbolrate = sr;
    t.Polarity = pol;
    t.SatModulation = satmod;
    t.FEC = fec;
    t.SubStreamID = sub;
    return t;
  };
  // Each case pairs a record and a frontend with the ISDB option, the expected delivery system and
  // the middle of the expected property list.
  struct Case {
    const char* what;
    TTuningRecord record;
    const TFrontendInfo* info;
    bool isdb;
    uint32_t system;
    Props expected;  // after DTV_CLEAR and DTV_DELIVERY_SYSTEM, before DTV_TUNE
  } cases[] = {
      {"DVB-S, 11778 V low band, 3/4, spectrum inverted", [&] {
         // 11778 MHz minus the 9750 MHz LNB gives the intermediate frequency, 2028 MHz, sent as
         // 2028000 kHz; the symbol rate 27500 becomes 27500000.
         auto t = record(1, 11778, 27500, 1, 0x01 | (3 << 5), 3, 0);
         t.LNB = 9750;
         return t;
       }(), &all, false, SYS_DVBS,
       {{DTV_FREQUENCY, 2028000}, {DTV_SYMBOL_RATE, 27500000}, {DTV_INNER_FEC, FEC_3_4}, {DTV_MODULATION, QPSK},
        {DTV_INVERSION, INVERSION_ON}}},
      {"DVB-S2 8PSK, roll-off 0.20, pilot, stream 5, high band", [&] {
         // High band with a 10600 LNB: 12188 - 10600 = 1588 MHz, sent as 1588000. SubStreamID 6
         // becomes stream id 5, one less than the record's value, as PLP 4 becomes 3 in the DVB-T2
         // case.
         auto t = record(1, 12188, 27500, 0, 0x02 | 0x04 | (2 << 3) | 0x80, 9, 6);
         t.LNB = 10600;
         t.LNBSelection = 1;
         return t;
       }(), &all, false, SYS_DVBS2,
       {{DTV_FREQUENCY, 1588000}, {DTV_SYMBOL_RATE, 27500000}, {DTV_INNER_FEC, FEC_9_10}, {DTV_MODULATION, PSK_8},
        {DTV_INVERSION, INVERSION_AUTO}, {DTV_ROLLOFF, ROLLOFF_20}, {DTV_PILOT, PILOT_ON},
        {DTV_STREAM_ID, 5}}},
      {"DVB-S2 auto modulation, no pilot bit, no stream", [&] {
         // 10744 - 9750 = 994 MHz. FEC 0 becomes FEC_AUTO, and SubStreamID 0 means no stream, so
         // DTV_STREAM_ID carries NO_STREAM_ID_FILTER.
         auto t = record(1, 10744, 22000, 0, 0x04 | (3 << 3), 0, 0);
         t.LNB = 9750;
         return t;
       }(), &all, false, SYS_DVBS2,
       {{DTV_FREQUENCY, 994000}, {DTV_SYMBOL_RATE, 22000000}, {DTV_INNER_FEC, FEC_AUTO}, {DTV_MODULATION, QAM_AUTO},
        {DTV_INVERSION, INVERSION_AUTO}, {DTV_ROLLOFF, ROLLOFF_AUTO}, {DTV_PILOT, PILOT_AUTO},
        {DTV_STREAM_ID, NO_STREAM_ID_FILTER}}},
      {"DVB-T 8 MHz", record(2, 506000, 0, 2, 0, 0, 0), &all, false, SYS_DVBT,
       {{DTV_FREQUENCY, 506000000}, {DTV_BANDWIDTH_HZ, 8000000}, {DTV_CODE_RATE_HP, FEC_AUTO},
        {DTV_CODE_RATE_LP, FEC_AUTO}, {DTV_MODULATION, QAM_AUTO}, {DTV_TRANSMISSION_MODE, TRANSMISSION_MODE_AUTO},
        {DTV_GUARD_INTERVAL, GUARD_INTERVAL_AUTO}, {DTV_HIERARCHY, HIERARCHY_AUTO}, {DTV_INVERSION, INVERSION_AUTO}}},
      {"DVB-T2 7 MHz, PLP 3", record(2, 191500, 0, 1, 0x04, 0, 4), &all, false, SYS_DVBT2,
       {{DTV_FREQUENCY, 191500000}, {DTV_BANDWIDTH_HZ, 7000000}, {DTV_CODE_RATE_HP, FEC_AUTO},
        {DTV_CODE_RATE_LP, FEC_AUTO}, {DTV_MODULATION, QAM_AUTO}, {DTV_TRANSMISSION_MODE, TRANSMISSION_MODE_AUTO},
        {DTV_GUARD_INTERVAL, GUARD_INTERVAL_AUTO}, {DTV_HIERARCHY, HIERARCHY_AUTO}, {DTV_INVERSION, INVERSION_AUTO},
        {DTV_STREAM_ID, 3}}},
      {"DVB-C annex A, QAM 256", record(0, 346000, 6900, 5, 0, 0, 0), &all, false, SYS_DVBC_ANNEX_A,
       {{DTV_FREQUENCY, 346000000}, {DTV_SYMBOL_RATE, 6900000}, {DTV_MODULATION, QAM_256}, {DTV_INNER_FEC, FEC_AUTO},
        {DTV_INVERSION, INVERSION_AUTO}}},
      {"DVB-C annex C on a Japanese tuner, QAM 64", record(0, 99000, 5274, 3, 0, 0, 0), &annexC, false,
       SYS_DVBC_ANNEX_C,
       {{DTV_FREQUENCY, 99000000}, {DTV_SYMBOL_RATE, 5274000}, {DTV_MODULATION, QAM_64}, {DTV_INNER_FEC, FEC_AUTO},
        {DTV_INVERSION, INVERSION_AUTO}}},
      {"ATSC 8VSB at the channel centre", record(3, 57000, 0, 0, 0, 0, 0), &all, false, SYS_ATSC,
       {{DTV_FREQUENCY, 57000000}, {DTV_MODULATION, VSB_8}, {DTV_INVERSION, INVERSION_AUTO}}},
      {"ATSC cable QAM-B 256", record(3, 555000, 0, 5, 0, 0, 0), &all, false, SYS_DVBC_ANNEX_B,
       {{DTV_FREQUENCY, 555000000}, {DTV_MODULATION, QAM_256}, {DTV_INVERSION, INVERSION_AUTO}}},
      {"ISDB-T by the option", record(2, 473143, 0, 0, 0, 0, 0), &all, true, SYS_ISDBT,
       {{DTV_FREQUENCY, 473143000}, {DTV_BANDWIDTH_HZ, 6000000}, {DTV_INVERSION, INVERSION_AUTO},
        {DTV_ISDBT_PARTIAL_RECEPTION, UINT32_MAX}, {DTV_ISDBT_LAYER_ENABLED, 7}}},
      {"ISDB-T on a tuner that knows nothing else", record(2, 473143, 0, 2, 0, 0, 0), &isdbOnly, false, SYS_ISDBT,
       {{DTV_FREQUENCY, 473143000}, {DTV_BANDWIDTH_HZ, 6000000}, {DTV_INVERSION, INVERSION_AUTO},
        {DTV_ISDBT_PARTIAL_RECEPTION, UINT32_MAX}, {DTV_ISDBT_LAYER_ENABLED, 7}}},
  };
  // Non-satellite frequencies are in kHz and go out in Hz, e.g. 506000 becomes 506000000;
  // satellite ones are MHz turned into the intermediate frequency in kHz.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTuneRequest r;
    std::string error;
    TTuneOptions o;
    o.isdb = c.isdb;
    ASSERT_TRUE(MakeTuneRequest(c.record, *c.info, o, r, error)) << error;
    // Every list has the same frame: DTV_CLEAR first, the delivery system second and DTV_TUNE
    // last, so each case holds only the middle.
    Props expected = {{DTV_CLEAR, 0}, {DTV_DELIVERY_SYSTEM, c.system}};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    expected.emplace_back(DTV_TUNE, 0);
    EXPECT_EQ(r.properties, expected);
    EXPECT_EQ(r.system, c.system);
  }
}

TEST(LinuxDVBTuningTest, ARecordTheTunerCannotReceiveIsRefusedWithTheReason) {
  TFrontendInfo t;
  t.systems = {SYS_DVBT};
  TTuningRecord r;
  r.TunerType = 2;
  r.Frequency = 506000;
  r.SatModulation = 0x04;  // T2
  TTuneRequest out;
  std::string error;
  EXPECT_FALSE(MakeTuneRequest(r, t, {}, out, error));
  EXPECT_EQ(error, "the tuner does not receive DVB-T2");
  // The same record is tried as a satellite one, and the message names DVB-S2 instead; the error
  // string is reused, and the second call writes over it.
  r.TunerType = 1;
  EXPECT_FALSE(MakeTuneRequest(r, t, {}, out, error));
  EXPECT_EQ(error, "the tuner does not receive DVB-S2");
}

// Polarities 0 and 2 give 18 V, 1 and 3 give 13 V, and 5 turns the supply off. The tone follows
// the record's LNBSelection alone, because every case tunes 11778 with LNB 0.
TEST(LinuxDVBTuningTest, LNBVoltageAndToneFollowPolarisationAndBand) {
  TFrontendInfo s;
  s.systems = {SYS_DVBS};
  struct Case {
    uint8_t polarity, tone;
    fe_sec_voltage voltage;
    fe_sec_tone_mode toneMode;
  } cases[] = {{0, 0, SEC_VOLTAGE_18, SEC_TONE_OFF}, {1, 1, SEC_VOLTAGE_13, SEC_TONE_ON},
               {2, 0, SEC_VOLTAGE_18, SEC_TONE_OFF}, {3, 0, SEC_VOLTAGE_13, SEC_TONE_OFF},
               {5, 0, SEC_VOLTAGE_OFF, SEC_TONE_OFF}};
  for (const Case& c : cases) {
    TTuneRequest r;
    std::string error;
    ASSERT_TRUE(MakeTuneRequest(Satellite(11778, c.polarity, c.tone, 0), s, {}, r, error));
    EXPECT_EQ(r.lnb.voltage, c.voltage) << int{c.polarity};
    EXPECT_EQ(r.lnb.tone, c.toneMode) << int{c.polarity};
  }
}

// --- Statistics ---

TEST(LinuxDVBSignalTest, KernelUnitsBecomeLevelAndQuality) {
  // A reading is the lock flag, then the scale and value of strength and of signal-to-noise.
  // Decibel values are in thousandths of a dB, so -45000 is -45 dBm. The table fits level = 100 +
  // dBm and quality = 4 × dB, both held to 0..100. Relative values are out of 0xFFFF (0xC000 gives
  // 75). With no figures, lock alone sets quality to 100.
  struct Case {
    const char* what;
    TSignalReading in;
    int32_t level, quality;
  } cases[] = {
      {"dBm and dB", {true, FE_SCALE_DECIBEL, -45000, FE_SCALE_DECIBEL, 18000}, 55, 72},
      {"strong and clean", {true, FE_SCALE_DECIBEL, -20000, FE_SCALE_DECIBEL, 40000}, 80, 100},
      {"below the floor", {false, FE_SCALE_DECIBEL, -120000, FE_SCALE_NOT_AVAILABLE, 0}, 0, 0},
      {"relative", {true, FE_SCALE_RELATIVE, 0xC000, FE_SCALE_RELATIVE, 0x8000}, 75, 50},
      {"no figures, locked", {true}, 0, 100},
  };
  for (const Case& c : cases) {
    const TSignalFigures f = ConvertSignal(c.in);
    EXPECT_EQ(f.level, c.level) << c.what;
    EXPECT_EQ(f.quality, c.quality) << c.what;
  }
  // When bit error counts are present, quality comes from them; bitErrorRate is postErrorBits over
  // postTotalBits, here 1 / 100000.
  TSignalReading ber;
  ber.locked = true;
  ber.hasBitErrors = true;
  ber.postErrorBits = 1;
  ber.postTotalBits = 100000;  // 1e-5: half way on the log scale
  EXPECT_EQ(ConvertSignal(ber).quality, 50);
  EXPECT_DOUBLE_EQ(ConvertSignal(ber).bitErrorRate, 1e-5);
}

// Adapter 0 reports through the statistics API and adapter 1 only through the legacy calls; the
// expected figures are those of the decibel and relative cases in
// KernelUnitsBecomeLevelAndQuality.
TEST_F(LinuxDVBDeviceTest, StatisticsComeFromTheStatisticsAPIOrTheLegacyCalls) {
  FakeFrontend description;
  description.transmitters[506000000] = Capture("test-108-psi.ts");
  kernel.AddFrontend(0, 0, description);
  // The second adapter gets the same frontend with the statistics API turned off.
  description.statsAPI = false;
  kernel.AddFrontend(1, 0, description);
  for (int adapter : {0, 1}) {
    auto device = Make(Entry(2, adapter));
    ASSERT_TRUE(device->Open());
    TTuningRecord t;
    t.TunerType = 2;
    t.Frequency = 506000;
    t.Polarity = 2;
    ASSERT_TRUE(device->SetTuner(t, true));
    const TSignalFigures f = device->ReadSignal();
    EXPECT_TRUE(f.locked);
    EXPECT_TRUE(device->IsSignalLocked());
    if (adapter == 0) {
      EXPECT_EQ(f.level, 55);  // -45 dBm
      EXPECT_EQ(f.quality, 72);  // 18 dB
      EXPECT_DOUBLE_EQ(f.bitErrorRate, 12e-9);
      EXPECT_EQ(f.uncorrectedBlocks, 3);
      EXPECT_EQ(device->GetSignalLevel(), 55);
    } else {
      EXPECT_EQ(f.level, 75);  // 0xC000 of 0xFFFF
      EXPECT_EQ(f.quality, 50);
      EXPECT_EQ(f.uncorrectedBlocks, 3);
    }
  }
}

// --- Detection ---

TEST_F(LinuxDVBDeviceTest, DetectionFindsEveryFrontendWithItsSystemsAndHardware) {
  // A hybrid frontend that lists terrestrial and cable systems, and a satellite one that only
  // answers the older FE_GET_INFO query.
  FakeFrontend hybrid;
  hybrid.name = "Silicon Labs Si2168";
  hybrid.systems = {SYS_DVBT, SYS_DVBT2, SYS_DVBC_ANNEX_A};
  kernel.AddFrontend(0, 0, hybrid);
  FakeFrontend oldSat;
  oldSat.name = "STV090x Multistandard";
  oldSat.systems = {SYS_DVBS, SYS_DVBS2};
  oldSat.enumDelsys = false;  // listed from FE_GET_INFO's type and caps
  kernel.AddFrontend(2, 0, oldSat);
  // The sysfs link gives adapter 0 a bus place; the idVendor and idProduct files of its parent
  // directory become the HardwareID checked below.
  kernel.sysfsLinks["/sys/class/dvb/dvb0.frontend0/device"] = "/sys/devices/pci0000:00/usb1/1-2/1-2:1.0";
  kernel.sysfs["/sys/devices/pci0000:00/usb1/1-2/1-2:1.0/../idVendor"] = "2040";
  kernel.sysfs["/sys/devices/pci0000:00/usb1/1-2/1-2:1.0/../idProduct"] = "8265";

  // Two frontends give three entries: the hybrid one gets one entry per tuner type, marked (1) and
  // (2) with a Cable or Terrestrial suffix, and both share its InstID and sysfs-based key. The
  // satellite frontend has no sysfs place, so its key comes from its InstID.
  std::vector<TDeviceConfig> found;
  deviceClass.ScanDevices(found);
  ASSERT_EQ(found.size(), 3u);
  struct Want {
    uint8_t tunerType;
    const char* name;
    const char* instID;
    const char* key;
    bool dvbs2;
  } want[] = {
      {0, "Silicon Labs Si2168 (1) Cable", "dvb0.frontend0", "@/sys/devices/pci0000:00/usb1/1-2/1-2:1.0#frontend0", false},
      {2, "Silicon Labs Si2168 (2) Terrestrial", "dvb0.frontend0", "@/sys/devices/pci0000:00/usb1/1-2/1-2:1.0#frontend0", true},
      {1, "STV090x Multistandard (3)", "dvb2.frontend0", "@dvb2.frontend0", true},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(found[i].TunerType, want[i].tunerType);
    EXPECT_EQ(found[i].Name, want[i].name);
    EXPECT_EQ(found[i].InstID, want[i].instID);
    EXPECT_EQ(found[i].Key, want[i].key);
    // DeviceNr counts from 1 across all entries found, not per frontend.
    EXPECT_EQ(found[i].DeviceNr, static_cast<int>(i) + 1);
    EXPECT_EQ(found[i].DeviceType, kDeviceTypeBDA);
    // The DVBS2 option marks a second-generation system for the entry's family: T2 on the
    // terrestrial entry, S2 on the satellite one, and nothing on cable.
    EXPECT_EQ(found[i].HasOption(THardwareOption::DVBS2), want[i].dvbs2);
    EXPECT_TRUE(found[i].HasOption(THardwareOption::UseHardwareFilter));
  }
  EXPECT_EQ(found[0].ClassKeys["HardwareID"], "usb:2040:8265");
  EXPECT_EQ(kernel.OpenCount(), 0);  // detection leaves nothing open
}

TEST_F(LinuxDVBDeviceTest, DetectedTunersAreKeptInTheDeviceListFileAndMergedOnTheNextScan) {
  FakeFrontend hybrid;
  hybrid.name = "Hybrid";
  hybrid.systems = {SYS_DVBT, SYS_DVBC_ANNEX_A};
  kernel.AddFrontend(0, 0, hybrid);
  TDeviceClassTable table;
  table.Set(kDeviceTypeBDA, &deviceClass);
  // TDVBDevice serves as the device list here; the free ScanDevices fills it through the class
  // table.
  TDVBDevice list(table, {});
  ScanDevices(list);
  ASSERT_EQ(list.Count(), 2u);
  list.EntryAt(1).Status = kStatusPreferred;  // a setting of the user
  vantoro::core::IniDocument doc;
  EXPECT_EQ(WriteDeviceList(list, doc), 2u);

  // The stick moved to another adapter number: the same key, a new InstID.
  FakeDVBKernel moved{[] { return int64_t{0}; }};
  moved.AddFrontend(3, 0, hybrid);
  TLinuxDVBDeviceClass movedClass{moved};
  TDeviceClassTable movedTable;
  movedTable.Set(kDeviceTypeBDA, &movedClass);
  TDVBDevice reloaded(movedTable, {});
  // Reading brings back both entries with the user's status. The two entries of one hybrid
  // frontend share a key, so the key alone does not tell them apart.
  ReadDeviceList(reloaded, doc);
  ASSERT_EQ(reloaded.Count(), 2u);
  EXPECT_EQ(reloaded.EntryAt(0).Key, reloaded.EntryAt(1).Key);
  EXPECT_EQ(reloaded.EntryAt(1).Status, kStatusPreferred);
  // Keys without a sysfs place follow the adapter number: a moved stick is a new device.
  ScanDevices(reloaded);
  // After the rescan the count is still two and the first entry names dvb3, so the reloaded
  // entries for adapter 0 do not stay beside the new ones.
  ASSERT_EQ(reloaded.Count(), 2u);
  EXPECT_EQ(reloaded.EntryAt(0).InstID, "dvb3.frontend0");
}

// --- Tuning, lock and satellite control ---

TEST_F(LinuxDVBDeviceTest, TuneWaitsForTheLockOnTheClock) {
  FakeFrontend description;
  // The fake frontend reports lock 420 simulated ms after the tune.
  description.lockDelayMs = 420;
  description.transmitters[506000000] = Capture("test-108-psi.ts");
  kernel.AddFrontend(0, 0, description);
  auto device = Make(Entry(2));
  ASSERT_TRUE(device->Open());
  TTuningRecord t;
  t.TunerType = 2;
  t.Frequency = 506000;
  t.Polarity = 2;
  auto start = clock.monotonic().now();
  ASSERT_TRUE(device->SetTuner(t, true));
  // SetTuner waits for lock through the sleeper, so the clock shows at least the lock delay; the
  // upper bound allows up to 50 ms past it for the device's waiting steps.
  EXPECT_GE(ElapsedMs(start), 420);
  EXPECT_LT(ElapsedMs(start), 420 + 50 + 1);
  ASSERT_EQ(kernel.Tunes(0).size(), 1u);
  // In the fake's recorded tunes the delivery system is at index 0 and the frequency at index 1,
  // as the Unicable test also reads them.
  EXPECT_EQ(kernel.Tunes(0)[0][0], std::make_pair(uint32_t{DTV_DELIVERY_SYSTEM}, uint32_t{SYS_DVBT}));

  // A frequency without a transmitter never locks: the tune fails after the time-out.
  t.Frequency = 514000;
  start = clock.monotonic().now();
  EXPECT_FALSE(device->SetTuner(t, true));
  // The failed tune waits out the whole kLockTimeout on the clock, and LastProblem carries the
  // reason.
  EXPECT_GE(ElapsedMs(start), TLinuxDVBDevice::kLockTimeout.count());
  EXPECT_LT(ElapsedMs(start), TLinuxDVBDevice::kLockTimeout.count() + 51);
  EXPECT_NE(device->LastProblem().find("no signal"), std::string::npos) << device->LastProblem();
  EXPECT_FALSE(device->IsTunedTo(t));
}

// The fake records each SEC call in order. Every case first turns the tone off and sets the
// voltage, then sends any DiSEqC message and burst, and sets the band tone just before the tune.
TEST_F(LinuxDVBDeviceTest, SatelliteTuningDrivesTheLNBAndSendsDiSEqC) {
  FakeFrontend description;
  description.systems = {SYS_DVBS, SYS_DVBS2};
  description.lockDelayMs = 0;
  kernel.AddFrontend(0, 0, description);
  struct Case {
    const char* what;
    uint8_t diseqc, polarity, tone;
    std::vector<std::string> events;
  } cases[] = {
      {"no DiSEqC, H high band", 0, 0, 1, {"tone off", "voltage 18", "tone on", "tune"}},
      {"simple A, V low band: committed switch and burst A", 1, 1, 0,
       {"tone off", "voltage 13", "diseqc e0 10 38 f0", "burst A", "tone off", "tune"}},
      {"simple B, H high band: burst B", 2, 0, 1,
       {"tone off", "voltage 18", "diseqc e0 10 38 f7", "burst B", "tone on", "tune"}},
      {"position B option A, H low band", 4, 0, 0,
       {"tone off", "voltage 18", "diseqc e0 10 38 f6", "tone off", "tune"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh device per case, with events cleared after Open, so only the tune's SEC calls are
    // compared.
    auto device = Make(Entry(1));
    ASSERT_TRUE(device->Open());
    kernel.ClearEvents(0);
    // High-band cases tune 11778 with a 10600 LNB, low-band ones 10744 with 9750.
    TTuningRecord t = Satellite(c.tone ? 11778 : 10744, c.polarity, c.tone, c.tone ? 10600 : 9750);
    t.DiseqC = c.diseqc;
    // No transmitter is set up, so the return value is left unchecked; only the events up to the
    // tune matter.
    device->SetTuner(t, true);
    EXPECT_EQ(kernel.Events(0), c.events);
  }
}

TEST_F(LinuxDVBDeviceTest, UnicableSendsTheChannelChangeOnTheHighSupplyAndTunesTheUserBand) {
  FakeFrontend description;
  description.systems = {SYS_DVBS, SYS_DVBS2};
  description.lockDelayMs = 0;
  description.transmitters[1210000] = Capture("test-108-psi.ts");
  kernel.AddFrontend(0, 0, description);
  TDeviceConfig e = Entry(1);
  // SlotFrequency and Slot choose the user band; the fake transmitter sits at 1210000 kHz, which
  // is what the tuner is sent.
  e.SlotFrequency = 1210;
  e.Slot = 0;
  e.SetOption(THardwareOption::LNBOff, true);
  auto device = Make(e);
  ASSERT_TRUE(device->Open());
  kernel.ClearEvents(0);
  // The channel change goes out while the supply is at 18 V; afterwards the supply drops to 13 V
  // and the tone stays off before the tune.
  ASSERT_TRUE(device->SetTuner(Satellite(11778, 1, 1, 10600), true)) << device->LastProblem();
  EXPECT_EQ(kernel.Events(0), (std::vector<std::string>{"tone off", "voltage 18", "diseqc e0 10 5a 04 f7",
                                                       "voltage 13", "tone off", "tune"}));
  // The tuner sees the user band: 10960 - 9750 MHz.
  EXPECT_EQ(kernel.Tunes(0).back()[1], std::make_pair(uint32_t{DTV_FREQUENCY}, uint32_t{1210000}));

  // Closing powers the user band off and the LNB supply with it.
  kernel.ClearEvents(0);
  // Close is checked with LNBOff set in the config; it sends one more message and ends with the
  // supply off.
  device->Close();
  EXPECT_EQ(kernel.Events(0), (std::vector<std::string>{"tone off", "voltage 18", "diseqc e0 10 5a 00 00",
                                                       "tone off", "voltage off"}));
}

// --- PID filters and the data path ---

TEST_F(LinuxDVBDeviceTest, PIDFiltersProgramTheDemux) {
  FakeFrontend description;
  // maxPIDs 4 leaves room for four single-PID filters. With 0x11 already set, adding 0x200..0x203
  // asks for five, so the demux switches to the whole stream, PID 0x2000. Removing three of them
  // leaves two, and single PIDs return.
  description.maxPIDs = 4;
  kernel.AddFrontend(0, 0, description);
  TDeviceConfig e = Entry(2);
  e.SetOption(THardwareOption::UseHardwareFilter, false);
  auto device = Make(e);
  ASSERT_TRUE(device->Open());
  EXPECT_FALSE(kernel.DemuxStarted(0));  // nothing asked for yet
  Receiver r;
  // Steps run in order on one device, and each builds on the filters the previous one left.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::set<uint16_t> pids;
  } steps[] = {
      {"first PID sets the filter", [&] { device->AddPIDFilter(0, 0, &r, 0); }, {0}},
      {"more are added", [&] {
         device->BeginUpdate();
         device->AddPIDFilter(0x11, 0, &r, 0);
         device->AddPIDFilter(0x100, 0, &r, 0);
         device->EndUpdate();
       }, {0, 0x11, 0x100}},
      {"a second handler on a PID changes nothing", [&] { device->AddPIDFilter(0x11, 1, &r, 7); }, {0, 0x11, 0x100}},
      {"removal", [&] { device->DelPIDFilter(0x100, &r, 0); }, {0, 0x11}},
      {"the first PID can go too", [&] { device->DelPIDFilter(0, &r, 0); }, {0x11}},
      {"beyond the hardware's filters: the whole stream", [&] {
         for (uint16_t pid : {0x200, 0x201, 0x202, 0x203}) device->AddPIDFilter(pid, 0, &r, 0);
       }, {0x2000}},
      {"back within them: single PIDs again", [&] {
         for (uint16_t pid : {0x200, 0x201, 0x202}) device->DelPIDFilter(pid, &r, 0);
       }, {0x11, 0x203}},
      {"none: the demux stops", [] {}, {}},
  };
  // A step with an empty PID set calls ClearPids instead of its change; this is how the last step
  // stops the demux.
  for (auto& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.pids.empty()) {
      device->ClearPids();
      EXPECT_FALSE(kernel.DemuxStarted(0));
    } else {
      s.change();
      EXPECT_TRUE(kernel.DemuxStarted(0));
    }
    EXPECT_EQ(kernel.DemuxPIDs(0), s.pids);
  }
}

TEST_F(LinuxDVBDeviceTest, TheReaderFeedsThePacketsOfTheFilteredPIDsAndSurvivesAnOverflow) {
  const auto capture = Capture("test-108-psi.ts");
  const auto perPID = PacketsPerPID(*capture);
  FakeFrontend description;
  description.lockDelayMs = 10;
  description.transmitters[506000000] = capture;
  kernel.AddFrontend(0, 0, description);
  TDeviceConfig e = Entry(2);
  e.SetOption(THardwareOption::UseHardwareFilter, false);
  auto device = Make(e);
  ASSERT_TRUE(device->Open());
  Receiver r;
  device->AddPIDFilter(0, 0, &r, 0);
  device->AddPIDFilter(0x11, 0, &r, 0);
  // The buffer runs over before the first read.
  kernel.InjectDvrError(0, EOVERFLOW);
  TTuningRecord t;
  t.TunerType = 2;
  t.Frequency = 506000;
  t.Polarity = 2;
  ASSERT_TRUE(device->SetTuner(t, true));
  // Only the two filtered PIDs count, and the totals must equal the capture's full counts for
  // them, so the reader loses none of their packets past the overflow.
  const int expected = perPID.at(0) + perPID.at(0x11);
  ASSERT_TRUE(r.WaitFor(expected));
  // Close stops delivery before the counts are read, so total cannot grow between the checks;
  // OpenCount 0 shows that no fake handle stays open.
  device->Close();
  EXPECT_EQ(r.total, expected);
  EXPECT_EQ(r.perPID[0], perPID.at(0));
  EXPECT_EQ(r.perPID[0x11], perPID.at(0x11));
  EXPECT_EQ(device->Overflows(), 1u);
  EXPECT_EQ(kernel.OpenCount(), 0);
}

TEST_F(LinuxDVBDeviceTest, TheWholeStreamReachesAStreamReceiver) {
  const auto capture = Capture("test-108-psi.ts");
  FakeFrontend description;
  description.lockDelayMs = 0;
  description.transmitters[506000000] = capture;
  kernel.AddFrontend(0, 0, description);
  auto device = Make(Entry(2));
  ASSERT_TRUE(device->Open());
  // With UseHardwareFilter set, Open puts the demux on the whole stream before any receiver is
  // added.
  EXPECT_EQ(kernel.DemuxPIDs(0), (std::set<uint16_t>{kWholeStreamPID}));
  Receiver r;
  device->AddStreamReceiver(&r);
  TTuningRecord t;
  t.TunerType = 2;
  t.Frequency = 506000;
  t.Polarity = 2;
  ASSERT_TRUE(device->SetTuner(t, true));
  // Every whole packet of the capture must arrive: its size divided by 188.
  ASSERT_TRUE(r.WaitFor(static_cast<int>(capture->size() / 188)));
  device->RemoveStreamReceiver(&r);
}

// --- Errors ---

TEST_F(LinuxDVBDeviceTest, FailuresGiveClearMessages) {
  FakeFrontend description;
  kernel.AddFrontend(0, 0, description);
  // Adapter 0 is busy, adapter 1 lacks firmware, adapter 7 does not exist, and an InstID outside
  // the dvbN.frontend0 pattern names no frontend.
  description.firmwareMissing = true;
  kernel.AddFrontend(1, 0, description);
  kernel.SetBusy(0, true);

  auto busy = Make(Entry(2, 0));
  EXPECT_FALSE(busy->Open());
  EXPECT_NE(busy->LastProblem().find("in use by another program (EBUSY)"), std::string::npos) << busy->LastProblem();
  // A refused open leaves no handle behind in the fake kernel.
  EXPECT_EQ(kernel.OpenCount(), 0);

  auto noFirmware = Make(Entry(2, 1));
  // Missing firmware does not stop Open; it only shows at the tune.
  ASSERT_TRUE(noFirmware->Open());
  TTuningRecord t;
  t.TunerType = 2;
  t.Frequency = 506000;
  EXPECT_FALSE(noFirmware->SetTuner(t, true));
  EXPECT_NE(noFirmware->LastProblem().find("firmware"), std::string::npos) << noFirmware->LastProblem();

  auto missing = Make(Entry(2, 7));
  EXPECT_FALSE(missing->Open());
  EXPECT_NE(missing->LastProblem().find("is gone"), std::string::npos) << missing->LastProblem();

  TDeviceConfig noAddress = Entry(2);
  noAddress.InstID = "something else";
  auto unnamed = Make(noAddress);
  EXPECT_FALSE(unnamed->Open());
  EXPECT_NE(unnamed->LastProblem().find("names no frontend"), std::string::npos);
}

TEST_F(LinuxDVBDeviceTest, AnUnpluggedTunerEndsItsReaderAndClosesCleanly) {
  FakeFrontend description;
  description.lockDelayMs = 0;
  description.transmitters[506000000] = Capture("test-108-psi.ts");
  kernel.AddFrontend(0, 0, description);
  auto device = Make(Entry(2));
  ASSERT_TRUE(device->Open());
  Receiver r;
  device->AddStreamReceiver(&r);
  TTuningRecord t;
  t.TunerType = 2;
  t.Frequency = 506000;
  ASSERT_TRUE(device->SetTuner(t, true));
  ASSERT_TRUE(r.WaitFor(1));
  // Unplug ends the fake adapter while the reader is delivering packets.
  kernel.Unplug(0);
  device->StopStreaming();  // joins the reader, which has seen the end by now or sees it now
  device->RemoveStreamReceiver(&r);
  // After the unplug, SetTuner fails and the device reports Gone and not ready, yet Close still
  // leaves no open handle.
  EXPECT_FALSE(device->SetTuner(t, true));
  EXPECT_TRUE(device->Gone());
  EXPECT_FALSE(device->IsReady());
  EXPECT_NE(device->LastProblem().find("gone"), std::string::npos) << device->LastProblem();
  device->Close();
  EXPECT_EQ(kernel.OpenCount(), 0);
}

}  // namespace

// Device claims across running copies of the program: the device list asks
// the instance table through the controller's claims.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/IpcNamespace.h"
#include "app/SingleInstance.h"
#include "controller/DeviceListPort.h"
#include "core/Log.h"
#include "hardware/FakeDevice.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro;
using vantoro::controller::InstanceTableClaims;

channels::TTuningRecord Sat(uint32_t frequency, uint8_t polarity) {
  channels::TTuningRecord r;
  r.TunerType = channels::kSatellite;
  r.Frequency = frequency;
  r.Symbolrate = 27500;
  r.LNB = 9750;
  r.Polarity = polarity;
  r.OrbitalPos = 192;
  r.SID = 1;
  return r;
}

// Holds a device for the live picture as the main window does.
struct Client {
  Client(hardware::TDVBDevice& list, std::string name) : list(list), owner(std::move(name), hardware::kOwnerLive) {}
  ~Client() {
    if (device) list.ReleaseHardware(device, owner);
  }
  bool Watch(const channels::TTuningRecord& t) {
    hardware::TDVBHardware* d = list.AllocateHardware(t, owner);
    if (!d) return false;
    if (device) list.ReleaseHardware(device, owner);
    device = d;
    device->SetTuner(t, true);
    return true;
  }
  hardware::TDVBDevice& list;
  hardware::TDeviceOwner owner;
  hardware::TDVBHardware* device = nullptr;
};

// Two running copies: this process and a stand-in copy of the program, both
// in one instance table. A tuner the other copy holds is skipped here, and
// one open here is reported as held to the other copy until it is released.
TEST(DeviceClaimsAcrossCopies, TheInstanceTableKeepsTwoCopiesOffOneTuner) {
  vantoro::test::TempDir dir;
  vantoro::test::IpcNamespace ns;
  std::filesystem::create_directories(dir.path() / "a");
  std::filesystem::create_directories(dir.path() / "b");
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);  // the hand-off sockets of both copies
  core::TLog log(dir.path() / "a", {});
  app::TSingleInstance::Outcome outcome;
  auto self = app::TSingleInstance::CheckInstance(
      app::TSingleInstance::Identity::OfThisProcess((dir.path() / "a").string() + "/"), ns.names(), {}, log, outcome);
  ASSERT_TRUE(self);
  app::SetSingleInstance(self.get());

  vantoro::test::Subprocess other({INSTANCE_PROBE, (dir.path() / "b").string() + "/", ns.name()},
                                  {"XDG_RUNTIME_DIR=" + dir.path().string()});
  ASSERT_EQ(other.readLine(), "outcome continue");
  auto ask = [&](const std::string& command) {
    other.writeLine(command);
    return other.readLine().value_or("<none>");
  };
  ASSERT_EQ(ask("claim 2 tuner-1"), "claim 1");

  hardware::test::TFakeDeviceClass cls;
  hardware::TDeviceClassTable table;
  table.Set(hardware::kDeviceTypeBDA, &cls);
  {
    hardware::TDVBDevice list{table, {}, InstanceTableClaims()};
    for (const char* key : {"tuner-1", "tuner-2"}) {
      hardware::TDeviceEntry* e = list.NewEntry(hardware::kDeviceTypeBDA);
      e->Key = e->Name = e->InstID = key;
      e->TunerType = channels::kSatellite;
      e->DeviceNr = static_cast<int32_t>(list.Count());
    }
    Client live(list, "TfrmMain");
    ASSERT_TRUE(live.Watch(Sat(11000, 1)));
    EXPECT_EQ(list.IndexOfHardware(live.device), 1);  // tuner-1 belongs to the other copy
    EXPECT_EQ(ask("claim 0 tuner-2"), "claim 0");
    list.ReleaseHardware(live.device, live.owner);
    live.device = nullptr;
    EXPECT_EQ(ask("claim 0 tuner-2"), "claim 1");

    ASSERT_EQ(ask("claim 3 tuner-1"), "claim 1");
    ASSERT_TRUE(live.Watch(Sat(11000, 1)));
    EXPECT_EQ(list.IndexOfHardware(live.device), 0);  // free again, and the first choice
    EXPECT_EQ(ask("claim 0 tuner-1"), "claim 0");
  }
  other.writeLine("exit");
  EXPECT_EQ(other.wait(), 0);
  app::SetSingleInstance(nullptr);
}

}  // namespace

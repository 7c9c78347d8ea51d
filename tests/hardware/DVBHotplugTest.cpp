/*
 * Tests hot-plug handling of DVB tuners in two ways. The first test drives a TDVBHotplugWatch over
 * a temporary folder. It creates and removes adapter folders and waits on a condition variable
 * until the watch's callback has fired the expected number of times. The second test runs a fake
 * kernel on a manual clock: it plugs a frontend in, rescans with RefreshDevices into a TDVBDevice
 * list and its file, and lets a recording own the tuner. It then unplugs the tuner, expects the
 * owner to be told and the entry dropped from list and file, and finally plugs in a second stick.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/Clock.h"
#include "core/Sleeper.h"
#include "dvbsim/FakeDVBKernel.h"
#include "hardware/DVBHotplug.h"
#include "hardware/DeviceListFile.h"
#include "hardware/DeviceOwner.h"
#include "hardware/LinuxDVBDevice.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro::hardware;
using vantoro::test::FakeDVBKernel;
using vantoro::test::FakeFrontend;
using vantoro::test::TempDir;

// Counts the watch's calls and lets the test wait for the next one.
struct Calls {
  // Runs on the watch's thread. The lock pairs with WaitFor's predicate check, so an increment
  // that lands between the check and the sleep cannot be missed.
  void Add() {
    std::lock_guard lock(mutex);
    ++count;
    changed.notify_all();
  }
  // The count is cumulative, so WaitFor(3) returns at once if three calls already came. It returns
  // false after ten seconds, so a watch that never fires fails the ASSERT instead of hanging the
  // test.
  bool WaitFor(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
};

TEST(DVBHotplugWatchTest, AdaptersComingAndGoingAreReportedOncePerBurst) {
  TempDir dir;
  const auto dvb = dir.path() / "dvb";
  Calls calls;
  // The callback runs on the watch's own thread, hence the locked counter.
  TDVBHotplugWatch watch(dvb, [&] { calls.Add(); });
  ASSERT_TRUE(watch.Running());

  // The first adapter makes the folder; its nodes follow at once.
  std::filesystem::create_directories(dvb / "adapter0");
  // The folder and its three nodes form one burst. If this burst produced more than one call, the
  // later WaitFor steps would pass early and the final count would exceed four.
  for (const char* node : {"frontend0", "demux0", "dvr0"}) std::ofstream(dvb / "adapter0" / node).put('x');
  ASSERT_TRUE(calls.WaitFor(1));

  std::filesystem::create_directories(dvb / "adapter1");
  std::ofstream(dvb / "adapter1/frontend0").put('x');
  ASSERT_TRUE(calls.WaitFor(2));

  // Removing the whole adapter folder, nodes included, is expected to give exactly one more call.
  std::filesystem::remove_all(dvb / "adapter0");
  ASSERT_TRUE(calls.WaitFor(3));

  // Other nodes beside the folder do not count.
  std::ofstream(dir.path() / "tty99").put('x');
  // The tty99 file written beside the dvb folder must not add a call, so only this removal brings
  // the count to four.
  std::filesystem::remove_all(dvb / "adapter1");
  ASSERT_TRUE(calls.WaitFor(4));
  EXPECT_EQ(calls.count, 4);
}

TEST(DVBHotplugTest, APulledTunerIsTakenFromItsOwnerAndANewOneAppears) {
  TempDir dir;
  vantoro::core::ManualClock clock;
  vantoro::core::ManualSleeper sleeper{clock};
  // The fake kernel reads time from the manual clock in milliseconds, so nothing in this test
  // waits on real time.
  FakeDVBKernel kernel{[&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic().now().time_since_epoch()).count();
  }};
  FakeFrontend description;
  description.systems = {SYS_DVBT};
  // A lock delay of zero lets the frontend report lock without the manual clock ever being
  // advanced.
  description.lockDelayMs = 0;
  const std::vector<uint8_t> packets(188 * 50, 0);
  auto stream = std::make_shared<std::vector<uint8_t>>(packets);
  // The stream is fifty 188-byte blocks, each starting with 0x47, and is registered as the
  // transmitter at 506000000.
  for (size_t i = 0; i < stream->size(); i += 188) (*stream)[i] = 0x47;
  description.transmitters[506000000] = stream;
  kernel.AddFrontend(0, 0, description);
  TLinuxDVBDeviceClass tuners{kernel};
  TDeviceClassTable table;
  // Only the BDA slot holds a class, so a refresh sees nothing but the fake kernel's frontends.
  table.Set(kDeviceTypeBDA, &tuners);
  TDVBHardware::TEnvironment env;
  env.clock = &clock.monotonic();
  env.sleeper = &sleeper;
  TDVBDevice list(table, env);
  const auto file = dir.path() / "hardware.ini";
  // RefreshDevices scans into list and writes the file. Both are checked again after each plug
  // change.
  ASSERT_TRUE(RefreshDevices(list, file));
  ASSERT_EQ(list.Count(), 1u);

  // A recording holds the tuner and releases it when told.
  TDeviceOwner recording("recording", kOwnerRecording);
  TDVBHardware* device = nullptr;
  int told = 0;
  // The handler must release the device itself. The later checks expect the pointer nulled by
  // ReleaseHardware and the entry gone.
  recording.OnNotify = [&](uint8_t reason, TDeviceOwner*) {
    ++told;
    EXPECT_EQ(reason, kNotifyGoingAway);
    list.ReleaseHardware(device, recording);
    return true;
  };
  vantoro::channels::TTuningRecord t;
  // Type 2 fits the frontend above, which offers only SYS_DVBT.
  t.TunerType = 2;
  t.Frequency = 506000;
  device = list.AllocateHardware(t, recording);
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(device->SetTuner(t, true));

  kernel.Unplug(0);
  // The refresh after the unplug must tell the owner exactly once, close every node the fake
  // kernel had open, and drop the dvb0.frontend0 section from the file.
  ASSERT_TRUE(RefreshDevices(list, file));
  EXPECT_EQ(told, 1);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(kernel.OpenCount(), 0);
  EXPECT_EQ(vantoro::test::ReadText(file).find("dvb0.frontend0"), std::string::npos);

  // Another stick is plugged in.
  description.name = "Second stick";
  // The stick is added as adapter 1, so the new entry's InstID shows the new adapter number rather
  // than reusing dvb0.
  kernel.AddFrontend(1, 0, description);
  ASSERT_TRUE(RefreshDevices(list, file));
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.EntryAt(0).InstID, "dvb1.frontend0");
  EXPECT_NE(vantoro::test::ReadText(file).find("Second stick"), std::string::npos);
}

}  // namespace

// The SAT>IP device's settings: servers found by the discovery are offered,
// choosing one takes its address, port and UDN; a SAT>IP device is added to
// the device list from the hardware page and kept in "hardware.ini".

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>

#include "app/Settings.h"
#include "hardware/DeviceList.h"
#include "hardware/DeviceListFile.h"
#include "network/NetworkDeviceClasses.h"
#include "support/TempDir.h"
#include "ui/options/HardwarePage.h"
#include "ui/options/SatIPSettingsDialog.h"

namespace {

using namespace vantoro;
using namespace vantoro::ui::options;

network::TUPnPServer Server(const char* address, uint16_t port, const char* name, const char* udn) {
  network::TUPnPServer s;
  s.Address = address;
  s.RTSPPort = port;
  s.FriendlyName = name;
  s.UDN = udn;
  return s;
}

TEST(SatIPSettings, AChosenServerIsTakenIntoTheEntry) {
  hardware::TDeviceEntry entry;
  entry.Name = "RTSP Network Device";
  entry.ClassKeys["DVBServerIP"] = "192.168.1.20";
  entry.ClassKeys["ServerUUID"] = "uuid:b";
  SatIPSettingsDialog dialog(entry, false);
  EXPECT_EQ(dialog.windowTitle(), "SAT>IP RTSP Settings");
  dialog.setServers({Server("192.168.1.10", 554, "Attic", "uuid:a"), Server("192.168.1.20", 8554, "Cellar", "uuid:b")});
  auto* list = dialog.findChild<QListWidget*>("Servers");
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), "Attic");
  EXPECT_EQ(list->currentRow(), 1) << "the configured server is preselected";
  list->setCurrentRow(0);
  dialog.findChild<QLineEdit*>("StartPort")->setText("53000");
  dialog.findChild<QLineEdit*>("EndPort")->setText("53004");  // too small a range
  dialog.accept();
  EXPECT_TRUE(dialog.changed());
  EXPECT_EQ(entry.Name, "Attic");
  EXPECT_EQ(entry.ClassKeys["DVBServerIP"], "192.168.1.10");
  EXPECT_EQ(entry.ClassKeys["ServerPort"], "554");
  EXPECT_EQ(entry.ClassKeys["ServerUUID"], "uuid:a");
  EXPECT_EQ(entry.ClassKeys["RTSPBasePort"], "53000");
  EXPECT_EQ(entry.ClassKeys["RTSPPortRange"], "100");
  EXPECT_TRUE(entry.Present);
}

TEST(SatIPSettings, TheAddressTakesNoOtherCharacters) {
  hardware::TDeviceEntry entry;
  SatIPSettingsDialog dialog(entry, false);
  auto* address = dialog.findChild<QLineEdit*>("ServerAddress");
  int at = 0;
  QString text = "dish;rm -rf";
  EXPECT_NE(address->validator()->validate(text, at), QValidator::Acceptable);
  text = "dish-1.local";
  EXPECT_EQ(address->validator()->validate(text, at), QValidator::Acceptable);
}

TEST(SatIPSettings, ASatIPDeviceAddedOnTheHardwarePageIsSaved) {
  test::TempDir config;
  app::TSettings settings{config / "dvboptions.ini"};
  hardware::TStandardDeviceClasses classes{config.path()};
  hardware::TDVBDevice devices{classes.Table(), {}};
  network::InstallNetworkDeviceClasses(classes);
  OptionsContext context{settings, config.path(), config.path()};
  context.devices = &devices;
  auto dialogs = StandardDeviceDialogs();
  ASSERT_TRUE(dialogs.count(hardware::kDeviceTypeRTSP));
  // In place of the modal dialog: the user picks a server.
  dialogs[hardware::kDeviceTypeRTSP] = [](QWidget*, hardware::TDeviceEntry& e, OptionsContext&) {
    e.ClassKeys["DVBServerIP"] = "127.0.0.1";
    return true;
  };
  HardwarePage page(context, dialogs);
  const int first = page.addSatIPDevice();
  const int second = page.addSatIPDevice();
  ASSERT_GE(first, 0);
  ASSERT_TRUE(page.openSettings(second));
  page.apply();
  hardware::TDVBDevice loaded{classes.Table(), {}};
  ASSERT_TRUE(hardware::LoadDeviceList(loaded, config / hardware::kDeviceListFileName));
  ASSERT_EQ(loaded.Count(), 2u);
  EXPECT_EQ(loaded.EntryAt(0).Key, "SATIP-0");
  EXPECT_EQ(loaded.EntryAt(1).Key, "SATIP-1");
  EXPECT_FALSE(loaded.EntryAt(0).Present) << "no server yet";
  EXPECT_TRUE(loaded.EntryAt(1).Present);
  EXPECT_EQ(loaded.EntryAt(1).Name, "RTSP Network Device");
}

}  // namespace

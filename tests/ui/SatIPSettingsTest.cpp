// The SAT>IP device's settings: servers found by the discovery are offered,
// choosing one takes its address, port and UDN; a SAT>IP device is added to
// the device list from the hardware page and kept in "hardware.ini". The
// IPTV device's settings: its name, the interface to join on and the
// buffers, opened from the hardware page.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <fstream>

#include "app/Settings.h"
#include "hardware/DeviceList.h"
#include "hardware/DeviceListFile.h"
#include "network/NetworkDeviceClasses.h"
#include "network/NetworkStream.h"
#include "support/TempDir.h"
#include "ui/options/HardwarePage.h"
#include "ui/options/IPTVSettingsDialog.h"
#include "ui/options/SatIPSettingsDialog.h"

namespace {

using namespace vantoro;
using namespace vantoro::ui::options;

// Builds a discovery result holding only the fields that the dialog lists or takes over.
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
  // Choosing row 0 replaces the name, address, port and UUID with that server's values and marks
  // the entry present.
  EXPECT_EQ(entry.Name, "Attic");
  EXPECT_EQ(entry.ClassKeys["DVBServerIP"], "192.168.1.10");
  EXPECT_EQ(entry.ClassKeys["ServerPort"], "554");
  EXPECT_EQ(entry.ClassKeys["ServerUUID"], "uuid:a");
  // The entered ports 53000 to 53004 span only five, and the stored RTSPPortRange is expected to
  // be 100.
  EXPECT_EQ(entry.ClassKeys["RTSPBasePort"], "53000");
  EXPECT_EQ(entry.ClassKeys["RTSPPortRange"], "100");
  EXPECT_TRUE(entry.Present);
}

TEST(SatIPSettings, TheServersModelOffersTheProtocolOrTheCAM) {
  // Each case gives the model name, the object name of the combo shown, the index chosen in it,
  // the expected isRS and RTPUseTCP texts, and the expected HasCI.
  struct Case {
    const char* model;
    const char* protocolOrCam;  // object name of the choice shown, or none
    int choose;
    const char* kind;
    const char* useTCP;
    bool hasCI;
  };
  for (const Case& c : {Case{"Vantoro Mediaserver", "Protocol", 1, "1", "1", false},
                        Case{"OctopusNet", "CIAssignment", 3, "2", "3", true},
                        Case{"OctopusNet", "CIAssignment", 0, "2", "0", false},
                        Case{"TestDish", nullptr, 0, "0", "0", false}}) {
    hardware::TDeviceEntry entry;
    // HasCI starts set, so the OctopusNet case that chooses index 0 shows that accepting clears
    // it.
    entry.SetOption(hardware::THardwareOption::HasCI, true);
    SatIPSettingsDialog dialog(entry, false);
    auto server = Server("192.168.1.10", 554, "Server", "uuid:a");
    server.ModelName = c.model;
    dialog.setServers({server});
    dialog.chooseServer(0);
    auto* protocol = dialog.findChild<QComboBox*>("Protocol");
    auto* cam = dialog.findChild<QComboBox*>("CIAssignment");
    // For a known model exactly one of Protocol and CIAssignment is visible, and neither is for
    // "TestDish"; both combos exist with their items in every case.
    EXPECT_EQ(protocol->isVisibleTo(&dialog), c.protocolOrCam && std::string(c.protocolOrCam) == "Protocol") << c.model;
    EXPECT_EQ(cam->isVisibleTo(&dialog), c.protocolOrCam && std::string(c.protocolOrCam) == "CIAssignment") << c.model;
    EXPECT_EQ(protocol->itemText(1), "TCP");
    EXPECT_EQ(cam->itemText(1), "Any C");
    if (c.protocolOrCam) dialog.findChild<QComboBox*>(c.protocolOrCam)->setCurrentIndex(c.choose);
    dialog.accept();
    EXPECT_EQ(entry.ClassKeys["isRS"], c.kind) << c.model;
    // For OctopusNet the expected RTPUseTCP text equals the chosen CAM index, 3 or 0; for the
    // Vantoro model it is the protocol index 1, "TCP".
    EXPECT_EQ(entry.ClassKeys["RTPUseTCP"], c.useTCP) << c.model;
    // HasCI is checked only for the CAM kind "2".
    if (std::string(c.kind) == "2") {
      EXPECT_EQ(entry.HasOption(hardware::THardwareOption::HasCI), c.hasCI) << c.choose;
    }
  }
}

TEST(SatIPSettings, TheAddressTakesNoOtherCharacters) {
  hardware::TDeviceEntry entry;
  SatIPSettingsDialog dialog(entry, false);
  auto* address = dialog.findChild<QLineEdit*>("ServerAddress");
  int at = 0;
  QString text = "dish;rm -rf";
  // The ';' and the space make the text unacceptable, while letters, digits, '-' and '.' form an
  // acceptable host name.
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
  // Both devices are added without their settings; only the second is then opened, so only it gets
  // an address.
  const int first = page.addSatIPDevice();
  const int second = page.addSatIPDevice();
  ASSERT_GE(first, 0);
  ASSERT_TRUE(page.openSettings(second));
  // apply writes the device list file, which is then read back into a new list.
  page.apply();
  hardware::TDVBDevice loaded{classes.Table(), {}};
  ASSERT_TRUE(hardware::LoadDeviceList(loaded, config / hardware::kDeviceListFileName));
  ASSERT_EQ(loaded.Count(), 2u);
  // Keys number the SAT>IP entries from 0 in the order they were added.
  EXPECT_EQ(loaded.EntryAt(0).Key, "SATIP-0");
  EXPECT_EQ(loaded.EntryAt(1).Key, "SATIP-1");
  EXPECT_FALSE(loaded.EntryAt(0).Present) << "no server yet";
  EXPECT_TRUE(loaded.EntryAt(1).Present);
  // The name stays the class default, because the stub set only the address.
  EXPECT_EQ(loaded.EntryAt(1).Name, "RTSP Network Device");
}

TEST(IPTVSettings, TheInterfaceAndBuffersAreTakenIntoTheEntry) {
  struct Case {
    const char* what;
    const char* nicBefore;
    int choose;  // row of the interface list, -1 to leave it
    int buffers;
    const char* nicAfter;
    bool changed;
  };
  // Rows: "Automatic", 127.0.0.1, 192.168.1.5, then an address set before
  // that the machine no longer has.
  for (const Case& c : {Case{"an address chosen", "0.0.0.0", 2, 20, "192.168.1.5", true},
                        Case{"automatic chosen", "192.168.1.5", 0, 7, "0.0.0.0", true},
                        Case{"an address gone from the machine is kept", "10.9.9.9", -1, 7, "10.9.9.9", false},
                        Case{"nothing changed", "127.0.0.1", -1, 7, "127.0.0.1", false}}) {
    hardware::TDeviceEntry entry;
    entry.DeviceType = hardware::kDeviceTypeIPTV;
    entry.Name = "IPTV Network Device";
    entry.ClassKeys["MulticastNIC"] = c.nicBefore;
    entry.ClassKeys["MCBuffers"] = "7";
    // Only these two addresses are offered besides "Automatic"; a stored address not among them
    // gets its own row, so currentData still equals the stored text.
    IPTVSettingsDialog dialog(entry, {"127.0.0.1", "192.168.1.5"});
    EXPECT_EQ(dialog.windowTitle(), "Network Settings");
    ASSERT_TRUE(dialog.findChild<QGroupBox*>());
    EXPECT_EQ(dialog.findChild<QGroupBox*>()->title(), "DVB &Multicast");
    auto* nic = dialog.findChild<QComboBox*>("Interface");
    EXPECT_EQ(nic->itemText(0), "Automatic") << c.what;
    EXPECT_EQ(nic->currentData().toString().toStdString(), c.nicBefore) << c.what;
    if (c.choose >= 0) nic->setCurrentIndex(c.choose);
    // The buffer count is written back as decimal text even when it is unchanged.
    dialog.findChild<QSpinBox*>("Buffers")->setValue(c.buffers);
    dialog.accept();
    // Only a new interface or a new buffer count sets changed; a kept address with 7 buffers
    // leaves it false.
    EXPECT_EQ(dialog.changed(), c.changed) << c.what;
    EXPECT_EQ(entry.ClassKeys["MulticastNIC"], c.nicAfter) << c.what;
    EXPECT_EQ(entry.ClassKeys["MCBuffers"], std::to_string(c.buffers)) << c.what;
  }
}

TEST(IPTVSettings, OpenedFromTheHardwarePageAndSaved) {
  test::TempDir config;
  {
    std::ofstream f(config / hardware::kDeviceListFileName);
    // A device list file with one IPTV section and CRLF line ends, loaded before the page is
    // built.
    f << "[IPTV]\r\nDeviceType=5\r\nTunerType=4\r\nStatus=1\r\nName=IPTV\r\nInstID=iptv0\r\nDeviceNr=0\r\n"
         "MulticastNIC=0.0.0.0\r\nMCBuffers=7\r\n";
  }
  app::TSettings settings{config / "dvboptions.ini"};
  hardware::TStandardDeviceClasses classes{config.path()};
  hardware::TDVBDevice devices{classes.Table(), {}};
  network::InstallNetworkDeviceClasses(classes);
  ASSERT_TRUE(hardware::LoadDeviceList(devices, config / hardware::kDeviceListFileName));
  ASSERT_EQ(devices.Count(), 1u);
  OptionsContext context{settings, config.path(), config.path()};
  context.devices = &devices;
  HardwarePage page(context);
  // The real dialog, as the "Settings..." button opens it: a new name, the
  // loopback interface and ten packets per datagram, then OK.
  bool seen = false;
  // openSettings blocks in the modal dialog's own event loop, and a zero-delay timer fires inside
  // that loop, when activeModalWidget is the dialog.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<IPTVSettingsDialog*>(QApplication::activeModalWidget());
    // An ASSERT here leaves only the lambda, so seen is checked again after openSettings returns.
    ASSERT_TRUE(dialog);
    seen = true;
    dialog->findChild<QLineEdit*>("Name")->setText("Fibre TV");
    auto* nic = dialog->findChild<QComboBox*>("Interface");
    // The interface is chosen by its item data, the address, rather than by row.
    nic->setCurrentIndex(nic->findData("127.0.0.1"));
    dialog->findChild<QSpinBox*>("Buffers")->setValue(10);
    dialog->accept();
  });
  ASSERT_TRUE(page.openSettings(0));
  ASSERT_TRUE(seen);
  // Writes the changed entry, so the list read back shows the new name, interface and buffer
  // count.
  page.apply();
  hardware::TDVBDevice loaded{classes.Table(), {}};
  ASSERT_TRUE(hardware::LoadDeviceList(loaded, config / hardware::kDeviceListFileName));
  ASSERT_EQ(loaded.Count(), 1u);
  EXPECT_EQ(loaded.EntryAt(0).Name, "Fibre TV");
  EXPECT_EQ(network::ClassKeyText(loaded.EntryAt(0), "MulticastNIC", ""), "127.0.0.1");
  EXPECT_EQ(network::ClassKeyInt(loaded.EntryAt(0), "MCBuffers", 0), 10);
}

}  // namespace

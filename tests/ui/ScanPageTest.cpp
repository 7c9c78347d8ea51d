// The scan page on the offscreen platform: a scan of the file device's
// captures runs off the UI thread, fills the live list, merges into the
// channel list and saves it; "Stop" ends a long scan keeping what it found;
// the dtv-scan-tables lists appear for their reception type.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <sys/stat.h>

#include <fstream>

#include "app/Settings.h"
#include "channels/ChannelList.h"
#include "hardware/DeviceList.h"
#include "hardware/FileDevice.h"
#include "hardware/StandardDeviceClasses.h"
#include "support/TempDir.h"
#include "ui/options/ScanPage.h"

namespace {

using namespace vantoro;
using namespace vantoro::ui::options;
using test::TempDir;
using test::WriteText;

const std::filesystem::path kData = std::filesystem::path(VANTORO_TEST_DATA_DIR) / "broadcast";

struct ScanRig {
  TempDir config;
  TempDir tables;
  app::TSettings settings{config / "dvboptions.ini"};
  hardware::TStandardDeviceClasses classes{config.path()};
  hardware::TDVBDevice devices{classes.Table(), {}};
  channels::TChannelList list;
  int changed = 0;
  OptionsContext context{settings, config.path(), config.path()};
  std::unique_ptr<ScanPage> page;

  ScanRig() {
    hardware::TDeviceEntry* file = hardware::EnsureFileDevice(devices);
    file->Status = hardware::kStatusNormal;
    context.devices = &devices;
    context.channelList = &list;
    context.channelsChanged = [this] { ++changed; };
    std::filesystem::create_directories(tables / "dvb-s");
    std::filesystem::create_directories(tables / "dvb-t");
    WriteText(tables / "dvb-s/Files-Test",
              "[CHANNEL]\n\tDELIVERY_SYSTEM = DVBS\n\tFREQUENCY = 1000000\n\tSYMBOL_RATE = 27500000\n"
              "[CHANNEL]\n\tDELIVERY_SYSTEM = DVBS\n\tFREQUENCY = 1002000\n\tSYMBOL_RATE = 27500000\n");
    WriteText(tables / "dvb-t/xx-Town", "[T]\n\tDELIVERY_SYSTEM = DVBT\n\tFREQUENCY = 506000000\n");
    WriteText(config / "Transponders/files.ini",
              "[SATTYPE]\r\n1=0192\r\n2=My Files\r\n[DVB]\r\n0=2\r\n1=1001,H,27500,34\r\n2=1002,H,27500,34\r\n");
    page = std::make_unique<ScanPage>(context, tables.path());
    page->load();
    page->activated();
  }
  template <class T>
  T* Find(const char* name) {
    T* found = page->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  bool WaitForEnd(QSignalSpy& spy) { return spy.count() > 0 || spy.wait(30000); }
};

TEST(ScanPage, ScansTheFileDeviceAndMergesIntoTheChannelList) {
  ScanRig rig;
  WriteText(rig.config / hardware::kFileDeviceMapFile,
            "1000;" + (kData / "test-108-psi.ts").string() + "\r\n1001;" + (kData / "test-018.ts").string() +
                "\r\n1002;" + (kData / "test-026.ts").string() + "\r\n");
  auto* list = rig.Find<QComboBox>("TransponderList");
  ASSERT_EQ(list->currentIndex(), 0);  // the frequency range
  rig.Find<QLineEdit>("RangeFrom")->setText("1000");
  rig.Find<QLineEdit>("RangeTo")->setText("1003");
  rig.Find<QLineEdit>("RangeStep")->setText("1");
  // The rate of the lists below, so that their scan finds the same transponders.
  rig.Find<QLineEdit>("SymbolRates")->setText("27500");
  QSignalSpy finished(rig.page.get(), &ScanPage::scanFinished);
  rig.Find<QPushButton>("Scan")->click();
  EXPECT_TRUE(rig.page->busy());
  EXPECT_FALSE(rig.Find<QPushButton>("Scan")->isEnabled());
  EXPECT_TRUE(rig.Find<QPushButton>("Stop")->isEnabled());
  ASSERT_TRUE(rig.WaitForEnd(finished));

  EXPECT_FALSE(rig.page->busy());
  EXPECT_EQ(rig.Find<QTreeWidget>("Found")->topLevelItemCount(), 29);
  EXPECT_EQ(rig.Find<QProgressBar>("OverallProgress")->value(), 4);
  EXPECT_EQ(rig.Find<QLabel>("Signal")->text(), "no signal");  // 1003 has no file
  EXPECT_EQ(rig.list.Count(), 29u);
  EXPECT_EQ(rig.changed, 1);
  EXPECT_TRUE(std::filesystem::exists(rig.config / "channels.dat"));
  EXPECT_NE(rig.Find<QLabel>("Status")->text().indexOf("29 new"), -1) << rig.Find<QLabel>("Status")->text().toStdString();
  EXPECT_TRUE(rig.Find<QPushButton>("Scan")->isEnabled());

  // The "Transponders" folder's lists come first.
  EXPECT_EQ(list->itemText(1), "My Files");
  // A dtv-scan-tables list of the reception type: the rescan refreshes.
  const int at = list->findText("dvb-s/Files-Test");
  ASSERT_GE(at, 0);
  EXPECT_EQ(list->findText("dvb-t/xx-Town"), -1);  // another reception type
  list->setCurrentIndex(at);
  EXPECT_FALSE(rig.Find<QLineEdit>("RangeFrom")->isEnabled());
  finished.clear();
  rig.Find<QPushButton>("Scan")->click();
  ASSERT_TRUE(rig.WaitForEnd(finished));
  EXPECT_EQ(rig.Find<QTreeWidget>("Found")->topLevelItemCount(), 9) << rig.Find<QLabel>("Status")->text().toStdString();
  EXPECT_EQ(rig.list.Count(), 29u);
  EXPECT_NE(rig.Find<QLabel>("Status")->text().indexOf("0 new"), -1);

  rig.Find<QComboBox>("Source")->setCurrentIndex(2);  // terrestrial
  EXPECT_NE(list->findText("dvb-t/xx-Town"), -1);
}

// The second transponder is a pipe: its tune waits for a writer, which the
// test gives it only after "Stop", so the stop comes while the scan is at
// that transponder whatever the machine's speed. The scan ends there at once;
// what it had found is merged.
TEST(ScanPage, StopEndsALongScanKeepingWhatWasFound) {
  ScanRig rig;
  const auto pipe = rig.config / "live.ts";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  WriteText(rig.config / hardware::kFileDeviceMapFile,
            "1000;" + (kData / "test-026.ts").string() + "\r\n1010;" + pipe.string() + "\r\n");
  rig.Find<QLineEdit>("RangeFrom")->setText("1000");
  rig.Find<QLineEdit>("RangeTo")->setText("1500");
  rig.Find<QLineEdit>("RangeStep")->setText("10");
  QSignalSpy finished(rig.page.get(), &ScanPage::scanFinished);
  ASSERT_TRUE(rig.page->startScan());
  auto* status = rig.Find<QLabel>("Status");
  for (int i = 0; i < 300 && !status->text().startsWith("Transponder 2 of 51"); ++i) finished.wait(100);
  ASSERT_TRUE(status->text().startsWith("Transponder 2 of 51")) << status->text().toStdString();
  EXPECT_EQ(rig.Find<QTreeWidget>("Found")->topLevelItemCount(), 1);
  rig.Find<QPushButton>("Stop")->click();
  EXPECT_TRUE(rig.page->busy());
  {
    // The transponder on the pipe plays test-108's tables, then ends.
    std::ofstream live(pipe, std::ios::binary);
    live << test::ReadText(kData / "test-108-psi.ts");
  }
  ASSERT_TRUE(rig.WaitForEnd(finished));
  EXPECT_EQ(rig.Find<QProgressBar>("OverallProgress")->value(), 2);
  const int found = rig.Find<QTreeWidget>("Found")->topLevelItemCount();
  EXPECT_GE(found, 1);
  EXPECT_EQ(rig.list.Count(), static_cast<size_t>(found));
  EXPECT_EQ(rig.list.ChannelAt(0)->Rec.SID, 257);
}

TEST(ScanPage, BadInputDoesNotStart) {
  ScanRig rig;
  rig.Find<QLineEdit>("RangeFrom")->setText("12000");
  rig.Find<QLineEdit>("RangeTo")->setText("11000");
  EXPECT_FALSE(rig.page->startScan());
  EXPECT_EQ(rig.Find<QLabel>("Status")->text(), "Insufficient input!");
  EXPECT_FALSE(rig.page->busy());

  rig.Find<QLineEdit>("RangeTo")->setText("12100");
  for (const char* rates : {"", "0", "27500,fast"}) {
    rig.Find<QLineEdit>("SymbolRates")->setText(rates);
    EXPECT_FALSE(rig.page->startScan()) << rates;
    EXPECT_EQ(rig.Find<QLabel>("Status")->text(),
              "Insufficient input! Enter up to 20 symbol rates (kSymbols/s), separated by commas.")
        << rates;
  }
  // The last entry of a list before its first.
  auto* list = rig.Find<QComboBox>("TransponderList");
  list->setCurrentIndex(list->findText("My Files"));
  rig.Find<QComboBox>("FirstEntry")->setCurrentIndex(1);
  rig.Find<QComboBox>("LastEntry")->setCurrentIndex(0);
  EXPECT_FALSE(rig.page->startScan());
  EXPECT_EQ(rig.Find<QLabel>("Status")->text(), "Insufficient input! The last entry comes before the first.");
  EXPECT_FALSE(rig.page->busy());
}

// A terrestrial network without a list: the built-in raster, with the
// European channel numbers, from the entry the user starts at to the one
// they end at.
TEST(ScanPage, TheBuiltInRasterFromTheFirstToTheLastEntryChosen) {
  ScanRig rig;
  WriteText(rig.config / hardware::kFileDeviceMapFile,
            "474000;" + (kData / "test-026.ts").string() + "\r\n490000;" + (kData / "test-108-psi.ts").string() +
                "\r\n498000;" + (kData / "test-018.ts").string() + "\r\n");
  rig.Find<QComboBox>("Source")->setCurrentIndex(2);  // terrestrial
  auto* list = rig.Find<QComboBox>("TransponderList");
  list->setCurrentIndex(list->findText("Built-in channel raster"));
  ASSERT_GE(list->currentIndex(), 0);
  auto* first = rig.Find<QComboBox>("FirstEntry");
  auto* last = rig.Find<QComboBox>("LastEntry");
  ASSERT_EQ(first->count(), 60);
  EXPECT_EQ(first->currentIndex(), 0);   // the whole raster unless narrowed
  EXPECT_EQ(last->currentIndex(), 59);
  EXPECT_EQ(first->itemText(0), "50 MHz (channel 2)");
  EXPECT_EQ(first->itemText(10), "226.5 MHz (channel 12)");
  EXPECT_EQ(first->itemText(11), "474 MHz (channel 21)");
  EXPECT_FALSE(rig.Find<QLineEdit>("RangeFrom")->isEnabled());
  EXPECT_FALSE(rig.Find<QLineEdit>("SymbolRates")->isEnabled());  // nothing to try on a terrestrial channel
  first->setCurrentIndex(11);
  last->setCurrentIndex(13);  // 474, 482 (nothing there), 490 MHz; not 498
  QSignalSpy finished(rig.page.get(), &ScanPage::scanFinished);
  ASSERT_TRUE(rig.page->startScan());
  ASSERT_TRUE(rig.WaitForEnd(finished));
  EXPECT_EQ(rig.Find<QProgressBar>("OverallProgress")->value(), 3);
  EXPECT_EQ(rig.Find<QTreeWidget>("Found")->topLevelItemCount(), 9);  // France 2 and test-108's eight
  EXPECT_EQ(rig.list.Count(), 9u);
  EXPECT_EQ(rig.Find<QTreeWidget>("Found")->topLevelItem(0)->text(2), "474000 H");
}

// While a transponder is collected the page shows the tuner's signal as the
// scan reads it. The transponder is a pipe that gives nothing: the scan
// waits for its PAT until "Stop".
TEST(ScanPage, TheSignalIsShownWhileATransponderIsCollected) {
  ScanRig rig;
  const auto pipe = rig.config / "quiet.ts";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  WriteText(rig.config / hardware::kFileDeviceMapFile, "1000;" + pipe.string() + "\r\n");
  rig.Find<QLineEdit>("RangeFrom")->setText("1000");
  rig.Find<QLineEdit>("RangeTo")->setText("1000");
  rig.Find<QLineEdit>("SymbolRates")->setText("27500");
  QSignalSpy finished(rig.page.get(), &ScanPage::scanFinished);
  ASSERT_TRUE(rig.page->startScan());
  std::ofstream live(pipe, std::ios::binary);  // the tune opens the other end
  auto* signal = rig.Find<QLabel>("Signal");
  for (int i = 0; i < 300 && signal->text().isEmpty(); ++i) finished.wait(100);
  // The file device always has its "signal".
  EXPECT_EQ(signal->text(), "locked");
  EXPECT_TRUE(rig.page->busy());
  EXPECT_EQ(finished.count(), 0);
  rig.page->stopScan();
  live.close();  // the device's reader ends with the stream
  ASSERT_TRUE(rig.WaitForEnd(finished));
  EXPECT_EQ(rig.Find<QLabel>("Status")->text(), "1 transponder(s) scanned, 0 service(s) found.");
  EXPECT_EQ(rig.Find<QProgressBar>("SignalLevel")->value(), 0);
}

}  // namespace

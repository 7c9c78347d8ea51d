#pragma once

#include <QString>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "hardware/DeviceOwner.h"
#include "scan/ScanEntry.h"
#include "scan/ScanMerge.h"
#include "ui/options/OptionsPage.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace vantoro::hardware {
class TDVBHardware;
}

namespace vantoro::ui::options {

// The "Scanner" page: finds the channels of a satellite, a cable network, an
// aerial or an ATSC antenna. The user picks the source, a transponder list
// (the dtv-scan-tables lists and those of the "Transponders" folder) or a
// frequency range, the device, network search and free-to-air only; "Scan"
// runs the scan on a worker thread while the page shows the progress per
// transponder and overall, the signal of the current transponder and the
// services found so far. "Stop" ends it at once, keeping what was found; at the end the services are merged into the
// channel list, which is saved.
class ScanPage final : public OptionsPage {
  Q_OBJECT

 public:
  // tablesFolder: where the dtv-scan-tables lists are (/usr/share/dvb).
  explicit ScanPage(OptionsContext& context, std::filesystem::path tablesFolder = "/usr/share/dvb");
  ~ScanPage() override;
  QString title() const override { return tr("Scanner"); }
  void load() override;
  void apply() override;
  void activated() override { fillDevices(); }
  bool busy() const override { return worker_.joinable(); }

  // What the buttons do, callable without them; false with the reason in the
  // status line when a scan cannot start.
  bool startScan();
  void stopScan();

 signals:
  // The scan ended and its services were merged.
  void scanFinished();

 private:
  void fillDevices();
  void fillLists();
  // The entries of the chosen list or raster into the first/last choosers.
  void fillEntries();
  bool rangeChosen() const;
  bool rasterChosen() const;
  void setScanning(bool on);
  // On the UI thread, from the worker.
  void transponderStarted(size_t index, size_t count, QString text);
  void transponderDone(size_t index, size_t count, scan::TTransponderResult result);
  void signalRead(size_t index, scan::TSignalSample sample);
  void finish();

  std::filesystem::path tablesFolder_;
  QComboBox* source_;
  QComboBox* device_;
  QComboBox* list_;
  QLineEdit* from_;
  QLineEdit* to_;
  QLineEdit* step_;
  QComboBox* first_;
  QComboBox* last_;
  QLineEdit* symbolRates_;
  QCheckBox* network_;
  QCheckBox* freeToAir_;
  QPushButton* scan_;
  QPushButton* stop_;
  QProgressBar* transponderProgress_;
  QProgressBar* overallProgress_;
  QLabel* signal_;
  QProgressBar* signalLevel_;
  QLabel* status_;
  QTreeWidget* found_;

  // The scan under way: the device held for it, the worker and what it found.
  hardware::TDeviceOwner owner_{"Scanner", 3};
  hardware::TDVBHardware* hardware_ = nullptr;
  std::thread worker_;
  std::atomic<bool> cancel_{false};
  std::vector<scan::TTransponderResult> results_;  // UI thread
  std::vector<channels::TTuningRecord> entries_;   // of the chosen list or raster
};

}  // namespace vantoro::ui::options

#pragma once

#include <functional>
#include <map>

#include "ui/options/OptionsPage.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace vantoro::hardware {
struct TDeviceEntry;
}

namespace vantoro::ui::options {

// A device class's settings dialog, shown modally for one entry; true when
// it changed something the device list file keeps.
using DeviceSettingsDialog = std::function<bool(QWidget* parent, hardware::TDeviceEntry& entry, OptionsContext& context)>;
// The dialogs by `DeviceType` (the file device's "Stream Setup").
std::map<uint8_t, DeviceSettingsDialog> StandardDeviceDialogs();

// The device list: every entry with its kind, tuner type and state, how it
// is used ("Do not use", "Normal", "Preferred") and its priority; "Scan for
// devices" refreshes the tuner entries, "Settings..." opens the entry's
// class dialog, "Add File Device" adds the file device when there is none.
// Changes are saved to the device list file when the window applies.
class HardwarePage final : public OptionsPage {
  Q_OBJECT

 public:
  explicit HardwarePage(OptionsContext& context, std::map<uint8_t, DeviceSettingsDialog> dialogs = StandardDeviceDialogs());
  QString title() const override { return tr("Hardware"); }
  void load() override {}
  void apply() override;
  void activated() override { refresh(); }

  // What the buttons do, callable without the buttons.
  bool scan();
  bool openSettings(int entryIndex);
  int addFileDevice();
  // Adds a SAT>IP device entry (its server is chosen in its settings).
  int addSatIPDevice();
  void refresh();

 private:
  int currentEntry() const;
  bool save();

  std::map<uint8_t, DeviceSettingsDialog> dialogs_;
  QTreeWidget* list_;
  QPushButton* settings_;
  QLabel* message_;
  bool modified_ = false;
};

}  // namespace vantoro::ui::options

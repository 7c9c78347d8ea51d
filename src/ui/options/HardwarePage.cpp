/*
 * Shows the options context's device list as a tree, one row per entry with a use combo box and a
 * priority box, and edits the entries in place. The row widgets and the buttons change the device
 * list directly and set modified_. scan writes the list file at once; otherwise apply writes it
 * only when modified_ is set. Settings dialogs come from a map keyed by device type, filled by
 * StandardDeviceDialogs unless the caller passes another. refresh rebuilds every row from the list
 * and runs each time the page is activated.
 */
#include "ui/options/HardwarePage.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "channels/TuningRecord.h"
#include "hardware/DeviceList.h"
#include "hardware/DeviceListFile.h"
#include "hardware/FileDevice.h"
#include "ui/options/IPTVSettingsDialog.h"
#include "ui/options/SatIPSettingsDialog.h"
#include "ui/options/StreamSetupDialog.h"
#include "ui/options/TunerSetupDialog.h"

namespace vantoro::ui::options {

namespace {

// Column indexes of the tree; kColumns is their count.
enum Column { kName = 0, kKind, kTuner, kState, kUse, kPriority, kColumns };
constexpr int kMaxPriority = 99;

// An unknown device type still gets a row, labelled with its number.
QString KindName(uint8_t deviceType) {
  switch (deviceType) {
    case hardware::kDeviceTypeSkyStar2: return HardwarePage::tr("SkyStar 2");
    case hardware::kDeviceTypeBDA: return HardwarePage::tr("DVB tuner");
    case hardware::kDeviceTypePVR: return HardwarePage::tr("PVR");
    case hardware::kDeviceTypeRTSP: return HardwarePage::tr("SAT>IP server");
    case hardware::kDeviceTypeIPTV: return HardwarePage::tr("IPTV");
    case hardware::kDeviceTypeUnicast: return HardwarePage::tr("Media server");
    case hardware::kDeviceTypeMulticast: return HardwarePage::tr("Multicast");
    case hardware::kDeviceTypeFile: return HardwarePage::tr("File device");
    default: return HardwarePage::tr("Device class %1").arg(deviceType);
  }
}

QString TunerName(uint8_t tunerType) {
  switch (tunerType) {
    case channels::kCable: return HardwarePage::tr("Cable");
    case channels::kSatellite: return HardwarePage::tr("Satellite");
    case channels::kTerrestrial: return HardwarePage::tr("Terrestrial");
    case channels::kATSC: return HardwarePage::tr("ATSC");
    default: return HardwarePage::tr("Stream");
  }
}

// Checked in order: an entry without a device class is unsupported whatever else it holds, then
// absence is checked, then whether it holds hardware.
QString StateText(const hardware::TDeviceEntry& e) {
  if (!e.DeviceClass) return HardwarePage::tr("Not supported");
  if (!e.Present) return HardwarePage::tr("Not present");
  if (e.Hardware) return HardwarePage::tr("In use");
  return HardwarePage::tr("Free");
}

}  // namespace

// Each dialog returns whether the device list file needs saving; openSettings then sets modified_.
std::map<uint8_t, DeviceSettingsDialog> StandardDeviceDialogs() {
  std::map<uint8_t, DeviceSettingsDialog> dialogs;
  dialogs[hardware::kDeviceTypeFile] = [](QWidget* parent, hardware::TDeviceEntry&, OptionsContext& context) {
    StreamSetupDialog dialog(context.configFolder, parent);
    dialog.exec();
    return false;  // the mappings have their own file
  };
  dialogs[hardware::kDeviceTypeBDA] = [](QWidget* parent, hardware::TDeviceEntry& entry, OptionsContext&) {
    TunerSetupDialog dialog(entry, parent);
    // A cancelled dialog short-circuits before store, and store's result decides whether the entry
    // counts as changed.
    return dialog.exec() == QDialog::Accepted && dialog.store(entry);
  };
  dialogs[hardware::kDeviceTypeRTSP] = [](QWidget* parent, hardware::TDeviceEntry& entry, OptionsContext&) {
    SatIPSettingsDialog dialog(entry, true, parent);
    // changed() is consulted only after OK, so cancelling never marks the page modified.
    return dialog.exec() == QDialog::Accepted && dialog.changed();
  };
  dialogs[hardware::kDeviceTypeIPTV] = [](QWidget* parent, hardware::TDeviceEntry& entry, OptionsContext&) {
    IPTVSettingsDialog dialog(entry, IPTVSettingsDialog::MachineAddresses(), parent);
    return dialog.exec() == QDialog::Accepted && dialog.changed();
  };
  return dialogs;
}

HardwarePage::HardwarePage(OptionsContext& context, std::map<uint8_t, DeviceSettingsDialog> dialogs)
    : OptionsPage(context), dialogs_(std::move(dialogs)), list_(new QTreeWidget(this)), settings_(new QPushButton(tr("Settings..."), this)),
      message_(new QLabel(this)) {
  list_->setObjectName("DeviceList");
  list_->setColumnCount(kColumns);
  list_->setHeaderLabels({tr("Name"), tr("Kind"), tr("Tuner"), tr("State"), tr("Use"), tr("Priority")});
  list_->setRootIsDecorated(false);
  list_->header()->setSectionResizeMode(kName, QHeaderView::Stretch);
  settings_->setObjectName("DeviceSettings");
  message_->setObjectName("Message");
  message_->setWordWrap(true);
  auto* scanButton = new QPushButton(tr("S&can Devices"), this);
  scanButton->setObjectName("ScanDevices");
  auto* addFile = new QPushButton(tr("Add File Device"), this);
  addFile->setObjectName("AddFileDevice");
  connect(scanButton, &QPushButton::clicked, this, [this] { scan(); });
  connect(settings_, &QPushButton::clicked, this, [this] { openSettings(currentEntry()); });
  connect(addFile, &QPushButton::clicked, this, [this] { addFileDevice(); });
  auto* addSatIP = new QPushButton(tr("Add SAT>IP Server"), this);
  addSatIP->setObjectName("AddSatIPDevice");
  connect(addSatIP, &QPushButton::clicked, this, [this] {
    // A new entry's dialog opens at once, and the rows are rebuilt either way because the new
    // entry needs a row.
    const int index = addSatIPDevice();
    if (index >= 0) openSettings(index);
    refresh();
  });
  connect(list_, &QTreeWidget::currentItemChanged, this, [this] {
    const int index = currentEntry();
    // Enabled only for a selected entry whose device type has a dialog in dialogs_.
    settings_->setEnabled(index >= 0 && dialogs_.count(context_.devices->EntryAt(index).DeviceType) > 0);
  });
  // Disabled until a row is current; refresh selects the first row, which fires the handler above.
  settings_->setEnabled(false);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(scanButton);
  buttons->addWidget(settings_);
  buttons->addWidget(addFile);
  buttons->addWidget(addSatIP);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_, 1);
  layout->addLayout(buttons);
  layout->addWidget(message_);
}

int HardwarePage::currentEntry() const {
  const QTreeWidgetItem* item = list_->currentItem();
  // indexOfTopLevelItem takes a non-const item, hence the cast; -1 means nothing is selected.
  return item ? list_->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item)) : -1;
}

void HardwarePage::refresh() {
  hardware::TDVBDevice& devices = *context_.devices;
  list_->clear();
  for (size_t i = 0; i < devices.Count(); ++i) {
    hardware::TDeviceEntry& e = devices.EntryAt(i);
    auto* item = new QTreeWidgetItem(list_, {QString::fromStdString(e.Name), KindName(e.DeviceType),
                                             TunerName(e.TunerType), StateText(e)});
    auto* use = new QComboBox(list_);
    use->addItems({tr("Do not use"), tr("Normal"), tr("Preferred")});
    // The combo index and the status are the same number both ways; a stored status above
    // kStatusPreferred is clamped to it.
    use->setCurrentIndex(std::min<int>(e.Status, hardware::kStatusPreferred));
    // Connected after the initial index is set, so building the row marks nothing modified.
    connect(use, &QComboBox::currentIndexChanged, this, [this, i](int status) {
      // i was captured when the row was built; the check keeps a handler firing after the list
      // shrank from reaching past its end.
      if (i >= context_.devices->Count()) return;
      context_.devices->EntryAt(i).Status = static_cast<uint8_t>(status);
      modified_ = true;
    });
    list_->setItemWidget(item, kUse, use);
    auto* priority = new QSpinBox(list_);
    priority->setRange(0, kMaxPriority);
    priority->setValue(e.Priority);
    // Connected after setValue for the same reason as the use combo box.
    connect(priority, &QSpinBox::valueChanged, this, [this, i](int value) {
      if (i >= context_.devices->Count()) return;
      context_.devices->EntryAt(i).Priority = value;
      modified_ = true;
    });
    list_->setItemWidget(item, kPriority, priority);
  }
  // Selecting the first row updates the Settings button through currentItemChanged.
  if (devices.Count() > 0) list_->setCurrentItem(list_->topLevelItem(0));
}

bool HardwarePage::scan() {
  std::string reason;
  // releaseDevices is optional; when set and it refuses, its reason is shown and nothing is
  // scanned or saved.
  if (context_.releaseDevices && !context_.releaseDevices(reason)) {
    message_->setText(QString::fromStdString(reason));
    return false;
  }
  hardware::ScanDevices(*context_.devices);
  // If the save below fails, this stays set for the next apply.
  modified_ = true;
  const bool saved = save();
  refresh();
  // After a failed save the error text from save stays instead.
  if (saved) message_->setText(tr("%n device(s) in the list.", nullptr, static_cast<int>(context_.devices->Count())));
  // devicesChanged is called, when set, whether or not the save succeeded.
  if (context_.devicesChanged) context_.devicesChanged();
  return saved;
}

bool HardwarePage::openSettings(int entryIndex) {
  // Out-of-range indexes, including -1 for no selection, return false.
  if (entryIndex < 0 || static_cast<size_t>(entryIndex) >= context_.devices->Count()) return false;
  hardware::TDeviceEntry& entry = context_.devices->EntryAt(static_cast<size_t>(entryIndex));
  const auto dialog = dialogs_.find(entry.DeviceType);
  if (dialog == dialogs_.end()) return false;
  // True whenever a dialog exists, even if it changed nothing; only a dialog reporting a change
  // sets modified_.
  if (dialog->second(this, entry, context_)) modified_ = true;
  return true;
}

int HardwarePage::addFileDevice() {
  hardware::TDVBDevice& devices = *context_.devices;
  const size_t before = devices.Count();
  const hardware::TDeviceEntry* entry = hardware::EnsureFileDevice(devices);
  if (!entry) {
    message_->setText(tr("This build has no file device."));
    return -1;
  }
  // A grown list means the entry was just added; an existing file device leaves modified_ as it
  // was.
  if (devices.Count() != before) modified_ = true;
  refresh();
  int index = -1;
  // Rows follow list order, so the entry's position, found by address, is its row.
  for (size_t i = 0; i < devices.Count(); ++i)
    if (&devices.EntryAt(i) == entry) index = static_cast<int>(i);
  list_->setCurrentItem(list_->topLevelItem(index));
  return index;
}

int HardwarePage::addSatIPDevice() {
  hardware::TDVBDevice& devices = *context_.devices;
  hardware::TDeviceEntry* entry = devices.NewEntry(hardware::kDeviceTypeRTSP);
  if (!entry) {
    message_->setText(tr("This build has no SAT>IP device."));
    return -1;
  }
  // A fresh identity: the first number no other SAT>IP entry uses.
  auto taken = [&](int k) {
    for (size_t i = 0; i < devices.Count(); ++i)
      if (&devices.EntryAt(i) != entry && devices.EntryAt(i).Key == "SATIP-" + std::to_string(k)) return true;
    return false;
  };
  int n = 0;
  while (taken(n)) ++n;
  entry->Key = "SATIP-" + std::to_string(n);
  entry->InstID = "satip" + std::to_string(n);
  entry->DeviceNr = n;
  entry->Status = hardware::kStatusNormal;
  modified_ = true;
  for (size_t i = 0; i < devices.Count(); ++i)
    if (&devices.EntryAt(i) == entry) return static_cast<int>(i);
  return -1;
}

bool HardwarePage::save() {
  const auto file = context_.ConfigFile(hardware::kDeviceListFileName);
  // On failure modified_ stays set, so the next apply writes again.
  if (!hardware::SaveDeviceList(*context_.devices, file)) {
    message_->setText(tr("The device list could not be saved to %1.").arg(QString::fromStdString(file.string())));
    return false;
  }
  modified_ = false;
  return true;
}

void HardwarePage::apply() {
  // Writes only when something changed since the last successful save.
  if (modified_) save();
}

}  // namespace vantoro::ui::options

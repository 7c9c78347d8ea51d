/*
 * Runs channel scans from the options dialog and merges what they find into the channel list. The
 * user picks a reception type, a device, and either a frequency range, the built-in raster or a
 * transponder list file with a first and last entry. startScan turns these into a scan request,
 * allocates the device's hardware and runs a scan controller on a worker thread. PageObserver
 * queues the controller's progress back to the UI thread, where transponderStarted, signalRead and
 * transponderDone update the widgets and collect results_. Once Run returns, a queued finish joins
 * the worker, releases the hardware and merges and saves the channels. cancel_ is shared with the
 * worker and is set by Stop, by a device owner notification and by the destructor.
 */
#include "ui/options/ScanPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/Settings.h"
#include "channels/ChannelList.h"
#include "channels/DvbV5File.h"
#include "core/Log.h"
#include "core/Sleeper.h"
#include "core/Thread.h"
#include "hardware/DeviceList.h"
#include "scan/ScanController.h"
#include "scan/ScanLists.h"
#include "scan/ScanRaster.h"
#include "ui/options/SatellitePage.h"

namespace vantoro::ui::options {

namespace {

// Settings section for every key this page reads and writes.
constexpr const char* kSection = "Scanner";
// The list chooser's data for the built-in raster; the range has none.
constexpr const char* kRasterChoice = "raster:";
// Column indices of the found-services tree. kFoundColumns is the column count passed to
// setColumnCount, so it must stay last.
enum FoundColumn { kFoundName = 0, kFoundKind, kFoundFrequency, kFoundSID, kFoundProvider, kFoundColumns };

// One reception type offered in the chooser. defaultRange holds the from, to and step texts that
// fillLists puts into the range fields whenever this type is chosen.
struct Source {
  uint8_t tunerType;
  const char* name;
  const char* defaultRange[3];  // from, to, step
};
// The order must match the items added to source_, because fillLists indexes this array by the
// chooser's current index.
const Source kSources[] = {
    {channels::kSatellite, QT_TRANSLATE_NOOP("ScanPage", "Satellite"), {"10733", "12728", "5"}},
    {channels::kCable, QT_TRANSLATE_NOOP("ScanPage", "Cable"), {"114000", "858000", "8000"}},
    {channels::kTerrestrial, QT_TRANSLATE_NOOP("ScanPage", "Terrestrial"), {"474000", "858000", "8000"}},
    {channels::kATSC, QT_TRANSLATE_NOOP("ScanPage", "ATSC"), {"57000", "803000", "6000"}},
};

// Hands the scan's progress to the page on the UI thread; what arrives after
// the page is gone is dropped.
class PageObserver final : public scan::IScanObserver {
 public:
  using Started = std::function<void(size_t, size_t, QString)>;
  using Done = std::function<void(size_t, size_t, scan::TTransponderResult)>;
  using Signal = std::function<void(size_t, scan::TSignalSample)>;
  PageObserver(QObject* page, Started started, Done done, Signal signal)
      : page_(page), started_(std::move(started)), done_(std::move(done)), signal_(std::move(signal)) {}
  // The frequency text is built on the worker thread and captured by value. The queued lambda
  // therefore never touches the tuning record, which belongs to the caller and may be gone by the
  // time the UI thread runs it.
  void OnTransponderStart(size_t index, size_t count, const channels::TTuningRecord& t) override {
    QMetaObject::invokeMethod(
        page_, [f = started_, index, count, text = QString::fromStdString(channels::FrequencyText(t))] {
          f(index, count, text);
        },
        Qt::QueuedConnection);
  }
  // The result is copied into the lambda because the reference passed to the observer is only
  // valid during this call.
  void OnTransponderDone(size_t index, size_t count, const scan::TTransponderResult& r) override {
    QMetaObject::invokeMethod(page_, [f = done_, index, count, r] { f(index, count, r); }, Qt::QueuedConnection);
  }
  void OnSignal(size_t index, const scan::TSignalSample& s) override {
    QMetaObject::invokeMethod(page_, [f = signal_, index, s] { f(index, s); }, Qt::QueuedConnection);
  }

 private:
  QObject* page_;
  Started started_;
  Done done_;
  Signal signal_;
};

// Label for one first/last entry: the frequency text, then " MHz" unless the tuning is satellite.
// When european is set and EuropeanChannel returns nonzero, the channel number is appended as
// well.
QString EntryText(const channels::TTuningRecord& t, bool european) {
  QString text = QString::fromStdString(channels::FrequencyText(t));
  if (t.TunerType != channels::kSatellite) text += " MHz";
  if (european)
    if (const int channel = scan::EuropeanChannel(t.Frequency)) text += " " + ScanPage::tr("(channel %1)").arg(channel);
  return text;
}

// Returns an empty string for a kind outside the three handled cases.
QString KindText(scan::ServiceKind kind) {
  switch (kind) {
    case scan::ServiceKind::TV: return ScanPage::tr("TV");
    case scan::ServiceKind::Radio: return ScanPage::tr("Radio");
    case scan::ServiceKind::Data: return ScanPage::tr("Data");
  }
  return {};
}

}  // namespace

// Every widget is parented to the page, so Qt deletes it with the page. The constructor ends with
// setScanning(false) and fillLists, so the list chooser and entries are already filled before load
// picks the saved choices.
ScanPage::ScanPage(OptionsContext& context, std::filesystem::path tablesFolder)
    : OptionsPage(context),
      tablesFolder_(std::move(tablesFolder)),
      source_(new QComboBox(this)),
      device_(new QComboBox(this)),
      list_(new QComboBox(this)),
      from_(new QLineEdit(this)),
      to_(new QLineEdit(this)),
      step_(new QLineEdit(this)),
      first_(new QComboBox(this)),
      last_(new QComboBox(this)),
      symbolRates_(new QLineEdit(this)),
      network_(new QCheckBox(tr("&Network search"), this)),
      freeToAir_(new QCheckBox(tr("Free To &Air only"), this)),
      scan_(new QPushButton(tr("S&can"), this)),
      stop_(new QPushButton(tr("Stop"), this)),
      transponderProgress_(new QProgressBar(this)),
      overallProgress_(new QProgressBar(this)),
      signal_(new QLabel(this)),
      signalLevel_(new QProgressBar(this)),
      status_(new QLabel(this)),
      found_(new QTreeWidget(this)) {
  source_->setObjectName("Source");
  device_->setObjectName("Device");
  list_->setObjectName("TransponderList");
  from_->setObjectName("RangeFrom");
  to_->setObjectName("RangeTo");
  step_->setObjectName("RangeStep");
  first_->setObjectName("FirstEntry");
  last_->setObjectName("LastEntry");
  symbolRates_->setObjectName("SymbolRates");
  signalLevel_->setObjectName("SignalLevel");
  // The signal level is shown in percent. transponderDone clamps its value to this same 0 to 100
  // range.
  signalLevel_->setRange(0, 100);
  signalLevel_->setValue(0);
  signalLevel_->setFormat("%p%");
  network_->setObjectName("NetworkSearch");
  freeToAir_->setObjectName("FreeToAir");
  scan_->setObjectName("Scan");
  stop_->setObjectName("Stop");
  transponderProgress_->setObjectName("TransponderProgress");
  overallProgress_->setObjectName("OverallProgress");
  signal_->setObjectName("Signal");
  status_->setObjectName("Status");
  status_->setWordWrap(true);
  found_->setObjectName("Found");
  found_->setColumnCount(kFoundColumns);
  found_->setHeaderLabels({tr("Name"), tr("Kind"), tr("Frequency"), tr("SID"), tr("Provider")});
  found_->setRootIsDecorated(false);
  found_->header()->setSectionResizeMode(kFoundName, QHeaderView::Stretch);
  // Each item's data is the tuner type. load, apply and the fill methods look an item up by this
  // data, not by its index.
  for (const Source& s : kSources) source_->addItem(tr(s.name), s.tunerType);

  auto* form = new QFormLayout;
  form->addRow(tr("Recept&ion Type:"), source_);
  form->addRow(tr("&Device:"), device_);
  form->addRow(tr("&Transponder List:"), list_);
  auto* range = new QHBoxLayout;
  range->addWidget(from_);
  range->addWidget(new QLabel(tr("to"), this));
  range->addWidget(to_);
  range->addWidget(new QLabel(tr("step"), this));
  range->addWidget(step_);
  form->addRow(tr("Frequency range:"), range);
  auto* entries = new QHBoxLayout;
  entries->addWidget(first_, 1);
  entries->addWidget(new QLabel(tr("to"), this));
  entries->addWidget(last_, 1);
  form->addRow(tr("Entries:"), entries);
  form->addRow(tr("S&ymbolrates:"), symbolRates_);
  auto* options = new QHBoxLayout;
  options->addWidget(network_);
  options->addWidget(freeToAir_);
  options->addStretch(1);
  options->addWidget(scan_);
  options->addWidget(stop_);
  form->addRow(options);
  form->addRow(tr("Transponder:"), transponderProgress_);
  form->addRow(tr("Overall:"), overallProgress_);
  auto* signal = new QHBoxLayout;
  signal->addWidget(signalLevel_, 1);
  signal->addWidget(signal_, 1);
  form->addRow(tr("Signal:"), signal);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(found_, 1);
  layout->addWidget(status_);

  // fillLists blocks list_'s signals while refilling it, so the list handler below does not fire
  // here. fillLists calls fillEntries itself instead.
  connect(source_, &QComboBox::currentIndexChanged, this, [this] {
    fillLists();
    fillDevices();
  });
  // setScanning(busy()) recomputes which of the range, entry and symbol-rate fields are enabled
  // for the new list choice, without changing the scanning state.
  connect(list_, &QComboBox::currentIndexChanged, this, [this] {
    fillEntries();
    setScanning(busy());
  });
  connect(scan_, &QPushButton::clicked, this, [this] { startScan(); });
  connect(stop_, &QPushButton::clicked, this, [this] { stopScan(); });
  setScanning(false);
  fillLists();
}

// cancel_ is set before the join so that controller.Run, which polls &cancel_, can end and the
// join returns. The hardware is released only if a device was allocated and a device list exists.
ScanPage::~ScanPage() {
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
  if (hardware_ && context_.devices) context_.devices->ReleaseHardware(hardware_, owner_);
}

// The reception type must be restored first. Changing it refills list_, so the saved list can only
// be found afterwards. If no item matches the saved type, the current type stays.
void ScanPage::load() {
  const app::TSettings& s = context_.settings;
  const int type = s.ReadInteger(kSection, "ReceptionType", channels::kSatellite);
  for (int i = 0; i < source_->count(); ++i)
    if (source_->itemData(i).toInt() == type) source_->setCurrentIndex(i);
  network_->setChecked(s.ReadBool(kSection, "NetworkSearch", false));
  freeToAir_->setChecked(s.ReadBool(kSection, "FreeToAir", false));
  const QString list = QString::fromStdString(s.ReadString(kSection, "List", ""));
  // The saved list is the item data: empty for the range, kRasterChoice for the raster, otherwise
  // a file path. findData returns -1 when that file is no longer offered, and the current choice
  // is then kept.
  const int at = list_->findData(list);
  if (at >= 0) list_->setCurrentIndex(at);
}

// Symbol rates are written only when they parse and are not empty. The key carries the tuner type,
// for example "Symbolrates" plus the number stored for Cable, so each reception type keeps its own
// rates.
void ScanPage::apply() {
  app::TSettings& s = context_.settings;
  s.WriteInteger(kSection, "ReceptionType", source_->currentData().toInt());
  s.WriteBool(kSection, "NetworkSearch", network_->isChecked());
  s.WriteBool(kSection, "FreeToAir", freeToAir_->isChecked());
  s.WriteString(kSection, "List", list_->currentData().toString().toStdString());
  const int type = source_->currentData().toInt();
  if (scan::ParseSymbolRates(symbolRates_->text().toStdString()) && !symbolRates_->text().isEmpty())
    s.WriteString(kSection, "Symbolrates" + std::to_string(type), symbolRates_->text().toStdString());
}

// The "Frequency range" item is the only one whose data is an empty string.
bool ScanPage::rangeChosen() const { return list_->currentData().toString().isEmpty(); }
bool ScanPage::rasterChosen() const { return list_->currentData().toString() == kRasterChoice; }

// Rebuilds entries_ from the raster or the chosen file; with a range chosen it stays empty. A file
// that cannot be read leaves entries_ empty and shows the error in the status line. File entries
// are sorted by frequency so that a first-to-last choice covers one contiguous band. The raster
// keeps the order BuiltInRaster gives.
void ScanPage::fillEntries() {
  const auto type = static_cast<uint8_t>(source_->currentData().toInt());
  entries_.clear();
  bool european = false;
  if (rasterChosen()) {
    for (uint32_t f : scan::BuiltInRaster(type)) entries_.push_back(scan::TuningForFrequency(type, f));
    european = type == channels::kTerrestrial;
  } else if (!rangeChosen()) {
    std::string error;
    const std::filesystem::path file = list_->currentData().toString().toStdString();
    if (auto tunings = scan::TuningsFromFile(file, type, error)) entries_ = std::move(*tunings);
    else status_->setText(QString::fromStdString(error));
    std::sort(entries_.begin(), entries_.end(),
              [](const auto& a, const auto& b) { return a.Frequency < b.Frequency; });
    // A terrestrial list says European channel numbers by its name.
    european = type == channels::kTerrestrial && list_->currentText().contains("(EUR)");
  }
  // Signals are blocked on both entry choosers while they are cleared and refilled.
  const QSignalBlocker b1(first_), b2(last_);
  first_->clear();
  last_->clear();
  for (const auto& t : entries_) {
    first_->addItem(EntryText(t, european));
    last_->addItem(EntryText(t, european));
  }
  // The whole list or raster unless the user narrows it.
  first_->setCurrentIndex(entries_.empty() ? -1 : 0);
  // With no entries this is -1, so both choosers show nothing, and startScan rejects the first
  // index of -1.
  last_->setCurrentIndex(static_cast<int>(entries_.size()) - 1);
}

// Offers the range first, then the built-in raster only when the type has one, then the lists
// ListsFor finds in the config transponders folder and in tablesFolder_. The range fields are
// reset to the type's defaults, and the symbol rates come from the settings, falling back to
// DefaultSymbolRates.
void ScanPage::fillLists() {
  const Source& source = kSources[std::max(0, source_->currentIndex())];
  const QSignalBlocker block(list_);
  list_->clear();
  list_->addItem(tr("Frequency range"), QString());
  if (!scan::BuiltInRaster(source.tunerType).empty()) list_->addItem(tr("Built-in channel raster"), kRasterChoice);
  for (const scan::TListChoice& c :
       scan::ListsFor(source.tunerType, context_.configFolder / channels::kTranspondersFolder, tablesFolder_))
    list_->addItem(QString::fromStdString(c.Label), QString::fromStdString(c.File.string()));
  from_->setText(source.defaultRange[0]);
  to_->setText(source.defaultRange[1]);
  step_->setText(source.defaultRange[2]);
  const std::string rates = context_.settings.ReadString(kSection, "Symbolrates" + std::to_string(source.tunerType),
                                                         scan::DefaultSymbolRates(source.tunerType));
  symbolRates_->setText(QString::fromStdString(rates));
  fillEntries();
  setScanning(busy());
}

// Nothing changes while a scan runs, so the chooser keeps the device the scan uses. Item data is
// the index into the device list. File-source devices are offered for every reception type.
void ScanPage::fillDevices() {
  if (busy()) return;
  device_->clear();
  if (!context_.devices) return;
  const int type = source_->currentData().toInt();
  for (size_t i = 0; i < context_.devices->Count(); ++i) {
    const hardware::TDeviceEntry& e = context_.devices->EntryAt(i);
    if (e.TunerType == type || e.HasOption(hardware::THardwareOption::IsFilesource))
      device_->addItem(QString::fromStdString(e.Name), static_cast<int>(i));
  }
}

// The range fields are usable only with the range chosen, and the entry choosers only with a list
// or raster. Everything except Stop is locked while scanning.
void ScanPage::setScanning(bool on) {
  for (QWidget* w : std::initializer_list<QWidget*>{source_, device_, list_, network_, freeToAir_, scan_})
    w->setEnabled(!on);
  const bool range = rangeChosen();
  for (QWidget* w : std::initializer_list<QWidget*>{from_, to_, step_}) w->setEnabled(!on && range);
  for (QWidget* w : std::initializer_list<QWidget*>{first_, last_}) w->setEnabled(!on && !range);
  // Symbol rates are tried on bare frequencies only; a list brings its own.
  const int type = source_->currentData().toInt();
  symbolRates_->setEnabled(!on && (range || rasterChosen()) &&
                           (type == channels::kCable || type == channels::kSatellite));
  stop_->setEnabled(on);
}

// Each rejected input writes its reason to the status line and returns false without touching the
// device.
bool ScanPage::startScan() {
  if (busy()) return false;
  if (device_->currentIndex() < 0 || !context_.devices) {
    status_->setText(tr("There is no device for this reception type."));
    return false;
  }
  const int deviceIndex = device_->currentData().toInt();
  const uint8_t deviceTunerType = context_.devices->EntryAt(static_cast<size_t>(deviceIndex)).TunerType;
  const auto sourceType = static_cast<uint8_t>(source_->currentData().toInt());
  scan::TScanRequest request;
  request.NetworkSearch = network_->isChecked();
  const scan::TDishSetup dish = SatellitePage::DishFromSettings(context_.settings);
  // A range or raster gives bare frequencies. TrialSteps pairs each one with the symbol rates and
  // the dish from the settings. For terrestrial and ATSC an empty rate list is accepted.
  const bool bare = rangeChosen() || rasterChosen();
  std::vector<uint32_t> rates;
  if (bare) {
    const auto parsed = scan::ParseSymbolRates(symbolRates_->text().toStdString());
    const bool needsRates = sourceType == channels::kCable || sourceType == channels::kSatellite;
    if (!parsed || (needsRates && parsed->empty())) {
      status_->setText(tr("Insufficient input!") + " " + tr("Enter up to 20 symbol rates (kSymbols/s), separated by commas."));
      return false;
    }
    rates = *parsed;
  }
  // With the terrestrial defaults the text is "474000-858000/8000", which ParseFrequencyRange
  // turns into the frequencies to try.
  if (rangeChosen()) {
    const std::string text = from_->text().toStdString() + "-" + to_->text().toStdString() + "/" +
                             step_->text().toStdString();
    const auto frequencies = scan::ParseFrequencyRange(text);
    if (!frequencies) {
      status_->setText(tr("Insufficient input!"));
      return false;
    }
    for (uint32_t f : *frequencies) request.Add(scan::TrialSteps(sourceType, f, rates, dish));
  } else {
    // The last < first check also covers a first entry chosen after the last one. An index of -1
    // means the list had no entries.
    const int first = first_->currentIndex(), last = last_->currentIndex();
    if (first < 0 || last < first || static_cast<size_t>(last) >= entries_.size()) {
      status_->setText(tr("Insufficient input!") + " " + tr("The last entry comes before the first."));
      return false;
    }
    for (int i = first; i <= last; ++i) {
      channels::TTuningRecord t = entries_[static_cast<size_t>(i)];
      if (rasterChosen()) {
        request.Add(scan::TrialSteps(sourceType, t.Frequency, rates, dish));
        continue;
      }
      // A satellite list without a dish of its own (a dtv-scan-tables list)
      // is received with this one.
      if (t.TunerType == channels::kSatellite && t.LNB == 0) dish.ApplyTo(t);
      request.Add(t);
    }
  }
  // Empty when the range or entry selection yields no steps at all.
  if (request.Steps.empty()) {
    status_->setText(tr("Insufficient input!"));
    return false;
  }
  // A file device plays whatever the source is: it takes the tunings as its own type.
  for (auto& step : request.Steps)
    for (auto& t : step.Tries) t.TunerType = deviceTunerType;

  // owner_ identifies this page to the device list. When the device list notifies the owner,
  // OnNotify only sets cancel_ and returns true.
  owner_.DeviceIndex = deviceIndex;
  owner_.OnNotify = [this](uint8_t, hardware::TDeviceOwner*) {
    cancel_ = true;  // a recording needs the device: the scan ends after this transponder
    return true;
  };
  // The hardware is allocated with the first try of the first step, after every try's tuner type
  // has been set to the device's own type.
  hardware_ = context_.devices->AllocateHardware(request.Steps.front().Tries.front(), owner_);
  if (!hardware_) {
    status_->setText(tr("The device cannot be used now."));
    return false;
  }
  // cancel_ is cleared before the worker starts, or a stop from an earlier scan would end this one
  // at once.
  results_.clear();
  found_->clear();
  cancel_ = false;
  overallProgress_->setRange(0, static_cast<int>(request.Steps.size()));
  signalLevel_->setValue(0);
  signal_->clear();
  overallProgress_->setValue(0);
  transponderProgress_->setValue(0);
  status_->setText(tr("Scanning..."));
  setScanning(true);
  // The pointer is copied so the worker captures it and never reads hardware_ itself.
  hardware::TDVBHardware* device = hardware_;
  // The worker owns the moved request. The sleeper and observer live on its stack for the whole of
  // Run. Events posted to one receiver are delivered in order, so the queued finish runs after
  // every progress call queued before it.
  worker_ = std::thread([this, device, request = std::move(request)] {
    core::NameThisThread("scan");
    core::SystemSleeper sleeper;
    PageObserver observer(
        this, [this](size_t i, size_t n, QString text) { transponderStarted(i, n, text); },
        [this](size_t i, size_t n, scan::TTransponderResult r) { transponderDone(i, n, std::move(r)); },
        [this](size_t i, scan::TSignalSample s) { signalRead(i, s); });
    scan::TScanController controller(*device, sleeper);
    controller.Run(request, &observer, &cancel_);
    QMetaObject::invokeMethod(this, [this] { finish(); }, Qt::QueuedConnection);
  });
  return true;
}

// Only raises the flag. The controller stops when it next checks it, and the queued finish
// restores the page.
void ScanPage::stopScan() {
  if (!busy()) return;
  cancel_ = true;
  status_->setText(tr("Stopping..."));
}

void ScanPage::transponderStarted(size_t index, size_t count, QString text) {
  overallProgress_->setRange(0, static_cast<int>(count));
  overallProgress_->setValue(static_cast<int>(index));
  // A 0 to 0 range makes QProgressBar show a busy indicator until transponderDone restores 0 to
  // 100.
  transponderProgress_->setRange(0, 0);  // busy until it is done
  status_->setText(tr("Transponder %1 of %2: %3").arg(index + 1).arg(count).arg(text));
}

// Readings can still arrive from the queue after the scan has ended. busy() filters them out.
void ScanPage::signalRead(size_t, scan::TSignalSample sample) {
  if (!busy()) return;  // a late reading after the end
  signalLevel_->setValue(sample.Level);
  QString text = sample.Locked ? tr("locked") : tr("not locked");
  if (sample.Quality >= 0) text += ", " + tr("quality %1%").arg(sample.Quality);
  signal_->setText(text);
}

// index + 1 counts this transponder as done, so the last one fills the overall bar. The level
// shown is 0 for NoSignal and otherwise clamped to 0 to 100. Every found service gets one row
// carrying the transponder's frequency, and the result is kept for the merge in finish.
void ScanPage::transponderDone(size_t index, size_t count, scan::TTransponderResult result) {
  overallProgress_->setRange(0, static_cast<int>(count));
  overallProgress_->setValue(static_cast<int>(index + 1));
  transponderProgress_->setRange(0, 100);
  transponderProgress_->setValue(100);
  signalLevel_->setValue(result.Outcome == scan::ScanOutcome::NoSignal ? 0 : std::clamp(result.SignalLevel, 0, 100));
  if (result.Outcome == scan::ScanOutcome::NoSignal) {
    signal_->setText(tr("no signal"));
  } else {
    signal_->setText(tr("%1% %2").arg(result.SignalLevel).arg(result.Locked ? tr("locked") : tr("not locked")));
  }
  const QString frequency = QString::fromStdString(channels::FrequencyText(result.Tuning));
  for (const scan::TScanEntry& e : result.Entries) {
    auto* item = new QTreeWidgetItem(found_, {QString::fromStdString(e.ServiceName), KindText(e.Kind()), frequency,
                                              QString::number(e.SID), QString::fromStdString(e.ProviderName)});
    if (e.Encrypted()) item->setText(kFoundKind, item->text(kFoundKind) + " " + tr("(encrypted)"));
  }
  results_.push_back(std::move(result));
}

// Runs on the UI thread once Run has returned, so the join does not wait long. Services are merged
// only when there is a channel list and at least one service was found. The list is saved to
// channels.dat only when the merge marked it modified. A save failure is logged and appended to
// the summary, and channelsChanged is called either way.
void ScanPage::finish() {
  if (worker_.joinable()) worker_.join();
  context_.devices->ReleaseHardware(hardware_, owner_);
  size_t services = 0;
  for (const auto& r : results_) services += r.Entries.size();
  QString text = tr("%1 transponder(s) scanned, %2 service(s) found.").arg(results_.size()).arg(services);
  if (context_.channelList && services > 0) {
    scan::TMergeOptions merge;
    merge.FreeToAirOnly = freeToAir_->isChecked();
    const scan::TMergeCounts counts = scan::MergeScan(*context_.channelList, results_, merge);
    text += " " + tr("%1 new, %2 updated channel(s).").arg(counts.Added).arg(counts.Updated);
    if (context_.channelList->Modified) {
      const auto path = context_.ConfigFile("channels.dat");
      if (const auto s = context_.channelList->SaveChannels(path); !s.ok()) {
        core::AppLog().LogText(0, "ScanPage", "Save", s.message());
        text += " " + QString::fromStdString(s.message());
      }
      if (context_.channelsChanged) context_.channelsChanged();
    }
  }
  // A stop in the middle of a transponder leaves the bar in busy mode, so a determinate range is
  // restored here.
  transponderProgress_->setRange(0, 100);
  status_->setText(text);
  setScanning(false);
  emit scanFinished();
}

}  // namespace vantoro::ui::options

/*
 * Edits the dish setup held in the settings and the Unicable fields of the satellite devices. load
 * fills the LNB, DiSEqC and location groups from the Scanner and DiSEqC sections, taking the
 * location from the DiSEqC table file when the settings have none. apply writes each group only
 * when its own check passes. The Unicable group shows one device entry at a time, tracked by
 * shownDevice_ and shownKey_. storeUnicable copies its fields back into that entry before another
 * device is shown, on refill and on apply. apply then saves the device list if an entry changed.
 */
#include "ui/options/SatellitePage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>

#include "app/Settings.h"
#include "channels/TuningRecord.h"
#include "hardware/DeviceList.h"
#include "hardware/DeviceListFile.h"
#include "hardware/DiSEqC.h"
#include "hardware/DiSEqCTable.h"

namespace vantoro::ui::options {

namespace {

using hardware::THardwareOption;

constexpr const char* kScanner = "Scanner";
constexpr const char* kDiSEqC = "DiSEqC";
constexpr int kMaxLOF = 65535;
constexpr int kLOFSwitchNever = 65535;  // a single-oscillator LNB: always the low band
constexpr int kMaxPosition = 255;
// The intermediate frequencies a Unicable user band may use, MHz.
constexpr int kLowestSlotFrequency = 950;
constexpr int kHighestSlotFrequency = 2150;
// Slots are entered as 1..8 and stored as 0..7.
constexpr int kUnicableSlots = 8;
constexpr int kMaxPIN = 255;

// One preset: its name and the three values, in MHz, that lofEdited compares with the spin boxes.
struct LNBType {
  const char* name;
  int lof1, lof2, lofSwitch;
};
// The LNB types most dishes have; anything else is entered by hand.
const LNBType kLNBTypes[] = {
    {QT_TRANSLATE_NOOP("SatellitePage", "Universal (Ku-L)"), 9750, 10600, 11700},
    {QT_TRANSLATE_NOOP("SatellitePage", "Ku-C"), 10750, 10750, 0},
    {QT_TRANSLATE_NOOP("SatellitePage", "C Band"), 5150, 5150, 0},
};

// The DiseqC types of a tuning record, by number.
const char* const kDiSEqCNames[] = {"None",        "SimpleA",     "SimpleB",     "Pos A/Opt A",  "Pos B/Opt A",
                                    "Pos A/Opt B", "Pos B/Opt B", "Preset Pos.", "Angular Pos.", "Extended..."};

// For these two types the DiSEqC value is an orbital position; for the stored-position type it is
// the number in the position box instead.
bool TakesOrbitalPosition(int type) { return type == hardware::kDiseqcGotoAngle || type == hardware::kDiseqcSequence; }

// Degrees with "." or "," whatever the locale; nothing for anything else.
std::optional<double> Degrees(QString text) {
  text = text.trimmed().replace(',', '.');
  bool ok = false;
  // The C locale makes "." the decimal point whatever the system locale, and with the comma
  // replaced above, "19,2" reads as 19.2.
  const double v = QLocale::c().toDouble(text, &ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Gives up to eight significant digits in the C locale with trailing zeros dropped: 19.2 gives
// "19.2" and 52.52000004 gives "52.52".
QString DegreesText(double v) { return QLocale::c().toString(v, 'g', 8); }

QSpinBox* Spin(QWidget* parent, const char* name, int low, int high) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(name);
  s->setRange(low, high);
  return s;
}

QLineEdit* Digits(QWidget* parent, const char* name, int count) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setMaxLength(count);
  // Both the length limit and the validator allow up to count digits, so a count of 4 accepts
  // "2150" but not "21500" or "12a".
  e->setValidator(new QRegularExpressionValidator(QRegularExpression(QString("\\d{0,%1}").arg(count)), e));
  return e;
}

QComboBox* Choice(QWidget* parent, const char* name, const QStringList& items) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  c->addItems(items);
  return c;
}

}  // namespace

// Starts from the TDishSetup defaults for the LOFs and clamps each stored number into 0..65535. A
// DiseqC type below 0 or above kDiseqcSequence becomes 0. The value becomes the orbital position
// only for the orbital types and only below 3600, so a stored 192 with type GotoAngle gives
// OrbitalPos 192.
scan::TDishSetup SatellitePage::DishFromSettings(const app::TSettings& s) {
  scan::TDishSetup d;
  d.LOF1 = static_cast<uint16_t>(std::clamp(s.ReadInteger(kScanner, "LOF1", d.LOF1), 0, kMaxLOF));
  d.LOF2 = static_cast<uint16_t>(std::clamp(s.ReadInteger(kScanner, "LOF2", d.LOF2), 0, kMaxLOF));
  d.LOFSW = static_cast<uint16_t>(std::clamp(s.ReadInteger(kScanner, "LOFSW", d.LOFSW), 0, kMaxLOF));
  const int type = s.ReadInteger(kScanner, "DiseqC", 0);
  d.DiseqC = static_cast<uint8_t>(type >= 0 && type <= hardware::kDiseqcSequence ? type : 0);
  d.DiSEqCValue = static_cast<uint16_t>(std::clamp(s.ReadInteger(kScanner, "DiSEqCValue", 0), 0, 65535));
  if (TakesOrbitalPosition(d.DiseqC) && d.DiSEqCValue < 3600) d.OrbitalPos = d.DiSEqCValue;
  return d;
}

// Fails, leaving both outputs untouched, in three cases: either text is missing or unparsable; the
// latitude is exactly 0 or at least 90 degrees either way; or the longitude exceeds 180 either
// way.
bool SatellitePage::LocationFromSettings(const app::TSettings& s, double& latitude, double& longitude) {
  const auto lat = Degrees(QString::fromStdString(s.ReadString(kDiSEqC, "Latitude", "")));
  const auto lon = Degrees(QString::fromStdString(s.ReadString(kDiSEqC, "Longitude", "")));
  if (!lat || !lon || *lat == 0 || std::fabs(*lat) >= 90 || std::fabs(*lon) > 180) return false;
  latitude = *lat;
  longitude = *lon;
  return true;
}

SatellitePage::SatellitePage(OptionsContext& context)
    : OptionsPage(context),
      lnbType_(new QComboBox(this)),
      lof1_(Spin(this, "LOF1", 0, kMaxLOF)),
      lof2_(Spin(this, "LOF2", 0, kMaxLOF)),
      lofSwitch_(Spin(this, "LOFSW", 0, kMaxLOF)),
      diseqc_(new QComboBox(this)),
      position_(Spin(this, "Position", 0, kMaxPosition)),
      orbital_(new QLineEdit(this)),
      eastWest_(Choice(this, "OrbitalSide", {"E", "W"})),
      motorAngle_(new QLabel(this)),
      latitude_(new QLineEdit(this)),
      northSouth_(Choice(this, "LatitudeSide", {"N", "S"})),
      longitude_(new QLineEdit(this)),
      longitudeSide_(Choice(this, "LongitudeSide", {"E", "W"})),
      device_(new QComboBox(this)),
      useSlot_(new QCheckBox(tr("Use &Unicable Slot (1..8):"), this)),
      slot_(Spin(this, "Slot", 0, 9)),
      slotFrequency_(Digits(this, "SlotFrequency", 4)),
      usePIN_(new QCheckBox(tr("Use &PIN (0..255):"), this)),
      pin_(Digits(this, "UnicablePIN", 3)),
      message_(new QLabel(this)) {
  lnbType_->setObjectName("LNBType");
  for (const LNBType& t : kLNBTypes) lnbType_->addItem(tr(t.name));
  lnbType_->addItem(tr("Other (enter the frequencies)"));
  diseqc_->setObjectName("DiseqC");
  for (const char* name : kDiSEqCNames) diseqc_->addItem(name);
  orbital_->setObjectName("OrbitalPosition");
  orbital_->setPlaceholderText("19.2");
  motorAngle_->setObjectName("MotorAngle");
  latitude_->setObjectName("Latitude");
  longitude_->setObjectName("Longitude");
  device_->setObjectName("UnicableDevice");
  useSlot_->setObjectName("UseUnicableSlot");
  usePIN_->setObjectName("UseUnicablePIN");
  message_->setObjectName("SatelliteMessage");
  message_->setWordWrap(true);

  auto* lnb = new QGroupBox(tr("LNB"), this);
  auto* lnbForm = new QFormLayout(lnb);
  lnbForm->addRow(tr("LNB &type:"), lnbType_);
  lnbForm->addRow(tr("LOF &1 (MHZ)"), lof1_);
  lnbForm->addRow(tr("LOF &2 (MHZ)"), lof2_);
  lnbForm->addRow(tr("LOF &SW (MHZ)"), lofSwitch_);

  auto* dish = new QGroupBox(tr("DiSEqC switch and motor"), this);
  auto* dishForm = new QFormLayout(dish);
  dishForm->addRow(tr("&DiseqC:"), diseqc_);
  dishForm->addRow(tr("Stored motor position:"), position_);
  auto* orbital = new QHBoxLayout;
  orbital->addWidget(orbital_, 1);
  orbital->addWidget(eastWest_);
  dishForm->addRow(tr("Satellite position (degrees):"), orbital);
  dishForm->addRow(QString(), motorAngle_);

  auto* place = new QGroupBox(tr("Receiving location (for the motor, from the next start)"), this);
  auto* placeForm = new QFormLayout(place);
  auto* lat = new QHBoxLayout;
  lat->addWidget(latitude_, 1);
  lat->addWidget(northSouth_);
  auto* lon = new QHBoxLayout;
  lon->addWidget(longitude_, 1);
  lon->addWidget(longitudeSide_);
  placeForm->addRow(tr("&Latitude (degrees):"), lat);
  placeForm->addRow(tr("L&ongitude (degrees):"), lon);

  auto* unicable = new QGroupBox(tr("Unicable"), this);
  auto* unicableForm = new QFormLayout(unicable);
  unicableForm->addRow(tr("Device"), device_);
  unicableForm->addRow(useSlot_, slot_);
  unicableForm->addRow(tr("Slot &Frequency (950..2150 MHz):"), slotFrequency_);
  unicableForm->addRow(usePIN_, pin_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lnb);
  layout->addWidget(dish);
  layout->addWidget(place);
  layout->addWidget(unicable);
  layout->addWidget(message_);
  layout->addStretch(1);

  // activated fires only on a choice the user makes, so the setCurrentIndex call in lofEdited does
  // not come back here and overwrite the frequencies.
  connect(lnbType_, &QComboBox::activated, this, [this](int index) { presetChosen(index); });
  // Any edit of a frequency re-selects the matching preset, or "Other" when none matches.
  for (QSpinBox* s : {lof1_, lof2_, lofSwitch_}) connect(s, &QSpinBox::valueChanged, this, [this] { lofEdited(); });
  connect(diseqc_, &QComboBox::currentIndexChanged, this, [this] { diseqcChosen(); });
  for (QLineEdit* e : {orbital_, latitude_, longitude_})
    connect(e, &QLineEdit::textChanged, this, [this] { updateMotorAngle(); });
  for (QComboBox* c : {eastWest_, northSouth_, longitudeSide_})
    connect(c, &QComboBox::currentIndexChanged, this, [this] { updateMotorAngle(); });
  auto enableUnicable = [this] {
    // The slot fields are usable only while a device is shown, which enables useSlot_, and the box
    // is checked; the PIN field also needs its own box.
    const bool on = useSlot_->isChecked() && useSlot_->isEnabled();
    slot_->setEnabled(on);
    slotFrequency_->setEnabled(on);
    usePIN_->setEnabled(on);
    pin_->setEnabled(on && usePIN_->isChecked());
  };
  connect(useSlot_, &QCheckBox::toggled, this, enableUnicable);
  connect(usePIN_, &QCheckBox::toggled, this, enableUnicable);
  connect(device_, &QComboBox::currentIndexChanged, this, [this, enableUnicable] {
    // Leaving a device keeps its entries only when they are valid.
    if (shownDevice_ >= 0 && !storeUnicable()) {
      // The fields of the device being left failed storeUnicable. The selection is therefore put
      // back with signals blocked, and the fields stay as they are for correction.
      const QSignalBlocker block(device_);
      device_->setCurrentIndex(device_->findData(shownDevice_));
      return;
    }
    showUnicable(device_->currentData().isValid() ? device_->currentData().toInt() : -1);
    enableUnicable();
  });
  // Sets the enabled state of the Unicable and DiSEqC controls before anything is loaded.
  enableUnicable();
  diseqcChosen();
}

void SatellitePage::load() {
  const app::TSettings& s = context_.settings;
  const scan::TDishSetup d = DishFromSettings(s);
  lof1_->setValue(d.LOF1);
  lof2_->setValue(d.LOF2);
  lofSwitch_->setValue(d.LOFSW);
  // Called directly because setValue emits no signal when a value does not change, and the preset
  // combo must still match the values.
  lofEdited();
  diseqc_->setCurrentIndex(d.DiseqC);
  // The position box shows the value only for the stored-position type, capped at 255; every other
  // type shows 0.
  position_->setValue(d.DiseqC == hardware::kDiseqcStoredPosition ? std::min<int>(d.DiSEqCValue, kMaxPosition) : 0);
  if (TakesOrbitalPosition(d.DiseqC) && d.DiSEqCValue > 0 && d.DiSEqCValue < 3600) {
    orbital_->setText(QString::fromStdString(channels::OrbitalPosText(d.DiSEqCValue)));
    // Values up to 1800 are shown as east and larger ones as west; OrbitalPosText gives the text.
    eastWest_->setCurrentIndex(d.DiSEqCValue <= 1800 ? 0 : 1);
  } else {
    orbital_->clear();
  }
  // The location entered here, else the one of "DiSEqC.ini".
  double lat = 0, lon = 0;
  if (!LocationFromSettings(s, lat, lon)) {
    const auto table = hardware::TDiSEqCTable::Load(context_.configFolder / hardware::kDiSEqCFileName);
    lat = table.Latitude();
    lon = table.Longitude();
  }
  // A latitude of 0 leaves its field blank, and the longitude field is blank only when both are 0.
  // The fields get magnitudes and the combos get the signs, with south negative.
  latitude_->setText(lat == 0 ? QString() : DegreesText(std::fabs(lat)));
  northSouth_->setCurrentIndex(lat < 0 ? 1 : 0);
  longitude_->setText(lat == 0 && lon == 0 ? QString() : DegreesText(std::fabs(lon)));
  longitudeSide_->setCurrentIndex(lon > 0 ? 1 : 0);  // east is negative
  updateMotorAngle();
}

void SatellitePage::apply() {
  app::TSettings& s = context_.settings;
  // Each group is written only when its check passes, so invalid entries never replace the stored
  // values. This also holds for the apply the options window makes at creation.
  if (lnbProblem().isEmpty()) {
    // With 9750 and 0, LOFSW becomes 65535; with 0 and 10600 it becomes 0. With two oscillators
    // the entered switch frequency is kept.
    int lof1 = lof1_->value(), lof2 = lof2_->value(), lofSwitch = lofSwitch_->value();
    // One oscillator: its band is the only one.
    if (lof1 != 0 && lof2 == 0) lofSwitch = kLOFSwitchNever;
    else if (lof1 == 0 && lof2 != 0) lofSwitch = 0;
    s.WriteInteger(kScanner, "LOF1", lof1);
    s.WriteInteger(kScanner, "LOF2", lof2);
    s.WriteInteger(kScanner, "LOFSW", lofSwitch);
  }
  if (diseqcProblem().isEmpty()) {
    s.WriteInteger(kScanner, "DiseqC", diseqc_->currentIndex());
    s.WriteInteger(kScanner, "DiSEqCValue", diseqcValue());
  }
  double lat = 0, lon = 0;
  // Blank location fields pass locationProblem but fail location, so nothing is written and the
  // stored location stays.
  if (locationProblem().isEmpty() && location(lat, lon)) {
    s.WriteString(kDiSEqC, "Latitude", DegreesText(lat).toStdString());
    s.WriteString(kDiSEqC, "Longitude", DegreesText(lon).toStdString());
  }
  // storeUnicable runs first so the shown device's fields reach its entry. The file is written
  // only when some entry actually changed.
  if (context_.devices && storeUnicable() && devicesModified_) {
    const auto file = context_.ConfigFile(hardware::kDeviceListFileName);
    if (hardware::SaveDeviceList(*context_.devices, file)) {
      // A failed save keeps devicesModified_ set, so the next apply tries again.
      devicesModified_ = false;
    } else {
      message_->setText(tr("The device list could not be saved to %1.").arg(QString::fromStdString(file.string())));
    }
  }
}

QString SatellitePage::problem() {
  QString p = lnbProblem();
  if (p.isEmpty()) p = diseqcProblem();
  if (p.isEmpty()) p = locationProblem();
  // The Unicable check comes last and has only a general message.
  if (p.isEmpty() && !storeUnicable()) p = tr("Insufficient input!");
  message_->setText(p);
  return p;
}

void SatellitePage::presetChosen(int index) {
  // The "Other" item lies past the presets and leaves the frequencies as entered.
  if (index < 0 || index >= static_cast<int>(std::size(kLNBTypes))) return;
  // Blocking the spin boxes keeps lofEdited from running on half-changed values while the three
  // are set.
  const QSignalBlocker b1(lof1_), b2(lof2_), b3(lofSwitch_);
  lof1_->setValue(kLNBTypes[index].lof1);
  lof2_->setValue(kLNBTypes[index].lof2);
  lofSwitch_->setValue(kLNBTypes[index].lofSwitch);
}

void SatellitePage::lofEdited() {
  // For example, 9750, 10600 and 11700 select "Universal (Ku-L)"; 9750, 10600 and 11800 match
  // nothing and select "Other".
  int index = static_cast<int>(std::size(kLNBTypes));  // other
  for (size_t i = 0; i < std::size(kLNBTypes); ++i)
    if (kLNBTypes[i].lof1 == lof1_->value() && kLNBTypes[i].lof2 == lof2_->value() &&
        kLNBTypes[i].lofSwitch == lofSwitch_->value())
      index = static_cast<int>(i);
  lnbType_->setCurrentIndex(index);
}

void SatellitePage::diseqcChosen() {
  const int type = diseqc_->currentIndex();
  position_->setEnabled(type == hardware::kDiseqcStoredPosition);
  orbital_->setEnabled(TakesOrbitalPosition(type));
  eastWest_->setEnabled(TakesOrbitalPosition(type));
  updateMotorAngle();
}

// The value depends on the type. For the stored type it is the position box. For the orbital types
// it is the converted orbital position, with index 0 of the side combo as east. Otherwise, or when
// the text does not parse, it is 0, which diseqcProblem reports.
uint16_t SatellitePage::diseqcValue() const {
  const int type = diseqc_->currentIndex();
  if (type == hardware::kDiseqcStoredPosition) return static_cast<uint16_t>(position_->value());
  if (!TakesOrbitalPosition(type)) return 0;
  const auto degrees = Degrees(orbital_->text());
  return degrees ? channels::OrbitalPosFromDegrees(*degrees, eastWest_->currentIndex() == 0) : 0;
}

// Gives signed degrees from the fields and combos, with south and east negative to match what load
// reads. Returns false when either field does not parse, leaving the outputs alone.
bool SatellitePage::location(double& latitude, double& longitude) const {
  const auto lat = Degrees(latitude_->text());
  const auto lon = Degrees(longitude_->text());
  if (!lat || !lon) return false;
  latitude = northSouth_->currentIndex() == 1 ? -*lat : *lat;
  longitude = longitudeSide_->currentIndex() == 0 ? -*lon : *lon;
  return true;
}

void SatellitePage::updateMotorAngle() {
  motorAngle_->clear();
  // The turn is shown only for the angle type; for every other type the label stays empty.
  if (diseqc_->currentIndex() != hardware::kDiseqcGotoAngle) return;
  const uint16_t position = diseqcValue();
  double lat = 0, lon = 0;
  uint8_t b3 = 0, b4 = 0;
  // Any missing part, such as no position or a blank or invalid location, gives the prompt instead
  // of a computation.
  if (position == 0 || !locationProblem().isEmpty() || !location(lat, lon)) {
    motorAngle_->setText(tr("Enter the satellite's position and the receiving location."));
  } else if (!hardware::GotoAngleBytes(position, lat, lon, b3, b4)) {
    motorAngle_->setText(tr("The satellite is below the horizon at this location."));
  } else {
    // The low four bits of b3 and all of b4 give the angle in sixteenths of a degree. For b3 0xD1
    // and b4 0x30, 0x130 = 304 gives 19.00 degrees, and the high nibble 0xD is shown as east.
    const double degrees = (((b3 & 0x0F) << 8) | b4) / 16.0;
    motorAngle_->setText(tr("Motor turns %1° %2 (command bytes %3 %4)")
                             .arg(degrees, 0, 'f', 2)
                             .arg((b3 & 0xF0) == 0xD0 ? tr("east") : tr("west"))
                             .arg(b3, 2, 16, QChar('0'))
                             .arg(b4, 2, 16, QChar('0'))
                             .toUpper());
  }
}

QString SatellitePage::lnbProblem() const {
  // Either oscillator alone is enough; apply then sets the switch frequency to suit it.
  if (lof1_->value() == 0 && lof2_->value() == 0) return tr("The LNB needs at least one oscillator frequency (LOF 1 or LOF 2).");
  return {};
}

QString SatellitePage::diseqcProblem() const {
  const int type = diseqc_->currentIndex();
  if (TakesOrbitalPosition(type) && diseqcValue() == 0)
    return tr("Enter the satellite's orbital position in degrees, from 0.1 to 180, with E or W.");
  if (type == hardware::kDiseqcGotoAngle) {
    double lat = 0, lon = 0;
    uint8_t b3 = 0, b4 = 0;
    if (!location(lat, lon) || lat == 0)
      return tr("A motor turned by angle needs the receiving location.");
    // The horizon test runs only on a location that locationProblem accepts; an out-of-range
    // location is left to locationProblem's own message.
    if (locationProblem().isEmpty() && !hardware::GotoAngleBytes(diseqcValue(), lat, lon, b3, b4))
      return tr("The satellite is below the horizon at this location.");
  }
  return {};
}

QString SatellitePage::locationProblem() const {
  // Two blank fields mean no location and are allowed. The fields hold magnitudes, so a negative
  // number is refused, as are 90 degrees of latitude, while 180 degrees of longitude pass.
  if (latitude_->text().trimmed().isEmpty() && longitude_->text().trimmed().isEmpty()) return {};
  const auto lat = Degrees(latitude_->text());
  const auto lon = Degrees(longitude_->text());
  if (!lat || *lat < 0 || *lat >= 90) return tr("The latitude is a number of degrees below 90, north or south.");
  if (!lon || *lon < 0 || *lon > 180) return tr("The longitude is a number of degrees up to 180, east or west.");
  return {};
}

void SatellitePage::fillDevices() {
  // The shown device's fields are stored before the combo is cleared, and its index is kept so it
  // can be selected again if it is still listed.
  const int keep = shownDevice_;
  if (keep >= 0) storeUnicable();
  shownDevice_ = -1;
  {
    // Blocked so that clearing and refilling do not run the device-change handler, which would
    // store or show fields for a stale index.
    const QSignalBlocker block(device_);
    device_->clear();
    if (context_.devices)
      for (size_t i = 0; i < context_.devices->Count(); ++i) {
        const hardware::TDeviceEntry& e = context_.devices->EntryAt(i);
        // Each item's data is the entry's index in the device list; only satellite tuners that are
        // not file sources are listed.
        if (e.TunerType == channels::kSatellite && !e.HasOption(THardwareOption::IsFilesource))
          device_->addItem(QString::fromStdString(e.Name), static_cast<int>(i));
      }
    const int at = device_->findData(keep);
    device_->setCurrentIndex(at >= 0 ? at : 0);
  }
  showUnicable(device_->currentData().isValid() ? device_->currentData().toInt() : -1);
  // Emitted by hand to rerun enableUnicable, since setChecked in showUnicable emits nothing when
  // the state does not change.
  emit useSlot_->toggled(useSlot_->isChecked());
}

void SatellitePage::showUnicable(int entryIndex) {
  shownDevice_ = entryIndex;
  const bool any = entryIndex >= 0 && context_.devices && static_cast<size_t>(entryIndex) < context_.devices->Count();
  useSlot_->setEnabled(any);
  if (!any) {
    useSlot_->setChecked(false);
    slotFrequency_->clear();
    pin_->clear();
    return;
  }
  const hardware::TDeviceEntry& e = context_.devices->EntryAt(static_cast<size_t>(entryIndex));
  // The key is remembered so storeUnicable can tell whether the same entry still sits at this
  // index.
  shownKey_ = e.Key;
  useSlot_->setChecked(e.SlotFrequency != 0);
  // Slots are shown from 1, and a slot frequency of 0 means the device uses no slot.
  slot_->setValue(e.Slot + 1);
  slotFrequency_->setText(e.SlotFrequency ? QString::number(e.SlotFrequency) : QString());
  usePIN_->setChecked(e.HasOption(THardwareOption::UseUnicablePIN));
  pin_->setText(QString::number(e.UnicablePIN));
}

bool SatellitePage::storeUnicable() {
  // With nothing shown, no device list or an index past its end, there is nothing to store, and
  // that counts as success.
  if (shownDevice_ < 0 || !context_.devices || static_cast<size_t>(shownDevice_) >= context_.devices->Count())
    return true;
  // An unchecked box stores frequency 0, slot 0, PIN 0 and no PIN option.
  int32_t frequency = 0;
  uint8_t slot = 0, pin = 0;
  bool usePIN = false;
  if (useSlot_->isChecked()) {
    const int slotIndex = slot_->value() - 1;
    frequency = slotFrequency_->text().toInt();
    usePIN = usePIN_->isChecked();
    const int pinValue = usePIN ? pin_->text().toInt() : 0;
    // With the box checked, the slot must be 1..8 and the frequency 950..2150 MHz, and a PIN in
    // use must be non-empty and at most 255. Otherwise the entry is left untouched and false is
    // returned. Slot 3 at 1210 without a PIN stores Slot 2 and SlotFrequency 1210.
    if (slotIndex < 0 || slotIndex >= kUnicableSlots || frequency < kLowestSlotFrequency ||
        frequency > kHighestSlotFrequency || (usePIN && (pin_->text().isEmpty() || pinValue > kMaxPIN)))
      return false;
    slot = static_cast<uint8_t>(slotIndex);
    pin = static_cast<uint8_t>(pinValue);
  }
  hardware::TDeviceEntry& e = context_.devices->EntryAt(static_cast<size_t>(shownDevice_));
  // The list was scanned again meanwhile: the fields belong to no entry now.
  if (e.Key != shownKey_ || e.TunerType != channels::kSatellite) return true;
  // devicesModified_ is set only when a stored value actually differs, so leaving a device
  // unchanged causes no save.
  if (e.SlotFrequency != frequency || e.Slot != slot || e.HasOption(THardwareOption::UseUnicablePIN) != usePIN ||
      e.UnicablePIN != pin) {
    e.SlotFrequency = frequency;
    e.Slot = slot;
    e.SetOption(THardwareOption::UseUnicablePIN, usePIN);
    e.UnicablePIN = pin;
    devicesModified_ = true;
  }
  return true;
}

}  // namespace vantoro::ui::options

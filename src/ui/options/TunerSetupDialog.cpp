/*
 * Shows one tuner entry's settings as check boxes and spin boxes, each made by Spin or Check and
 * started from the entry given to the constructor. Rows that belong to one tuner type (ISDB-T for
 * terrestrial, the QAM choice for cable, the satellite group) are hidden for the other types.
 * accept() closes the dialog only when problem() returns nothing. The caller then passes an entry
 * to store(), which writes the values back and reports whether a stored field changed. The name is
 * read-only and store() never writes it.
 */
#include "ui/options/TunerSetupDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "channels/TuningRecord.h"

namespace vantoro::ui::options {

namespace {

using hardware::THardwareOption;

// The intermediate frequencies an LNB delivers, in MHz.
constexpr int kLowestIF = 950;
// Also the top of the Unicable spin box's range, so problem() only has to catch values below
// kLowestIF.
constexpr int kHighestIF = 2150;

// The range is set before the value, so a stored value outside it is clamped: a Retune of 5000
// shows as 3600, and store() then writes 3600 back.
QSpinBox* Spin(QWidget* parent, const char* name, int low, int high, int value) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(name);
  s->setRange(low, high);
  s->setValue(value);
  return s;
}

QCheckBox* Check(QWidget* parent, const char* name, const QString& text, bool on) {
  auto* c = new QCheckBox(text, parent);
  c->setObjectName(name);
  c->setChecked(on);
  return c;
}

}  // namespace

TunerSetupDialog::TunerSetupDialog(const hardware::TDeviceConfig& e, QWidget* parent)
    : QDialog(parent), error_(new QLabel(this)) {
  setObjectName("frmTunerSetup");
  setWindowTitle(tr("Tuner Setup"));
  name_ = new QLineEdit(QString::fromStdString(e.Name), this);
  name_->setObjectName("DeviceName");
  // The driver names the tuner: a scan (also when a stick is plugged in)
  // takes its name again, so an edited one would not last.
  name_->setReadOnly(true);
  // Checked means the DisableEPG option is off, and store() writes the inverse.
  guide_ = Check(this, "CollectGuide", tr("Collect the &programme guide"), !e.HasOption(THardwareOption::DisableEPG));
  wholeStream_ = Check(this, "WholeStream", tr("Receive the &whole transport stream (no PID filter in the tuner)"),
                       e.HasOption(THardwareOption::UseHardwareFilter));
  stopStream_ = Check(this, "StopStream", tr("&Stop the stream while tuning"), e.HasOption(THardwareOption::StopStream));
  retune_ = Spin(this, "Retune", 0, 3600, e.Retune);
  // The special text replaces the minimum, 0.
  retune_->setSpecialValueText(tr("never"));
  isdb_ = Check(this, "ISDBTuner", tr("Terrestrial channels are &ISDB-T"), e.HasOption(THardwareOption::ISDBTuner));
  autoQAM_ = Check(this, "ForceAutoModulation", tr("Let the tuner find the &QAM"),
                   e.HasOption(THardwareOption::ForceAutoModulation));
  // These rows are only hidden; store() writes each of them only for the matching tuner type.
  isdb_->setVisible(e.TunerType == channels::kTerrestrial);
  autoQAM_->setVisible(e.TunerType == channels::kCable);

  satellite_ = new QGroupBox(tr("Satellite"), this);
  satellite_->setObjectName("Satellite");
  diseqcCount_ = Spin(satellite_, "DiSEqCCount", 0, 4, e.DiSEqCCount);
  slotFrequency_ = Spin(satellite_, "SlotFrequency", 0, kHighestIF, e.SlotFrequency);
  // 0 shows as "no Unicable"; 1 to 949 can still be entered and are rejected by problem().
  slotFrequency_->setSpecialValueText(tr("no Unicable"));
  slot_ = Spin(satellite_, "Slot", 0, 7, e.Slot);
  usePIN_ = Check(satellite_, "UseUnicablePIN", tr("with &PIN"), e.HasOption(THardwareOption::UseUnicablePIN));
  pin_ = Spin(satellite_, "UnicablePIN", 0, 255, e.UnicablePIN);
  lnbOff_ = Check(satellite_, "LNBOff", tr("Switch the &LNB off when the tuner is closed"),
                  e.HasOption(THardwareOption::LNBOff));
  sharedLNB_ = Check(satellite_, "SharedLNB", tr("S&hares its LNB cable with another tuner"),
                     e.HasOption(THardwareOption::SharedLNB));
  auto* sat = new QFormLayout(satellite_);
  sat->addRow(tr("DiSEqC &repeats"), diseqcCount_);
  sat->addRow(tr("Unicable band &frequency (MHz)"), slotFrequency_);
  sat->addRow(tr("Unicable user &band"), slot_);
  // The check box stands in the label column with the PIN beside it.
  sat->addRow(usePIN_, pin_);
  sat->addRow(lnbOff_);
  sat->addRow(sharedLNB_);
  satellite_->setVisible(e.TunerType == channels::kSatellite);

  error_->setObjectName("Error");
  error_->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &TunerSetupDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TunerSetupDialog::reject);

  auto* form = new QFormLayout;
  form->addRow(tr("&Name"), name_);
  form->addRow(guide_);
  form->addRow(wholeStream_);
  form->addRow(stopStream_);
  form->addRow(tr("R&etune after (s)"), retune_);
  form->addRow(isdb_);
  form->addRow(autoQAM_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(satellite_);
  layout->addWidget(error_);
  layout->addWidget(buttons);
}

QString TunerSetupDialog::problem() const {
  const int f = slotFrequency_->value();
  // isVisibleTo reports whether the group shows once the dialog does, which holds only for
  // satellite tuners, even before the dialog is shown. Example: 900 is refused, while 0 and 1210
  // pass.
  if (satellite_->isVisibleTo(this) && f != 0 && (f < kLowestIF || f > kHighestIF))
    return tr("A Unicable band lies between %1 and %2 MHz.").arg(kLowestIF).arg(kHighestIF);
  return {};
}

void TunerSetupDialog::accept() {
  const QString p = problem();
  // An empty text clears the message left by an earlier refused OK.
  error_->setText(p);
  if (p.isEmpty()) QDialog::accept();
}

bool TunerSetupDialog::store(hardware::TDeviceConfig& e) const {
  // A copy of the entry as it came in, for the comparison at the end.
  const hardware::TDeviceConfig before = e;
  e.SetOption(THardwareOption::DisableEPG, !guide_->isChecked());
  e.SetOption(THardwareOption::UseHardwareFilter, wholeStream_->isChecked());
  e.SetOption(THardwareOption::StopStream, stopStream_->isChecked());
  e.Retune = retune_->value();
  // Options of the other tuner types are left as they were in the entry.
  if (e.TunerType == channels::kTerrestrial) e.SetOption(THardwareOption::ISDBTuner, isdb_->isChecked());
  if (e.TunerType == channels::kCable) e.SetOption(THardwareOption::ForceAutoModulation, autoQAM_->isChecked());
  if (e.TunerType == channels::kSatellite) {
    e.DiSEqCCount = diseqcCount_->value();
    e.SlotFrequency = slotFrequency_->value();
    // The spin box ranges 0..7 and 0..255 fit into uint8_t.
    e.Slot = static_cast<uint8_t>(slot_->value());
    e.SetOption(THardwareOption::UseUnicablePIN, usePIN_->isChecked());
    e.UnicablePIN = static_cast<uint8_t>(pin_->value());
    e.SetOption(THardwareOption::LNBOff, lnbOff_->isChecked());
    e.SetOption(THardwareOption::SharedLNB, sharedLNB_->isChecked());
  }
  // Only the fields written above are compared, so checking and unchecking a box before OK returns
  // false.
  return e.Options != before.Options || e.Retune != before.Retune ||
         e.DiSEqCCount != before.DiSEqCCount || e.SlotFrequency != before.SlotFrequency || e.Slot != before.Slot ||
         e.UnicablePIN != before.UnicablePIN;
}

}  // namespace vantoro::ui::options

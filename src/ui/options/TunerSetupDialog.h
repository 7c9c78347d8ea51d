#pragma once

#include <QDialog>

#include "hardware/DeviceEntry.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace vantoro::ui::options {

// "Tuner Setup": the settings of a DVB tuner entry that mean something on
// Linux (its name is shown): whether it collects the guide, the whole stream or the
// tuner's PID filter, stopping the stream while tuning, the retune interval,
// and for satellite tuners the DiSEqC repeats, Unicable and the LNB supply.
class TunerSetupDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit TunerSetupDialog(const hardware::TDeviceConfig& entry, QWidget* parent = nullptr);

  // Writes the dialog's values into the entry; true when something changed.
  bool store(hardware::TDeviceConfig& entry) const;
  // Empty when the values can be taken, else why not.
  QString problem() const;

 public slots:
  void accept() override;

 private:
  QLineEdit* name_;
  QCheckBox* guide_;
  QCheckBox* wholeStream_;
  QCheckBox* stopStream_;
  QSpinBox* retune_;
  QCheckBox* isdb_;
  QCheckBox* autoQAM_;
  QGroupBox* satellite_;
  QSpinBox* diseqcCount_;
  QSpinBox* slotFrequency_;
  QSpinBox* slot_;
  QCheckBox* usePIN_;
  QSpinBox* pin_;
  QCheckBox* lnbOff_;
  QCheckBox* sharedLNB_;
  QLabel* error_;
};

}  // namespace vantoro::ui::options

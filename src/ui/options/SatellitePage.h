#pragma once

#include <string>

#include "scan/ScanRaster.h"
#include "ui/options/OptionsPage.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace vantoro::app {
class TSettings;
}

namespace vantoro::ui::options {

// The dish: the LNB's local oscillators (with the common LNB types as
// presets), how the dish is switched or turned (DiSEqC switch, stored motor
// position, motor turned by angle from the receiving location, or the
// sequence of "DiSEqC.ini"), the receiving location, and the Unicable user
// band of each satellite tuner. Satellite scans without a list of their own
// tune with these settings; the Unicable values go to the device list.
class SatellitePage final : public OptionsPage {
  Q_OBJECT

 public:
  explicit SatellitePage(OptionsContext& context);
  QString title() const override { return tr("Satellite"); }
  void load() override;
  void apply() override;
  void activated() override { fillDevices(); }
  QString problem() override;

  // The dish as the settings keep it (the universal LNB and no DiSEqC by default).
  static scan::TDishSetup DishFromSettings(const app::TSettings& settings);
  // The receiving location of the settings: latitude north positive,
  // longitude east negative; false when none was entered.
  static bool LocationFromSettings(const app::TSettings& settings, double& latitude, double& longitude);

 private:
  void presetChosen(int index);
  void lofEdited();
  void diseqcChosen();
  void updateMotorAngle();
  void fillDevices();
  void showUnicable(int entryIndex);
  // The shown device's Unicable fields into its entry; false (nothing
  // stored) when they are not valid.
  bool storeUnicable();
  QString lnbProblem() const;
  QString diseqcProblem() const;
  QString locationProblem() const;
  // The DiSEqC value of the chosen type (position, or orbital position).
  uint16_t diseqcValue() const;
  bool location(double& latitude, double& longitude) const;

  QComboBox* lnbType_;
  QSpinBox* lof1_;
  QSpinBox* lof2_;
  QSpinBox* lofSwitch_;
  QComboBox* diseqc_;
  QSpinBox* position_;
  QLineEdit* orbital_;
  QComboBox* eastWest_;
  QLabel* motorAngle_;
  QLineEdit* latitude_;
  QComboBox* northSouth_;
  QLineEdit* longitude_;
  QComboBox* longitudeSide_;
  QComboBox* device_;
  QCheckBox* useSlot_;
  QSpinBox* slot_;
  QLineEdit* slotFrequency_;
  QCheckBox* usePIN_;
  QLineEdit* pin_;
  QLabel* message_;
  int shownDevice_ = -1;
  std::string shownKey_;  // the shown entry's key: a rescan may move the entries
  bool devicesModified_ = false;
};

}  // namespace vantoro::ui::options

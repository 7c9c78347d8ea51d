// The "Satellite" options page on the offscreen platform: the dish and the
// receiving location go to the settings and come back, the motor angle is
// the one the DiSEqC computation gives, the Unicable band reaches the device
// list file; what cannot be used is refused with its reason and "OK" keeps
// the window open.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "app/Settings.h"
#include "hardware/DeviceList.h"
#include "hardware/DeviceListFile.h"
#include "hardware/StandardDeviceClasses.h"
#include "support/TempDir.h"
#include "ui/options/OptionsWindow.h"
#include "ui/options/SatellitePage.h"

namespace {

using namespace vantoro;
using namespace vantoro::ui::options;
using test::TempDir;
using test::WriteText;

// Members are built in declaration order: the folder first, then the settings and device classes
// over it, then the device list over the classes.
struct SatelliteRig {
  TempDir config;
  std::unique_ptr<app::TSettings> settings = std::make_unique<app::TSettings>(config / "dvboptions.ini");
  hardware::TStandardDeviceClasses classes{config.path()};
  hardware::TDVBDevice devices{classes.Table(), {}};
  std::unique_ptr<OptionsContext> context;
  std::unique_ptr<OptionsWindow> window;
  SatellitePage* page = nullptr;

  SatelliteRig() {
    // One satellite tuner and one cable tuner, so that lists offering only satellite tuners have
    // exactly one entry.
    hardware::TDeviceEntry* tuner = devices.NewEntry(hardware::kDeviceTypeBDA);
    tuner->Name = "Dish tuner";
    tuner->Key = "dish";
    tuner->InstID = "dish 0";
    tuner->DeviceNr = 1;
    tuner->TunerType = channels::kSatellite;
    tuner->Status = hardware::kStatusNormal;
    hardware::TDeviceEntry* cable = devices.NewEntry(hardware::kDeviceTypeBDA);
    cable->Name = "Cable tuner";
    cable->Key = "cable";
    cable->InstID = "cable 0";
    cable->DeviceNr = 2;
    cable->TunerType = channels::kCable;
    Open();
  }
  // A new window over the settings as saved, as at the next start.
  void Open() {
    // The old window goes first, while the context and settings it was built over still exist.
    window.reset();
    // On the first call, from the constructor, there is no context yet and the initial settings
    // object is used; on later calls the settings are saved and read back from dvboptions.ini as a
    // new object.
    if (context) {
      EXPECT_TRUE(settings->Save().ok());
      settings = std::make_unique<app::TSettings>(config / "dvboptions.ini");
    }
    context = std::make_unique<OptionsContext>(*settings, config.path(), config.path());
    context->devices = &devices;
    window = std::make_unique<OptionsWindow>(*context, StandardOptionsPages());
    page = static_cast<SatellitePage*>(window->page("Satellite"));
    ASSERT_NE(page, nullptr);
    page->activated();
  }
  template <class T>
  T* Find(const char* name) {
    // A missing child records a failure that names it, and null is still returned to the caller.
    T* found = page->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  QString Message() { return Find<QLabel>("SatelliteMessage")->text(); }
};

TEST(SatellitePage, TheLNBTypeSetsTheOscillatorsWhichComeBackAfterARestart) {
  SatelliteRig rig;
  auto* type = rig.Find<QComboBox>("LNBType");
  // A new configuration starts with the Universal preset, 9750 and 11700.
  EXPECT_EQ(type->currentText(), "Universal (Ku-L)");
  EXPECT_EQ(rig.Find<QSpinBox>("LOF1")->value(), 9750);
  EXPECT_EQ(rig.Find<QSpinBox>("LOFSW")->value(), 11700);
  // Entered by hand, the single-oscillator LNBs get the switch frequency of
  // their one band.
  struct Case {
    int lof1, lof2, lofSwitch;
    int savedSwitch;
    const char* type;
  } cases[] = {
      {5150, 5150, 0, 0, "C Band"},
      {10750, 10750, 0, 0, "Ku-C"},
      {9750, 0, 11700, 65535, "Other (enter the frequencies)"},
      {0, 10600, 11700, 0, "Other (enter the frequencies)"},
      {9750, 10600, 11700, 11700, "Universal (Ku-L)"},
  };
  // Each case types the three values, accepts, reopens over the saved file, then reads both the
  // stored dish and the spin boxes. Equal oscillators with no switch match a single-band preset,
  // LOF1 alone stores a switch of 65535, LOF2 alone stores 0, and the mixed ones show "Other".
  for (const Case& c : cases) {
    rig.Find<QSpinBox>("LOF1")->setValue(c.lof1);
    rig.Find<QSpinBox>("LOF2")->setValue(c.lof2);
    rig.Find<QSpinBox>("LOFSW")->setValue(c.lofSwitch);
    // The type label follows the typed values before anything is accepted.
    EXPECT_EQ(rig.Find<QComboBox>("LNBType")->currentText(), c.type) << c.lof1;
    rig.window->accept();
    rig.Open();
    const scan::TDishSetup dish = SatellitePage::DishFromSettings(*rig.settings);
    EXPECT_EQ(dish.LOF1, c.lof1);
    EXPECT_EQ(dish.LOF2, c.lof2);
    EXPECT_EQ(dish.LOFSW, c.savedSwitch) << c.lof1 << "/" << c.lof2;
    EXPECT_EQ(rig.Find<QSpinBox>("LOF1")->value(), c.lof1);
    EXPECT_EQ(rig.Find<QSpinBox>("LOFSW")->value(), c.savedSwitch);
  }
  // A preset chosen fills in its oscillators.
  type = rig.Find<QComboBox>("LNBType");
  type->setCurrentIndex(2);
  // setCurrentIndex does not emit activated, which Qt sends only for a user's choice; emitting it
  // runs the page's preset handling, which fills in the C Band values.
  emit type->activated(2);
  EXPECT_EQ(rig.Find<QSpinBox>("LOF1")->value(), 5150);
  EXPECT_EQ(rig.Find<QSpinBox>("LOF2")->value(), 5150);
  EXPECT_EQ(rig.Find<QSpinBox>("LOFSW")->value(), 0);
}

TEST(SatellitePage, AMotorTurnedByAngleFromTheReceivingLocation) {
  SatelliteRig rig;
  // This index enables the orbital position field and disables the stored-position spin box.
  rig.Find<QComboBox>("DiseqC")->setCurrentIndex(8);  // "Angular Pos."
  EXPECT_TRUE(rig.Find<QLineEdit>("OrbitalPosition")->isEnabled());
  EXPECT_FALSE(rig.Find<QSpinBox>("Position")->isEnabled());
  // A comma is taken as the decimal separator; after reopening, the field shows "19.2".
  rig.Find<QLineEdit>("OrbitalPosition")->setText("19,2");
  // Without a location the motor cannot be turned: "OK" is refused.
  rig.window->show();
  // OK is pressed while another page is shown, and the satellite page still refuses it.
  rig.window->showPage("General");
  rig.window->accept();
  EXPECT_TRUE(rig.window->isVisible());
  EXPECT_EQ(rig.Message(), "A motor turned by angle needs the receiving location.");
  // Erfurt: the angle bytes of the goto command.
  rig.Find<QLineEdit>("Latitude")->setText("50.58");
  rig.Find<QLineEdit>("Longitude")->setText("11.02");
  rig.Find<QComboBox>("LongitudeSide")->setCurrentText("E");
  // The command bytes are compared as the page prints them; they are not computed here.
  EXPECT_NE(rig.Find<QLabel>("MotorAngle")->text().indexOf("(COMMAND BYTES E0 91)"), -1)
      << rig.Find<QLabel>("MotorAngle")->text().toStdString();
  rig.Find<QLineEdit>("OrbitalPosition")->setText("28.2");
  EXPECT_NE(rig.Find<QLabel>("MotorAngle")->text().indexOf("E1 30"), -1);
  // A satellite below the horizon here is refused, not sent the wrong way.
  rig.Find<QLineEdit>("OrbitalPosition")->setText("100");
  EXPECT_EQ(rig.Find<QLabel>("MotorAngle")->text(), "The satellite is below the horizon at this location.");
  // The refused position keeps the window open.
  rig.window->accept();
  EXPECT_TRUE(rig.window->isVisible());
  rig.Find<QLineEdit>("OrbitalPosition")->setText("19.2");
  rig.window->accept();
  EXPECT_FALSE(rig.window->isVisible());
  EXPECT_EQ(rig.Message(), "");

  rig.Open();
  const scan::TDishSetup dish = SatellitePage::DishFromSettings(*rig.settings);
  EXPECT_EQ(dish.DiseqC, 8);
  // The position is stored in tenths of a degree, so 19.2 E becomes 192, both as the DiSEqC value
  // and as OrbitalPos.
  EXPECT_EQ(dish.DiSEqCValue, 192);
  EXPECT_EQ(dish.OrbitalPos, 192);
  double lat = 0, lon = 0;
  // The location is reported as stored only after an accepted entry.
  ASSERT_TRUE(SatellitePage::LocationFromSettings(*rig.settings, lat, lon));
  EXPECT_DOUBLE_EQ(lat, 50.58);
  EXPECT_DOUBLE_EQ(lon, -11.02);  // east is negative
  EXPECT_EQ(rig.Find<QLineEdit>("OrbitalPosition")->text(), "19.2");
  EXPECT_EQ(rig.Find<QComboBox>("OrbitalSide")->currentText(), "E");
  EXPECT_EQ(rig.Find<QLineEdit>("Latitude")->text(), "50.58");
  EXPECT_EQ(rig.Find<QComboBox>("LongitudeSide")->currentText(), "E");

  // A stored motor position, and a western satellite for the sequence table.
  rig.Find<QComboBox>("DiseqC")->setCurrentIndex(7);
  // With index 7 the DiSEqC value is the stored motor position from the spin box, here 12.
  rig.Find<QSpinBox>("Position")->setValue(12);
  rig.window->accept();
  EXPECT_EQ(SatellitePage::DishFromSettings(*rig.settings).DiSEqCValue, 12);
  rig.Find<QComboBox>("DiseqC")->setCurrentIndex(9);
  rig.Find<QLineEdit>("OrbitalPosition")->setText("30");
  rig.Find<QComboBox>("OrbitalSide")->setCurrentText("W");
  rig.window->accept();
  // 30 W in tenths is 300, and the expected 3300 equals 3600 minus 300.
  EXPECT_EQ(SatellitePage::DishFromSettings(*rig.settings).DiSEqCValue, 3300);
}

TEST(SatellitePage, TheLocationOfDiSEqCIniIsShownUntilOneIsEntered) {
  SatelliteRig rig;
  // Written before reopening, with a comma decimal and a negative longitude.
  WriteText(rig.config / "DiSEqC.ini", "[DiSEqC]\r\nLatitude=52,33\r\nLongitude=-13.22\r\n");
  rig.Open();
  // Shown with '.', and the negative longitude appears as 13.22 with side E.
  EXPECT_EQ(rig.Find<QLineEdit>("Latitude")->text(), "52.33");
  EXPECT_EQ(rig.Find<QComboBox>("LatitudeSide")->currentText(), "N");
  EXPECT_EQ(rig.Find<QLineEdit>("Longitude")->text(), "13.22");
  EXPECT_EQ(rig.Find<QComboBox>("LongitudeSide")->currentText(), "E");
}

TEST(SatellitePage, EntriesThatCannotBeUsedAreRefusedWithTheirReason) {
  SatelliteRig rig;
  rig.window->show();
  struct Case {
    std::function<void(SatelliteRig&)> enter;
    const char* says;
  } cases[] = {
      {[](SatelliteRig& r) {
         r.Find<QSpinBox>("LOF1")->setValue(0);
         r.Find<QSpinBox>("LOF2")->setValue(0);
       },
       "The LNB needs at least one oscillator frequency (LOF 1 or LOF 2)."},
      {[](SatelliteRig& r) {
         // A text that is not a number is refused as the orbital position.
         r.Find<QComboBox>("DiseqC")->setCurrentIndex(9);
         r.Find<QLineEdit>("OrbitalPosition")->setText("east");
       },
       "Enter the satellite's orbital position in degrees, from 0.1 to 180, with E or W."},
      {[](SatelliteRig& r) { r.Find<QLineEdit>("Latitude")->setText("95"); },
       "The latitude is a number of degrees below 90, north or south."},
      {[](SatelliteRig& r) {
         r.Find<QLineEdit>("Latitude")->setText("48");
         // A sign in the longitude is refused; the side comes from the separate combo.
         r.Find<QLineEdit>("Longitude")->setText("-7");
       },
       "The longitude is a number of degrees up to 180, east or west."},
  };
  for (const Case& c : cases) {
    // Reopening for each case discards the refused entries of the case before.
    rig.Open();
    rig.window->show();
    c.enter(rig);
    rig.window->accept();
    EXPECT_TRUE(rig.window->isVisible()) << c.says;
    EXPECT_EQ(rig.Message().toStdString(), c.says);
  }
  // Nothing of it reached the settings.
  EXPECT_EQ(rig.settings->ReadInteger("Scanner", "LOF1", -1), 9750);
  EXPECT_EQ(rig.settings->ReadString("DiSEqC", "Latitude", "none"), "none");
}

TEST(SatellitePage, TheUnicableBandOfATunerGoesToTheDeviceList) {
  SatelliteRig rig;
  rig.window->show();
  auto* device = rig.Find<QComboBox>("UnicableDevice");
  // The cable tuner is not offered.
  ASSERT_EQ(device->count(), 1);  // the satellite tuner only
  EXPECT_EQ(device->currentText(), "Dish tuner");
  auto* use = rig.Find<QCheckBox>("UseUnicableSlot");
  EXPECT_FALSE(use->isChecked());
  // The slot stays disabled until the box is ticked, and the PIN field until its own box is
  // ticked.
  EXPECT_FALSE(rig.Find<QSpinBox>("Slot")->isEnabled());
  use->setChecked(true);
  EXPECT_TRUE(rig.Find<QSpinBox>("Slot")->isEnabled());
  EXPECT_FALSE(rig.Find<QLineEdit>("UnicablePIN")->isEnabled());
  struct Case {
    int slot;
    const char* frequency;
    bool pin;
    const char* pinText;
    bool taken;
  } cases[] = {
      {0, "1210", false, "", false},   // slots count from 1
      {9, "1210", false, "", false},   // eight slots
      {3, "949", false, "", false},    // below the band
      {3, "2151", false, "", false},   // above it
      {3, "", false, "", false},
      {3, "1210", true, "", false},    // a PIN asked for and not given
      {3, "1210", true, "300", false}, // PINs end at 255
      {3, "1210", true, "17", true},
  };
  // All cases use the same window: every refused one keeps it open with the same "Insufficient
  // input!", and only the last is taken and closes it.
  for (const Case& c : cases) {
    rig.Find<QSpinBox>("Slot")->setValue(c.slot);
    rig.Find<QLineEdit>("SlotFrequency")->setText(c.frequency);
    rig.Find<QCheckBox>("UseUnicablePIN")->setChecked(c.pin);
    rig.Find<QLineEdit>("UnicablePIN")->setText(c.pinText);
    rig.window->accept();
    EXPECT_EQ(!rig.window->isVisible(), c.taken) << c.slot << " " << c.frequency << " " << c.pinText;
    EXPECT_EQ(rig.Message(), c.taken ? "" : "Insufficient input!") << c.slot << " " << c.frequency;
  }
  hardware::TDVBDevice loaded(rig.classes.Table(), {});
  ASSERT_TRUE(hardware::LoadDeviceList(loaded, rig.config / hardware::kDeviceListFileName));
  const hardware::TDeviceEntry* saved = nullptr;
  for (size_t i = 0; i < loaded.Count(); ++i)
    if (loaded.EntryAt(i).Key == "dish") saved = &loaded.EntryAt(i);
  ASSERT_NE(saved, nullptr) << test::ReadText(rig.config / hardware::kDeviceListFileName);
  EXPECT_EQ(saved->SlotFrequency, 1210);
  // The slot shown as 3 is stored as 2.
  EXPECT_EQ(saved->Slot, 2);
  EXPECT_TRUE(saved->HasOption(hardware::THardwareOption::UseUnicablePIN));
  EXPECT_EQ(saved->UnicablePIN, 17);

  // Shown again as stored; the box unticked clears all four.
  rig.Open();
  rig.window->show();
  EXPECT_TRUE(rig.Find<QCheckBox>("UseUnicableSlot")->isChecked());
  // The stored 2 is shown as 3 again.
  EXPECT_EQ(rig.Find<QSpinBox>("Slot")->value(), 3);
  EXPECT_EQ(rig.Find<QLineEdit>("SlotFrequency")->text(), "1210");
  rig.Find<QCheckBox>("UseUnicableSlot")->setChecked(false);
  rig.window->accept();
  hardware::TDVBDevice cleared(rig.classes.Table(), {});
  ASSERT_TRUE(hardware::LoadDeviceList(cleared, rig.config / hardware::kDeviceListFileName));
  for (size_t i = 0; i < cleared.Count(); ++i)
    if (cleared.EntryAt(i).Key == "dish") {
      // Unticking the slot box and accepting resets the frequency, slot, PIN option and PIN
      // together.
      EXPECT_EQ(cleared.EntryAt(i).SlotFrequency, 0);
      EXPECT_EQ(cleared.EntryAt(i).Slot, 0);
      EXPECT_FALSE(cleared.EntryAt(i).HasOption(hardware::THardwareOption::UseUnicablePIN));
      EXPECT_EQ(cleared.EntryAt(i).UnicablePIN, 0);
    }
}

}  // namespace

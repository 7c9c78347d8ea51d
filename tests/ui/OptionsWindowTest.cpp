// The options window on the offscreen platform: its pages read and write the
// settings, the device list and the file device's mapping file as a user's
// clicks would.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <cstring>

#include "app/Settings.h"
#include "hardware/DeviceList.h"
#include "hardware/DeviceListFile.h"
#include "hardware/FileDevice.h"
#include "hardware/StandardDeviceClasses.h"
#include "support/TempDir.h"
#include "ts/SourceSettings.h"
#include "ui/options/DecoderPage.h"
#include "ui/options/HardwarePage.h"
#include "ui/options/OptionsWindow.h"
#include "ui/options/StreamSetupDialog.h"
#include "ui/options/TextOptions.h"
#include "ui/options/TunerSetupDialog.h"
#include "core/CodePage.h"
#include "core/Log.h"
#include "si/CharUtils.h"

namespace {

using namespace vantoro;
using namespace vantoro::ui::options;
using test::ReadText;
using test::TempDir;
using test::WriteText;

// Gives each test its own configuration and program folders, a settings file in the configuration
// folder, an empty device list built from the standard classes, and a device release callback that
// the test turns on or off through releaseAllowed. Members are initialized in declaration order,
// so context must stay below settings, config and program, which it is built from.
struct OptionsRig {
  TempDir config;
  TempDir program;
  app::TSettings settings{config / "dvboptions.ini"};
  hardware::TStandardDeviceClasses classes{config.path()};
  hardware::TDVBDevice devices{classes.Table(), {}};
  bool releaseAllowed = true;
  int released = 0;
  OptionsContext context{settings, config.path(), program.path()};

  OptionsRig() {
    context.devices = &devices;
    // A refusal fills reason, and the hardware page shows that text in its "Message" label. The
    // callback returns releaseAllowed as its answer.
    context.releaseDevices = [this](std::string& reason) {
      if (!releaseAllowed) reason = "A record is in progress.";
      // Adding the bool counts only granted releases. For example, one refused scan followed by
      // one granted scan leaves released at 1.
      released += releaseAllowed;
      return releaseAllowed;
    };
  }
  // Finds a child widget by its object name. If none exists, it records a non-fatal failure that
  // names the widget and returns nullptr.
  template <class T>
  T* Find(QWidget& w, const char* name) {
    T* found = w.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
};

// Returns the titles in the order the "PageList" shows them. If the window has no such list, the
// guard in the loop gives an empty list.
QStringList PageTitles(const OptionsWindow& w) {
  QStringList titles;
  const auto* list = w.findChild<QListWidget*>("PageList");
  for (int i = 0; list && i < list->count(); ++i) titles << list->item(i)->text();
  return titles;
}

// Building the window already writes first-start defaults into the settings, and Save writes them
// to the ini file. Each expected line is looked for anywhere in the file.
TEST(OptionsWindow, CreationStoresTheDefaultsOfAFirstStart) {
  OptionsRig rig;
  OptionsWindow window(rig.context, StandardOptionsPages());
  ASSERT_TRUE(rig.settings.Save().ok());
  const std::string file = ReadText(rig.config / "dvboptions.ini");
  for (const char* line : {"EPGBefore=2", "EPGAfter=5", "Language=English", "UpdateCheck=1", "WaveOut=1"})
    EXPECT_NE(file.find(line), std::string::npos) << line << " in\n" << file;
  // A default the machine decides is stored as it was found, not as empty.
  EXPECT_FALSE(rig.settings.Read(app::keys::RecorderPath).empty());
  // Nothing of the source settings changed, so their file is not written.
  EXPECT_FALSE(std::filesystem::exists(rig.config / ts::kSourceSettingsFile));
}

// reject leaves the settings untouched but keeps what the controls hold. The later accept
// therefore applies the same edits without entering them again.
TEST(OptionsWindow, OkAppliesWhatWasEnteredAndCancelDoesNot) {
  OptionsRig rig;
  // An empty .lng file in the program's Language folder is enough for "Deutsch" to be offered in
  // the Language box.
  WriteText(rig.program / "Language" / "Deutsch.lng", "");
  OptionsWindow window(rig.context, StandardOptionsPages());
  rig.Find<QSpinBox>(window, "EPGBefore")->setValue(7);
  rig.Find<QComboBox>(window, "Language")->setCurrentText("Deutsch");
  rig.Find<QCheckBox>(window, "SSaver")->setChecked(false);
  rig.Find<QCheckBox>(window, "DVBEPGAsISO6937")->setChecked(true);
  window.reject();
  EXPECT_EQ(rig.settings.Read(app::keys::EPGBefore), 2);
  EXPECT_TRUE(rig.settings.Read(app::keys::SSaver));

  // The controls kept what was entered; "OK" takes it.
  window.accept();
  EXPECT_EQ(rig.settings.Read(app::keys::EPGBefore), 7);
  EXPECT_EQ(rig.settings.Read(app::keys::Language), "Deutsch");
  EXPECT_FALSE(rig.settings.Read(app::keys::SSaver));
  EXPECT_TRUE(rig.settings.Read(app::keys::DVBEPGAsISO6937));
}

// Counts calls to load and apply, and reports busy while scanning is set, so the test can drive
// the window's handling of a working page.
class ProbePage final : public OptionsPage {
 public:
  using OptionsPage::OptionsPage;
  QString title() const override { return "Probe"; }
  void load() override { ++loads; }
  void apply() override { ++applies; }
  bool busy() const override { return scanning; }
  int loads = 0;
  int applies = 0;
  bool scanning = false;
};

TEST(OptionsWindow, RegisteredPagesTakeTheirPlaceAndABusyPageHoldsTheWindow) {
  OptionsRig rig;
  OptionsPageRegistry registry = StandardOptionsPages();
  ProbePage* probe = nullptr;
  // The window owns the page made here. probe is only a raw pointer to it and stays usable while
  // window lives.
  registry.add(PagePlace::Scanner, [&probe](OptionsContext& c) {
    auto page = std::make_unique<ProbePage>(c);
    probe = page.get();
    return page;
  });
  OptionsWindow window(rig.context, registry);
  // A second page at a place follows the first.
  EXPECT_EQ(PageTitles(window), QStringList({"General", "Hardware", "Satellite", "Scanner", "Probe", "Renderer", "Decoder"}));
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->loads, 1);
  EXPECT_EQ(probe->applies, 1);  // applied at creation

  window.show();
  window.showPage("Probe");
  probe->scanning = true;
  auto* list = window.findChild<QListWidget*>("PageList");
  // While Probe is busy, the request for row 0 is refused and the selection stays on row 4.
  list->setCurrentRow(0);
  EXPECT_EQ(list->currentRow(), 4) << "the page may not change while it works";
  // A busy page stops accept from closing the window and from applying. Once scanning is cleared,
  // accept applies a second time, so applies goes from 1 to 2.
  window.accept();
  EXPECT_TRUE(window.isVisible()) << "nor may the window close";
  EXPECT_EQ(probe->applies, 1);
  probe->scanning = false;
  window.accept();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(probe->applies, 2);
}

TEST(OptionsWindow, WithoutDevicesThereIsNoHardwarePage) {
  OptionsRig rig;
  // A null device list leaves out the Hardware page when the window is built.
  rig.context.devices = nullptr;
  OptionsWindow window(rig.context, StandardOptionsPages());
  EXPECT_FALSE(PageTitles(window).contains("Hardware"));
}

TEST(DecoderPage, ChangedSourceSettingsAreWrittenAndKeysItDoesNotShowAreKept) {
  OptionsRig rig;
  // The file is written with CRLF line ends under a [Params] section. SomethingElse is a key the
  // page has no control for, and it must survive the rewrite.
  WriteText(rig.config / ts::kSourceSettingsFile, "[Params]\r\nudLatency=500\r\nSomethingElse=3\r\n");
  {
    // The scope destroys the plain window before the expert window is built. The expert flag is
    // read when a window is constructed.
    OptionsWindow plain(rig.context, StandardOptionsPages());
    EXPECT_TRUE(rig.Find<QWidget>(plain, "PlaybackSource")->isHidden()) << "for experts only";
  }
  rig.context.expert = true;
  OptionsWindow window(rig.context, StandardOptionsPages());
  EXPECT_FALSE(rig.Find<QWidget>(window, "PlaybackSource")->isHidden());
  auto* latency = rig.Find<QSpinBox>(window, "udLatency");
  EXPECT_EQ(latency->value(), 500);
  latency->setValue(250);
  rig.Find<QCheckBox>(window, "IgnoreH264PTS")->setChecked(true);
  // Index 0 of the Priority box is stored as -2, as the check on s.Priority shows.
  rig.Find<QComboBox>(window, "Priority")->setCurrentIndex(0);
  window.accept();
  const ts::TDVBSourceSettings s = ts::TDVBSourceSettings::Load(rig.config / ts::kSourceSettingsFile);
  EXPECT_EQ(s.Latency, 250);
  EXPECT_TRUE(s.IgnoreH264PTS);
  EXPECT_EQ(s.Priority, -2);
  EXPECT_NE(ReadText(rig.config / ts::kSourceSettingsFile).find("SomethingElse=3"), std::string::npos);
}

// The traced lookup order is as follows. With no file, the result is empty. A README in
// share/doc/vantoro beside bin is found next. A README.md inside bin wins over it. A
// doc/readme.html inside bin wins over both.
TEST(DecoderPage, HelpIsTheProgramsDocumentationWhenItIsThere) {
  TempDir prefix;
  const auto program = prefix / "bin";
  std::filesystem::create_directories(program);
  EXPECT_TRUE(DecoderPage::HelpFile(program).empty());
  // Installed: the README in share/doc beside the bin folder, with or without a trailing "/".
  WriteText(prefix / "share/doc/vantoro/README.md", "#");
  EXPECT_EQ(DecoderPage::HelpFile(program), prefix / "share/doc/vantoro/README.md");
  // With a trailing slash, the parent must still resolve to prefix and not to bin.
  EXPECT_EQ(DecoderPage::HelpFile(program.string() + "/"), prefix / "share/doc/vantoro/README.md");
  WriteText(program / "README.md", "#");
  EXPECT_EQ(DecoderPage::HelpFile(program), program / "README.md");
  WriteText(program / "doc" / "readme.html", "<html>");
  EXPECT_EQ(DecoderPage::HelpFile(program), program / "doc" / "readme.html");
}

TEST(HardwarePage, AFileDeviceAddedWithItsStreamsIsSavedAndLoadsBack) {
  OptionsRig rig;
  OptionsWindow window(rig.context, StandardOptionsPages());
  // page returns the base type, and the cast relies on the standard registry placing a
  // HardwarePage under "Hardware".
  auto* page = static_cast<HardwarePage*>(window.page("Hardware"));
  ASSERT_NE(page, nullptr);
  const int index = page->addFileDevice();
  ASSERT_GE(index, 0);
  // A second request returns the index of the existing file device instead of adding another.
  EXPECT_EQ(page->addFileDevice(), index) << "one file device only";

  // Accepting the dialog writes the file device's mapping file into the configuration folder.
  StreamSetupDialog setup(rig.config.path());
  setup.addTarget(QString::fromStdString((rig.program / "news.ts").string()));
  setup.addTarget("http://example.invalid/live.ts");
  setup.addTarget("local.ts");
  setup.accept();
  EXPECT_EQ(setup.result(), QDialog::Accepted);
  const auto mappings = hardware::ReadFileMappings(rig.config.path());
  ASSERT_EQ(mappings.size(), 3u);
  // Frequencies are numbered 1, 2, 3 in the order the targets were added. The relative "local.ts"
  // is stored as typed ("3;local.ts") but is read back against the configuration folder.
  EXPECT_EQ(mappings[0].frequency, 1u);
  EXPECT_EQ(mappings[1].frequency, 2u);
  EXPECT_EQ(mappings[1].path, "http://example.invalid/live.ts");
  EXPECT_EQ(mappings[2].path, rig.config / "local.ts");
  EXPECT_NE(ReadText(rig.config / hardware::kFileDeviceMapFile).find("3;local.ts\r\n"), std::string::npos);

  // Accepting the window writes the device list file. Reloading it into a fresh list shows the
  // single file device with normal status.
  window.accept();
  hardware::TDVBDevice loaded(rig.classes.Table(), {});
  ASSERT_TRUE(hardware::LoadDeviceList(loaded, rig.config / hardware::kDeviceListFileName));
  ASSERT_EQ(loaded.Count(), 1u);
  EXPECT_EQ(loaded.EntryAt(0).DeviceType, hardware::kDeviceTypeFile);
  EXPECT_EQ(loaded.EntryAt(0).Status, hardware::kStatusNormal);
}

TEST(HardwarePage, AScanWaitsForTheDevicesToBeGivenBack) {
  OptionsRig rig;
  OptionsWindow window(rig.context, StandardOptionsPages());
  auto* page = static_cast<HardwarePage*>(window.page("Hardware"));
  // On refusal, scan returns false, shows the callback's reason, and writes no device list file.
  rig.releaseAllowed = false;
  EXPECT_FALSE(page->scan());
  EXPECT_EQ(rig.Find<QLabel>(window, "Message")->text(), "A record is in progress.");
  EXPECT_FALSE(std::filesystem::exists(rig.config / hardware::kDeviceListFileName));

  rig.releaseAllowed = true;
  // The file device added before the scan must still be in the saved list. The count is checked
  // with at least one because the scan may add found devices.
  page->addFileDevice();
  EXPECT_TRUE(page->scan());
  EXPECT_EQ(rig.released, 1);
  // Configured entries survive a scan; the list file is written at once.
  hardware::TDVBDevice loaded(rig.classes.Table(), {});
  ASSERT_TRUE(hardware::LoadDeviceList(loaded, rig.config / hardware::kDeviceListFileName));
  EXPECT_GE(loaded.Count(), 1u);
}

// One target containing a line break makes accept fail. The existing mapping file then stays
// exactly as it was.
TEST(StreamSetup, ALineBreakInATargetRefusesTheWholeList) {
  TempDir config;
  WriteText(config / hardware::kFileDeviceMapFile, "5;old.ts\r\n");
  StreamSetupDialog setup(config.path());
  setup.addTarget("bad\nname.ts");
  setup.accept();
  EXPECT_NE(setup.result(), QDialog::Accepted);
  EXPECT_EQ(ReadText(config / hardware::kFileDeviceMapFile), "5;old.ts\r\n");
}

// Tuner type 1 shows the satellite group and hides the ISDB box. The later checks show that
// unchecking CollectGuide sets DisableEPG and unchecking WholeStream clears UseHardwareFilter.
TEST(TunerSetup, ASatelliteTunersSettingsAreEditedAndCheckedBeforeTheyAreTaken) {
  hardware::TDeviceConfig e;
  e.DeviceType = hardware::kDeviceTypeBDA;
  e.TunerType = 1;
  e.Name = "STV0910";
  e.DiSEqCCount = 1;
  e.SetOption(hardware::THardwareOption::UseHardwareFilter, true);
  TunerSetupDialog dialog(e);
  auto find = [&](const char* name) { return dialog.findChild<QWidget*>(name); };
  ASSERT_TRUE(find("Satellite"));
  EXPECT_TRUE(find("Satellite")->isVisibleTo(&dialog));
  EXPECT_FALSE(find("ISDBTuner")->isVisibleTo(&dialog));
  EXPECT_TRUE(static_cast<QCheckBox*>(find("CollectGuide"))->isChecked());

  EXPECT_EQ(static_cast<QLineEdit*>(find("DeviceName"))->text(), "STV0910");
  static_cast<QCheckBox*>(find("CollectGuide"))->setChecked(false);
  static_cast<QCheckBox*>(find("WholeStream"))->setChecked(false);
  static_cast<QSpinBox*>(find("DiSEqCCount"))->setValue(2);
  static_cast<QSpinBox*>(find("Slot"))->setValue(3);
  // With 800, accept fails and the Error label gets text. With 1210, the same accept succeeds.
  static_cast<QSpinBox*>(find("SlotFrequency"))->setValue(800);  // below what an LNB delivers
  dialog.accept();
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(static_cast<QLabel*>(find("Error"))->text().isEmpty());
  static_cast<QSpinBox*>(find("SlotFrequency"))->setValue(1210);
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  // store returns true when it changed e. It returns false when e already holds the dialog's
  // values.
  ASSERT_TRUE(dialog.store(e));
  EXPECT_EQ(e.Name, "STV0910");
  EXPECT_TRUE(e.HasOption(hardware::THardwareOption::DisableEPG));
  EXPECT_FALSE(e.HasOption(hardware::THardwareOption::UseHardwareFilter));
  EXPECT_EQ(e.DiSEqCCount, 2);
  EXPECT_EQ(e.Slot, 3);
  EXPECT_EQ(e.SlotFrequency, 1210);
  EXPECT_FALSE(dialog.store(e));  // nothing more to change

  // The tuner page offers the dialog for tuners.
  EXPECT_EQ(StandardDeviceDialogs().count(hardware::kDeviceTypeBDA), 1u);
}

// Tuner type 2 hides the satellite group. store sets the ISDB option and leaves SlotFrequency at
// 0.
TEST(TunerSetup, ATerrestrialTunerHasNoSatelliteSettings) {
  hardware::TDeviceConfig e;
  e.TunerType = 2;
  e.Name = "Si2168";
  e.SlotFrequency = 0;
  TunerSetupDialog dialog(e);
  EXPECT_FALSE(dialog.findChild<QWidget*>("Satellite")->isVisibleTo(&dialog));
  static_cast<QCheckBox*>(dialog.findChild<QWidget*>("ISDBTuner"))->setChecked(true);
  ASSERT_TRUE(dialog.store(e));
  EXPECT_TRUE(e.HasOption(hardware::THardwareOption::ISDBTuner));
  EXPECT_EQ(e.SlotFrequency, 0);
}

// ApplyTextOptions changes process-wide state read back through the si and core functions. The
// test therefore ends by applying the default values again.
TEST(TextOptions, TheSettingsDecideHowTextsAreDecodedFromThenOn) {
  TempDir dir;
  app::TSettings settings(dir / "dvboptions.ini");
  core::TLog log(dir.path(), {});
  const std::string legacy = "caf\xE9";  // "café" in an 8-bit code page
  const std::string cyrillic = "\xC4\xE0";   // "Да" in Windows-1251

  settings.Write(app::keys::DVBEPGAsISO6937, true);
  settings.Write(app::keys::LegacyCodePage, "WINDOWS-1251");
  ApplyTextOptions(settings, log);
  EXPECT_TRUE(si::DefaultTextOptions().DVBEPGAsISO6937);
  EXPECT_FALSE(si::DefaultTextOptions().Big5Old);
  EXPECT_EQ(core::DecodeLegacyText(cyrillic), "\u0414\u0430");

  // A code page the system does not know keeps the one in use.
  settings.Write(app::keys::LegacyCodePage, "NO-SUCH-CODEPAGE");
  ApplyTextOptions(settings, log);
  EXPECT_EQ(core::LegacyCodePage(), "WINDOWS-1251");
  // Nor can a multi-byte set stand in for an 8-bit code page.
  EXPECT_FALSE(core::SetLegacyCodePage("UTF-16"));

  settings.Write(app::keys::DVBEPGAsISO6937, false);
  settings.Write(app::keys::LegacyCodePage, app::keys::LegacyCodePage.def);
  ApplyTextOptions(settings, log);
  EXPECT_FALSE(si::DefaultTextOptions().DVBEPGAsISO6937);
  EXPECT_EQ(core::DecodeLegacyText(legacy), "caf\u00e9");
}

// Each entry of the subtitle box holds a language code as its item data. Empty data means no
// preferred language.
TEST(GeneralPage, ThePreferredSubtitleLanguageIsOffUntilChosen) {
  OptionsRig rig;
  {
    OptionsWindow window(rig.context, StandardOptionsPages());
    auto* language = rig.Find<QComboBox>(window, "SubtitleLanguage");
    EXPECT_EQ(language->currentData().toString(), "") << "off by default";
    EXPECT_EQ(rig.settings.Read(app::keys::SubtitleLanguage), "");
    EXPECT_FALSE(rig.settings.Read(app::keys::SubtitleHearingImpaired));
    language->setCurrentIndex(language->findData("ita"));
    rig.Find<QCheckBox>(window, "SubtitleHearingImpaired")->setChecked(true);
    window.accept();
    EXPECT_EQ(rig.settings.Read(app::keys::SubtitleLanguage), "ita");
    EXPECT_TRUE(rig.settings.Read(app::keys::SubtitleHearingImpaired));
  }
  // A code written by hand: the other code of the pair selects the entry
  // offered, an unknown one is shown and kept as it is.
  struct Case {
    const char* stored;
    const char* shown;
  } cases[] = {{"ger", "deu"}, {"FRE", "fra"}, {"gsw", "gsw"}};
  for (const Case& c : cases) {
    rig.settings.Write(app::keys::SubtitleLanguage, c.stored);
    OptionsWindow window(rig.context, StandardOptionsPages());
    EXPECT_EQ(rig.Find<QComboBox>(window, "SubtitleLanguage")->currentData().toString(), c.shown) << c.stored;
    // Building the window alone, with no accept, rewrites the stored code to the one shown.
    EXPECT_EQ(rig.settings.Read(app::keys::SubtitleLanguage), c.shown) << c.stored;
  }
}

}  // namespace

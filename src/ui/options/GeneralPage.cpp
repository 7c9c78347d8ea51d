/*
 * Builds the general options page, where every widget maps to a key of the application settings:
 * load reads each key into its widget and apply writes each widget back. The language list is
 * rebuilt from the program folder's language files on every load. The folder fields change only
 * through a folder dialog. The subtitle and code page combo boxes take values outside their
 * built-in lists, so a value stored by hand survives a load followed by an apply.
 */
#include "ui/options/GeneralPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <system_error>

#include "app/Settings.h"
#include "core/Text.h"
#include "si/CharUtils.h"

namespace vantoro::ui::options {

namespace {

constexpr const char* kLanguageFolder = "Language";
constexpr const char* kLanguageExtension = ".lng";
// Offered even without a language file, and the fallback in load and apply.
constexpr const char* kEnglish = "English";
// Upper bound, in minutes, of the lead and follow-up boxes.
constexpr int kMaxMinutes = 999;
// The 8-bit code pages offered; another one can be typed.
constexpr const char* kCodePages[] = {"WINDOWS-1252", "WINDOWS-1250", "WINDOWS-1251", "WINDOWS-1253",
                                      "WINDOWS-1254", "WINDOWS-1257", "ISO-8859-1",   "ISO-8859-15",
                                      "KOI8-R",       "CP437",        "CP850"};

// The subtitle languages offered (ISO 639-2 as broadcasters send them);
// another code stored by hand is shown as it is.
constexpr std::pair<const char*, const char*> kSubtitleLanguages[] = {
    {"ara", "Arabic"},  {"bul", "Bulgarian"}, {"hrv", "Croatian"},  {"ces", "Czech"},     {"dan", "Danish"},
    {"nld", "Dutch"},   {"eng", "English"},   {"fin", "Finnish"},   {"fra", "French"},    {"deu", "German"},
    {"ell", "Greek"},   {"heb", "Hebrew"},    {"hun", "Hungarian"}, {"ita", "Italian"},   {"nor", "Norwegian"},
    {"pol", "Polish"},  {"por", "Portuguese"}, {"ron", "Romanian"}, {"rus", "Russian"},   {"srp", "Serbian"},
    {"slk", "Slovak"},  {"slv", "Slovenian"}, {"spa", "Spanish"},   {"swe", "Swedish"},   {"tur", "Turkish"},
    {"ukr", "Ukrainian"}};

QString Text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QStringList GeneralPage::LanguageNames(const std::filesystem::path& programFolder) {
  QStringList names;
  std::error_code ec;
  // A missing or unreadable folder sets the error code before the first step, so the list holds
  // only English; an error while stepping ends the loop with the names found so far.
  for (std::filesystem::directory_iterator it(programFolder / kLanguageFolder, ec), end; !ec && it != end;
       it.increment(ec)) {
    // The stem drops the extension: Deutsch.lng gives Deutsch; files with other extensions are
    // skipped.
    if (it->path().extension() == kLanguageExtension) names << Text(it->path().stem().string());
  }
  // Added only when no English.lng was found, so it appears once.
  if (!names.contains(kEnglish)) names << kEnglish;
  names.sort(Qt::CaseInsensitive);
  return names;
}

// Read-only, so the folder changes only through the "..." button beside it.
QLineEdit* GeneralPage::FolderField(const QString& name) {
  auto* field = new QLineEdit(this);
  field->setObjectName(name);
  field->setReadOnly(true);
  return field;
}

GeneralPage::GeneralPage(OptionsContext& context)
    : OptionsPage(context),
      language_(new QComboBox(this)),
      updateCheck_(new QCheckBox(tr("Check for News"), this)),
      recordings_(FolderField("RecordingFolder")),
      timeshift_(FolderField("TimeshiftFolder")),
      before_(new QSpinBox(this)),
      after_(new QSpinBox(this)),
      screenSaver_(new QCheckBox(tr("Keep the screen saver off while the window is open"), this)),
      subtitleLanguage_(new QComboBox(this)),
      subtitleHearingImpaired_(new QCheckBox(tr("Prefer subtitles for the hard of hearing"), this)),
      asAnsi_(new QCheckBox(tr("Texts without a character table are in the legacy code page"), this)),
      asISO6937_(new QCheckBox(tr("Texts without a character table are in ISO 6937"), this)),
      big5Old_(new QCheckBox(tr("Old Big5 broadcasts (character table 0x14 read as UTF-16)"), this)),
      codePage_(new QComboBox(this)) {
  language_->setObjectName("Language");
  updateCheck_->setObjectName("UpdateCheck");
  before_->setObjectName("EPGBefore");
  after_->setObjectName("EPGAfter");
  screenSaver_->setObjectName("SSaver");
  subtitleLanguage_->setObjectName("SubtitleLanguage");
  subtitleHearingImpaired_->setObjectName("SubtitleHearingImpaired");
  // This item's data is empty, which apply stores for no subtitles; load's search starts after it.
  subtitleLanguage_->addItem(tr("Off"), QString());
  for (const auto& [code, name] : kSubtitleLanguages)
    subtitleLanguage_->addItem(tr(name) + " (" + code + ")", QString(code));
  asAnsi_->setObjectName("DVBEPGAsAnsi");
  asISO6937_->setObjectName("DVBEPGAsISO6937");
  big5Old_->setObjectName("Big5_old");
  codePage_->setObjectName("LegacyCodePage");
  // Editable so a code page outside the list can be typed.
  codePage_->setEditable(true);
  for (const char* cp : kCodePages) codePage_->addItem(cp);
  before_->setRange(0, kMaxMinutes);
  after_->setRange(0, kMaxMinutes);

  // Pairs a folder field with a "..." button; the dialog starts at the field's current text, and a
  // cancelled dialog returns an empty string, which leaves the field as it was.
  auto folderRow = [this](QLineEdit* field) {
    auto* row = new QHBoxLayout;
    auto* choose = new QToolButton(this);
    choose->setText("...");
    connect(choose, &QToolButton::clicked, this, [this, field] {
      const QString folder = QFileDialog::getExistingDirectory(this, tr("Select Recorder- Directory"), field->text());
      if (!folder.isEmpty()) field->setText(folder);
    });
    row->addWidget(field, 1);
    row->addWidget(choose);
    return row;
  };
  auto* form = new QFormLayout;
  form->addRow(tr("Language"), language_);
  form->addRow(QString(), updateCheck_);
  form->addRow(tr("Recording folder"), folderRow(recordings_));
  form->addRow(tr("Timeshift folder"), folderRow(timeshift_));
  form->addRow(tr("&Lead Time (m)"), before_);
  form->addRow(tr("&Follow-up Time (m)"), after_);
  form->addRow(QString(), screenSaver_);

  auto* subtitles = new QGroupBox(tr("Subtitles"), this);
  auto* subtitleForm = new QFormLayout(subtitles);
  subtitleForm->addRow(tr("Show subtitles in"), subtitleLanguage_);
  subtitleForm->addRow(subtitleHearingImpaired_);

  auto* texts = new QGroupBox(tr("Broadcast texts"), this);
  auto* textForm = new QFormLayout(texts);
  textForm->addRow(asAnsi_);
  textForm->addRow(asISO6937_);
  textForm->addRow(big5Old_);
  textForm->addRow(tr("Legacy code page"), codePage_);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(subtitles);
  layout->addWidget(texts);
  layout->addStretch(1);
}

void GeneralPage::load() {
  const app::TSettings& s = context_.settings;
  // Cleared and refilled on each load, so language files added since the last load appear.
  language_->clear();
  language_->addItems(LanguageNames(context_.programFolder));
  // MatchFixedString ignores case, so a stored "deutsch" selects Deutsch.
  const int index = language_->findText(Text(s.Read(app::keys::Language)), Qt::MatchFixedString);
  // English is always in the list, so this fallback finds it when the stored name has no file.
  language_->setCurrentIndex(index >= 0 ? index : language_->findText(kEnglish));
  updateCheck_->setChecked(s.Read(app::keys::UpdateCheck));
  std::string recordings = s.Read(app::keys::RecorderPath);
  // An empty stored folder is replaced by the default derived from the system's user folders.
  if (recordings.empty()) recordings = app::DefaultRecordingFolder(app::UserFolders::FromSystem(context_.configFolder));
  // With the recording folder as default, a timeshift folder that was never stored shows the same
  // folder as recordings.
  const std::string timeshift = s.ReadString(app::keys::TimeshiftPath.section, app::keys::TimeshiftPath.key, recordings);
  recordings_->setText(Text(recordings));
  timeshift_->setText(Text(timeshift));
  before_->setValue(s.Read(app::keys::EPGBefore));
  after_->setValue(s.Read(app::keys::EPGAfter));
  screenSaver_->setChecked(s.Read(app::keys::SSaver));
  // "ger" stored by hand selects "deu"; a code not offered is added as it is.
  const std::string subtitleLanguage(core::Trim(s.Read(app::keys::SubtitleLanguage)));
  // Index 0 is "Off" and stays selected for an empty code; the search starts at 1 and stops at the
  // first match.
  int subtitleIndex = 0;
  for (int i = 1; i < subtitleLanguage_->count() && subtitleIndex == 0 && !subtitleLanguage.empty(); ++i)
    if (si::NormaliseLanguage(subtitleLanguage_->itemData(i).toString().toStdString()) ==
        si::NormaliseLanguage(subtitleLanguage))
      subtitleIndex = i;
  if (subtitleIndex == 0 && !subtitleLanguage.empty()) {
    // The unknown code becomes both text and data, so apply writes it back as read.
    subtitleLanguage_->addItem(Text(subtitleLanguage), Text(subtitleLanguage));
    subtitleIndex = subtitleLanguage_->count() - 1;
  }
  subtitleLanguage_->setCurrentIndex(subtitleIndex);
  subtitleHearingImpaired_->setChecked(s.Read(app::keys::SubtitleHearingImpaired));
  asAnsi_->setChecked(s.Read(app::keys::DVBEPGAsAnsi));
  asISO6937_->setChecked(s.Read(app::keys::DVBEPGAsISO6937));
  big5Old_->setChecked(s.Read(app::keys::Big5Old));
  // On an editable combo box this sets the edit text, so a stored code page missing from the list
  // still shows.
  codePage_->setCurrentText(Text(s.Read(app::keys::LegacyCodePage)));
}

void GeneralPage::apply() {
  app::TSettings& s = context_.settings;
  const QString language = language_->currentText();
  // With no current item the text is empty, and English is stored instead.
  s.Write(app::keys::Language, language.isEmpty() ? std::string(kEnglish) : language.toStdString());
  s.Write(app::keys::UpdateCheck, updateCheck_->isChecked());
  s.Write(app::keys::RecorderPath, recordings_->text().toStdString());
  s.Write(app::keys::TimeshiftPath, timeshift_->text().toStdString());
  s.Write(app::keys::EPGBefore, before_->value());
  s.Write(app::keys::EPGAfter, after_->value());
  s.Write(app::keys::SSaver, screenSaver_->isChecked());
  // Stores the item data, not the shown text: the plain code, or empty for "Off".
  s.Write(app::keys::SubtitleLanguage, subtitleLanguage_->currentData().toString().toStdString());
  s.Write(app::keys::SubtitleHearingImpaired, subtitleHearingImpaired_->isChecked());
  s.Write(app::keys::DVBEPGAsAnsi, asAnsi_->isChecked());
  s.Write(app::keys::DVBEPGAsISO6937, asISO6937_->isChecked());
  s.Write(app::keys::Big5Old, big5Old_->isChecked());
  // For example " koi8-u " is stored as "KOI8-U"; a blank entry stores the key's default instead.
  const QString codePage = codePage_->currentText().trimmed().toUpper();
  s.Write(app::keys::LegacyCodePage, codePage.isEmpty() ? std::string(app::keys::LegacyCodePage.def) : codePage.toStdString());
}

}  // namespace vantoro::ui::options

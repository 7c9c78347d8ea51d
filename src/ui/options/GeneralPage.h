#pragma once

#include "ui/options/OptionsPage.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace vantoro::ui::options {

// Language, update check, the recording and timeshift folders, the lead and
// follow-up times of guide recordings, the screen-saver rule, the subtitles
// that come on by themselves and how broadcast texts without a character
// table are read.
class GeneralPage final : public OptionsPage {
  Q_OBJECT

 public:
  explicit GeneralPage(OptionsContext& context);
  QString title() const override { return tr("General"); }
  void load() override;
  void apply() override;

  // The base names of the program's language files, and "English".
  static QStringList LanguageNames(const std::filesystem::path& programFolder);

 private:
  QLineEdit* FolderField(const QString& name);

  QComboBox* language_;
  QCheckBox* updateCheck_;
  QLineEdit* recordings_;
  QLineEdit* timeshift_;
  QSpinBox* before_;
  QSpinBox* after_;
  QCheckBox* screenSaver_;
  QComboBox* subtitleLanguage_;
  QCheckBox* subtitleHearingImpaired_;
  QCheckBox* asAnsi_;
  QCheckBox* asISO6937_;
  QCheckBox* big5Old_;
  QComboBox* codePage_;
};

}  // namespace vantoro::ui::options

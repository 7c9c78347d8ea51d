#pragma once

#include "ts/SourceSettings.h"
#include "ui/options/OptionsPage.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;

namespace vantoro::ui::options {

// Format detection and, for experts (-dshow), the playback source's settings
// ("DVBSource.ini": clock, latencies, queue limits, stream analysis); a
// player started after "OK" uses them. "?" opens the program's documentation when it is there.
class DecoderPage final : public OptionsPage {
  Q_OBJECT

 public:
  explicit DecoderPage(OptionsContext& context);
  QString title() const override { return tr("Decoder"); }
  void load() override;
  void apply() override;

  // The documentation "?" opens: doc/readme.html of the program folder,
  // else the README beside the program, else the installed README
  // (share/doc/vantoro beside the bin folder); empty when there is none.
  static std::filesystem::path HelpFile(const std::filesystem::path& programFolder);

 private:
  std::filesystem::path SettingsFile() const;
  QSpinBox* Milliseconds(const QString& name, int minimum);

  ts::TDVBSourceSettings loaded_;
  QCheckBox* dvbClock_;
  QSpinBox* latency_;
  QSpinBox* h264Latency_;
  QSpinBox* maxLive_;
  QSpinBox* maxFile_;
  QSpinBox* pcrDelta_;
  QComboBox* priority_;
  QCheckBox* checkTimes_;
  QCheckBox* h264Aspect_;
  QCheckBox* mpeg2InDepth_;
  QCheckBox* allMPEGAudio_;
  QCheckBox* ignoreH264PTS_;
  QCheckBox* detectVideo_;
  QCheckBox* detectAudio_;
  QLabel* saveError_;
};

}  // namespace vantoro::ui::options

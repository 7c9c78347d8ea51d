/*
 * Builds the decoder options page: two format detection check boxes backed by the application
 * settings, and a group of playback source settings backed by their own file, shown only in expert
 * mode. load reads that file into loaded_ and into the widgets. apply starts from a copy of
 * loaded_, overwrites what the widgets show and saves only when the result differs, so fields
 * without a widget keep their stored values. A help button appears when HelpFile finds
 * documentation.
 */
#include "ui/options/DecoderPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>
#include <system_error>

#include "app/Settings.h"

namespace vantoro::ui::options {

namespace {

// Upper bound of each millisecond spin box made by Milliseconds.
constexpr int kMaxMs = 10000;
// Upper bound, in seconds, of the clock window box.
constexpr int kMaxPCRDelta = 600;

QCheckBox* Check(QWidget* parent, const QString& text, const char* name) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(name);
  return box;
}

}  // namespace

std::filesystem::path DecoderPage::HelpFile(const std::filesystem::path& programFolder) {
  std::error_code ec;
  // The program folder may end with a separator: its parent is taken from the folder itself.
  const std::filesystem::path prefix = (programFolder / ".").parent_path().parent_path();
  // Candidates are tried in order and the first regular file wins; with the error_code overload a
  // failed check counts as not found. For a program folder x/bin or x/bin/ the prefix is x.
  for (const auto& candidate : {programFolder / "doc" / "readme.html", programFolder / "README.md",
                                prefix / "share" / "doc" / "vantoro" / "README.md"})
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  return {};
}

// The range runs from minimum to kMaxMs; a special value text set later is shown when the box is
// at minimum.
QSpinBox* DecoderPage::Milliseconds(const QString& name, int minimum) {
  auto* box = new QSpinBox(this);
  box->setObjectName(name);
  box->setRange(minimum, kMaxMs);
  box->setSuffix(" ms");
  return box;
}

DecoderPage::DecoderPage(OptionsContext& context)
    : OptionsPage(context),
      dvbClock_(Check(this, tr("Pace playback by the broadcast's clock (PCR)"), "UseDVBClock")),
      latency_(Milliseconds("udLatency", 0)),
      h264Latency_(Milliseconds("udH264Latency", -1)),
      maxLive_(Milliseconds("udMaxTVRadioMS", 0)),
      maxFile_(Milliseconds("udMaxFileMS", 0)),
      pcrDelta_(new QSpinBox(this)),
      priority_(new QComboBox(this)),
      checkTimes_(Check(this, tr("Report time stamp jumps"), "CheckTimeStamps")),
      h264Aspect_(Check(this, tr("Follow H.264/HEVC picture size changes"), "H264Aspect")),
      mpeg2InDepth_(Check(this, tr("Search whole MPEG-2 buffers for the picture format"), "MPEG2InDepth")),
      allMPEGAudio_(Check(this, tr("Accept every MPEG audio version and layer"), "AllMPEGAudio")),
      ignoreH264PTS_(Check(this, tr("Ignore the time stamps of H.264 video"), "IgnoreH264PTS")),
      detectVideo_(Check(this, tr("Detect the video format before playing"), "DetectVideo")),
      detectAudio_(Check(this, tr("Detect the audio format before playing"), "DetectAudio")),
      saveError_(new QLabel(this)) {
  // -1 is this box's minimum, so it reads "as above"; load maps any negative stored latency to -1.
  h264Latency_->setSpecialValueText(tr("as above"));
  // 0 is this box's minimum, so a stored 0 reads "no limit".
  maxFile_->setSpecialValueText(tr("no limit"));
  pcrDelta_->setObjectName("PCRDelta");
  pcrDelta_->setRange(1, kMaxPCRDelta);
  pcrDelta_->setSuffix(" s");
  priority_->setObjectName("Priority");
  // Indexes 0 to 4 stand for priorities -2 to 2; load and apply convert with an offset of 2.
  priority_->addItems({tr("Lowest"), tr("Below normal"), tr("Normal"), tr("Above normal"), tr("Highest")});
  saveError_->setObjectName("SaveError");
  saveError_->setWordWrap(true);

  auto* source = new QGroupBox(tr("Playback source"), this);
  auto* form = new QFormLayout(source);
  form->addRow(dvbClock_);
  form->addRow(tr("Clock window"), pcrDelta_);
  form->addRow(tr("Latency"), latency_);
  form->addRow(tr("Latency of H.264"), h264Latency_);
  form->addRow(tr("Sound queue, live"), maxLive_);
  form->addRow(tr("Sound queue, files"), maxFile_);
  form->addRow(tr("Decoding threads"), priority_);
  for (QCheckBox* box : {checkTimes_, h264Aspect_, mpeg2InDepth_, allMPEGAudio_, ignoreH264PTS_}) form->addRow(box);

  auto* layout = new QVBoxLayout(this);
  source->setObjectName("PlaybackSource");
  // Only hidden: load and apply handle these widgets whether they are shown or not.
  source->setVisible(context.expert);
  layout->addWidget(source);
  layout->addWidget(detectVideo_);
  layout->addWidget(detectAudio_);
  layout->addWidget(saveError_);
  layout->addStretch(1);
  const std::filesystem::path help = HelpFile(context.programFolder);
  if (!help.empty()) {
    auto* button = new QPushButton("?", this);
    button->setObjectName("Help");
    button->setFixedWidth(32);
    connect(button, &QPushButton::clicked, this,
            [help] { QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(help.string()))); });
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(button);
    layout->addLayout(row);
  }
}

std::filesystem::path DecoderPage::SettingsFile() const { return context_.ConfigFile(ts::kSourceSettingsFile); }

void DecoderPage::load() {
  loaded_ = ts::TDVBSourceSettings::Load(SettingsFile());
  const ts::TDVBSourceSettings& s = loaded_;
  dvbClock_->setChecked(s.UseDVBClock);
  latency_->setValue(s.Latency);
  h264Latency_->setValue(s.H264Latency < 0 ? -1 : s.H264Latency);
  maxLive_->setValue(s.MaxTVRadioMS);
  maxFile_->setValue(s.MaxFileMS);
  pcrDelta_->setValue(s.PCRDelta);
  // For example priority -1 selects index 1, "Below normal"; a value outside -2..2 selects index
  // 2, "Normal".
  priority_->setCurrentIndex(s.Priority >= -2 && s.Priority <= 2 ? s.Priority + 2 : 2);
  checkTimes_->setChecked(s.CheckTimeStamps);
  h264Aspect_->setChecked(s.H264Aspect);
  mpeg2InDepth_->setChecked(s.MPEG2InDepth);
  allMPEGAudio_->setChecked(s.AllMPEGAudio);
  ignoreH264PTS_->setChecked(s.IgnoreH264PTS);
  detectVideo_->setChecked(context_.settings.Read(app::keys::DetectVideo));
  detectAudio_->setChecked(context_.settings.Read(app::keys::DetectAudio));
}

void DecoderPage::apply() {
  ts::TDVBSourceSettings s = loaded_;
  s.UseDVBClock = dvbClock_->isChecked();
  s.Latency = latency_->value();
  s.H264Latency = h264Latency_->value();
  s.MaxTVRadioMS = maxLive_->value();
  s.MaxFileMS = maxFile_->value();
  s.PCRDelta = pcrDelta_->value();
  // For example "Highest", index 4, stores 2.
  s.Priority = priority_->currentIndex() - 2;
  s.CheckTimeStamps = checkTimes_->isChecked();
  s.H264Aspect = h264Aspect_->isChecked();
  s.MPEG2InDepth = mpeg2InDepth_->isChecked();
  s.AllMPEGAudio = allMPEGAudio_->isChecked();
  s.IgnoreH264PTS = ignoreH264PTS_->isChecked();
  // The detection flags go to the application settings on every apply, whether or not the file is
  // saved.
  context_.settings.Write(app::keys::DetectVideo, detectVideo_->isChecked());
  context_.settings.Write(app::keys::DetectAudio, detectAudio_->isChecked());
  // The file is written only when something in it changed, so opening and
  // closing the window leaves a hand-edited file as it is.
  if (s == loaded_) return;
  const core::Status saved = s.Save(SettingsFile());
  // A successful save clears an earlier error text.
  saveError_->setText(saved.ok() ? QString() : tr("Could not save the source settings: %1").arg(QString::fromStdString(saved.message())));
  // After a failed save loaded_ keeps the old values, so s still differs from it and the next
  // apply tries again.
  if (saved.ok()) loaded_ = s;
}

}  // namespace vantoro::ui::options

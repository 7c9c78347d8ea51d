/*
 * Builds the modal signal dialog: device name and reception text, a level bar, a rate graph and a
 * grid of statistic labels, all fed from one TSignalMonitor. Tick lets the monitor sample, then
 * ShowReport copies its reading and report text into the labels while the bar and graph repaint;
 * the graph keeps a reference to the monitor's history and reads it on every paint. values_ pairs
 * each label with a pointer to the report's string member it shows, filled by AddValue and
 * AddStreamLine in grid order. The constructor ticks once so the fixed size is measured on real
 * texts; afterwards the timer runs only while shown.
 */
#include "ui/SignalWindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygon>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vantoro::ui {

namespace {

// The graph is as many pixels wide as the history has samples.
constexpr int kGraphWidth = static_cast<int>(controller::kRateHistoryLength);
constexpr int kGraphHeight = 100;
// With a 100-pixel height this gives horizontal lines at 0, 10, ... 90, and vertical ones every 10
// pixels across the history's width.
constexpr int kGridStep = 10;
constexpr int kBarHeight = 20;
constexpr int kLegendSize = 12;

using TReport = controller::TSignalReport;

// The statistics' captions, the names of their value labels, their texts.
struct TStatisticLabel {
  const char* caption;
  const char* name;
  // A pointer to a string member of the report, so one loop in ShowReport fills every label from
  // whichever report is current.
  std::string TReport::*field;
};
// The grid's rows follow this order; the names are the value labels' object names.
const TStatisticLabel kStatisticLabels[] = {
    {"Filter State:", "filterState", &TReport::filterState},
    {"Last Error:", "lastError", &TReport::lastError},
    {"Discontinuities:", "discontinuities", &TReport::discontinuities},
    {"Queued Video Buffers:", "videoQueued", &TReport::videoQueued},
    {"Queued Audio Buffers:", "audioQueued", &TReport::audioQueued},
    {"Allocated Buffers:", "buffersAllocated", &TReport::buffersAllocated},
    {"Video PTS:", "videoPTS", &TReport::videoPTS},
    {"Audio PTS:", "audioPTS", &TReport::audioPTS},
    {"Clock (PCR):", "clockPCR", &TReport::clockPCR},
    {"Clock Drift:", "clockDrift", &TReport::clockDrift},
    {"Video State:", "videoState", &TReport::videoState},
    {"Audio State:", "audioState", &TReport::audioState},
};

QLabel* Heading(const char* text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

}  // namespace

// The level as a bar: the bar picture (a red-to-green gradient) over the
// whole width, the part beyond the level covered in the dialog's colour, the
// level's text in the middle.
class SignalWindow::SignalBar final : public QWidget {
 public:
  // The bar is exactly as wide as the graph so the two line up.
  explicit SignalBar(QWidget* parent) : QWidget(parent) {
    setObjectName("signalBar");
    setFixedSize(kGraphWidth, kBarHeight);
  }
  void SetLevel(int32_t level) {
    level_ = level;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // A horizontal gradient across the full width: red at the left, yellow in the middle, green at
    // the right.
    QLinearGradient picture(0, 0, width(), 0);
    picture.setColorAt(0, QColor(0xC0, 0x20, 0x20));
    picture.setColorAt(0.5, QColor(0xE0, 0xC0, 0x20));
    picture.setColorAt(1, QColor(0x20, 0xA0, 0x30));
    p.fillRect(rect(), picture);
    // Everything right of the split is painted over, so only the part up to the level keeps its
    // colour; with the split at 0 the whole bar is covered.
    const int split = controller::SignalBarSplit(level_, width());
    p.fillRect(QRect(split, 0, width() - split, height()), palette().color(QPalette::Window));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), Qt::AlignCenter, QString::fromStdString(controller::SignalLevelText(level_)));
  }

 private:
  int32_t level_ = 0;
};

// The history of the data rates: a dotted grid, then the video and the audio
// line, each while its stream has a rate in the newest sample.
class SignalWindow::RateGraph final : public QWidget {
 public:
  RateGraph(const controller::TRateHistory& history, QWidget* parent) : QWidget(parent), history_(history) {
    setObjectName("rateGraph");
    setFixedSize(kGraphWidth, kGraphHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    p.setPen(QPen(QColor(kRateGridColour), 1, Qt::DotLine));
    for (int x = 0; x < width(); x += kGridStep) p.drawLine(x, 0, x, height() - 1);
    for (int y = 0; y < height(); y += kGridStep) p.drawLine(0, y, width() - 1, y);
    // A stream with no rate in the newest sample is not drawn at all, even if older samples had
    // one.
    const controller::TRateSample& newest = history_.Newest();
    if (newest.video != 0) DrawLine(p, &controller::TRateSample::video, kVideoRateColour);
    if (newest.audio != 0) DrawLine(p, &controller::TRateSample::audio, kAudioRateColour);
  }

 private:
  // One point per sample, x being its index; y comes from RateY with the history's largest rate
  // and the widget height, so both lines use the same scale.
  void DrawLine(QPainter& p, uint32_t controller::TRateSample::*rate, QRgb colour) {
    const uint32_t largest = history_.Largest();
    // A history shorter than the full length draws a line covering only that many pixels from the
    // left.
    QPolygon line(static_cast<int>(history_.Size()));
    for (size_t i = 0; i < history_.Size(); ++i)
      line[static_cast<int>(i)] = QPoint(static_cast<int>(i), controller::RateY(history_.At(i).*rate, largest, height()));
    p.setPen(QPen(QColor(colour), 1));
    p.drawPolyline(line);
  }

  const controller::TRateHistory& history_;
};

SignalWindow::SignalWindow(controller::ISignalSource& source, QWidget* parent, const core::MonotonicClock& clock)
    : QDialog(parent), monitor_(source, clock) {
  setWindowTitle("Signal");
  setModal(true);
  auto* layout = new QVBoxLayout(this);

  auto* signalHeading = new QHBoxLayout;
  signalHeading->addWidget(Heading("Signal", this));
  deviceName_ = new QLabel(this);
  deviceName_->setObjectName("deviceName");
  signalHeading->addWidget(deviceName_, 1);
  reception_ = new QLabel(this);
  reception_->setObjectName("reception");
  signalHeading->addWidget(reception_);
  layout->addLayout(signalHeading);
  bar_ = new SignalBar(this);
  layout->addWidget(bar_);
  graph_ = new RateGraph(monitor_.History(), this);
  layout->addWidget(graph_);

  auto* statisticHeading = new QHBoxLayout;
  statisticHeading->addWidget(Heading("Statistic", this));
  statisticHeading->addWidget(new QLabel("Information about Video- and Audiostream", this), 1);
  layout->addLayout(statisticHeading);
  auto* grid = new QGridLayout;
  // Each call adds a row, so the statistics come first in array order and the two stream lines
  // follow.
  for (const TStatisticLabel& v : kStatisticLabels) AddValue(*grid, v.caption, v.name, v.field);
  videoLegend_ = AddStreamLine(*grid, kVideoRateColour, "videoStream", &TReport::videoStream);
  audioLegend_ = AddStreamLine(*grid, kAudioRateColour, "audioStream", &TReport::audioStream);
  layout->addLayout(grid);

  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignRight);

  // Run before the size is fixed so sizeHint measures labels holding real text.
  Tick();
  // The labels keep their width whatever they show, so the size is fixed now.
  setFixedSize(sizeHint());
  timer_ = new QTimer(this);
  // Created stopped; showEvent starts it.
  timer_->setInterval(controller::kSignalTickInterval);
  connect(timer_, &QTimer::timeout, this, &SignalWindow::Tick);
}

// A closed window that its owner keeps asks the device for nothing.
void SignalWindow::showEvent(QShowEvent* event) {
  timer_->start();
  QDialog::showEvent(event);
}

void SignalWindow::hideEvent(QHideEvent* event) {
  timer_->stop();
  QDialog::hideEvent(event);
}

void SignalWindow::AddValue(QGridLayout& grid, const char* caption, const char* name, TField field) {
  // rowCount places each new line below the ones added before.
  const int row = grid.rowCount();
  // The caption spans columns 0 and 1 and the value sits in column 2; stream lines use column 0
  // for the legend and 1 to 2 for the text.
  grid.addWidget(new QLabel(caption, this), row, 0, 1, 2);
  auto* value = new QLabel(this);
  value->setObjectName(name);
  grid.addWidget(value, row, 2);
  values_.emplace_back(value, field);
}

QWidget* SignalWindow::AddStreamLine(QGridLayout& grid, QRgb colour, const char* name, TField field) {
  const int row = grid.rowCount();
  auto* legend = new QWidget(this);
  legend->setObjectName(QString(name) + "Legend");
  legend->setFixedSize(kLegendSize, kLegendSize);
  // Needed so the Window colour set below actually paints the square.
  legend->setAutoFillBackground(true);
  QPalette palette = legend->palette();
  palette.setColor(QPalette::Window, QColor(colour));
  legend->setPalette(palette);
  // A hidden panel keeps its place, so the line's text does not jump.
  QSizePolicy policy = legend->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  legend->setSizePolicy(policy);
  grid.addWidget(legend, row, 0);
  auto* line = new QLabel(this);
  line->setObjectName(name);
  // Long format texts are cut at the window's edge instead of widening it.
  line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  grid.addWidget(line, row, 1, 1, 2);
  values_.emplace_back(line, field);
  return legend;
}

void SignalWindow::Tick() {
  // The monitor samples first, so the labels, bar and graph all show the same new reading.
  monitor_.Tick();
  ShowReport();
  // The bar and the graph are drawn anew on every tick.
  bar_->SetLevel(monitor_.Reading().level);
  graph_->update();
}

void SignalWindow::ShowReport() {
  deviceName_->setText(QString::fromStdString(monitor_.Reading().deviceName));
  const auto& reception = monitor_.Reading().reception;
  // When the reading has no reception data the label is emptied.
  reception_->setText(reception ? QString::fromStdString(controller::ReceptionText(*reception)) : QString());
  const controller::TSignalReport& report = monitor_.Report();
  // Every registered label gets its member's text from the current report.
  for (const auto& [label, field] : values_) label->setText(QString::fromStdString(report.*field));
  // The legends follow the report's flags; their retained size keeps the grid steady.
  videoLegend_->setVisible(report.videoLegend);
  audioLegend_->setVisible(report.audioLegend);
}

}  // namespace vantoro::ui

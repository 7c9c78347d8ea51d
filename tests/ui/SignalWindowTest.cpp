// The signal window on the offscreen platform: its labels, its bar and its
// rate graph as drawn, fed by a source whose statistics the test sets.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controller/SignalMonitor.h"
#include "controller/SignalTestData.h"
#include "core/Clock.h"
#include "ts/TSDemuxer.h"
#include "ui/SignalWindow.h"

namespace {

using namespace vantoro;
using namespace std::chrono_literals;
using ui::SignalWindow;

// Statistics of a running MPEG-2 service.
media::TSourceStats Playing() {
  // Worked example: videoPTS is milliseconds times 90 ticks of the 90 kHz clock, 3723.004 s, shown
  // as 01:02:03.004; rawPCR uses the 27 MHz clock, 3723.000 s, shown as 01:02:03.000.
  media::TSourceStats s = controller::test::RunningStats();
  s.lastEvent = 3;
  s.lastEventCount = 2;
  s.discontinuities = 1;
  s.videoQueued = 12;
  s.audioQueued = 4;
  s.buffersAllocated = 64;
  s.videoPTS = 3723004LL * 90;
  s.rawPCR = 3723000LL * 27000;
  s.clockDriftMs = 7;
  // Audio is received and delivered but has no enabled flag, which the audio state label shows as
  // Disabled.
  s.status = ts::kStatusVideoReceiving | ts::kStatusVideoEnabled | ts::kStatusVideoDelivering |
             ts::kStatusVideoFormatKnown | media::kSourceVideoConnected | ts::kStatusAudioReceiving |
             ts::kStatusAudioDelivering | media::kSourceAudioReconnected;
  // The audio rate is half the video rate, so the graph draws audio at half the height of video.
  s.videoByteRate = 1000;
  s.audioByteRate = 500;
  return s;
}

// The manual clock decides when a second has passed for the once-a-second statistics refresh.
struct WindowRig {
  controller::test::FakeSignalSource source;
  core::ManualClock clock;
  std::unique_ptr<SignalWindow> window;

  WindowRig() { source.stats = Playing(); }

  void Open() {
    // Shown and waited for until exposed, so grabs render the real layout.
    window = std::make_unique<SignalWindow>(source, nullptr, clock.monotonic());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  QString Text(const char* name) const {
    auto* label = window->findChild<QLabel*>(name);
    // A missing label gives a placeholder text, so the failed expectation names it.
    return label ? label->text() : QString("<no label %1>").arg(name);
  }
  bool Shown(const char* name) const {
    auto* w = window->findChild<QWidget*>(name);
    return w && w->isVisible();
  }
  QImage Grab(const char* name) const { return window->findChild<QWidget*>(name)->grab().toImage(); }
};

using Texts = std::vector<std::pair<const char*, const char*>>;

TEST(SignalWindow, TheLabelsShowTheStatisticsAndTheDevice) {
  WindowRig rig;
  rig.Open();
  const Texts expected = {
      {"deviceName", "DVB File Device"},
      {"filterState", "Running"},
      {"lastError", "PCR/PTS Gap (2)"},
      {"discontinuities", "1"},
      {"videoQueued", "12"},
      {"audioQueued", "4"},
      {"buffersAllocated", "64"},
      {"videoPTS", "01:02:03.004"},
      {"audioPTS", ""},
      {"clockPCR", "01:02:03.000"},
      {"clockDrift", "7 ms"},
      {"videoState", "Enabled / Connected"},
      {"audioState", "Disabled / Reconnected"},
      {"videoStream", "16:9, MPEG2 Video, 720x576, 25 fps   0.0 MBit/s"},
      {"audioStream", "Audio  ???"},
  };
  for (const auto& [name, text] : expected) EXPECT_EQ(rig.Text(name).toStdString(), text) << name;
  EXPECT_TRUE(rig.Shown("videoStreamLegend"));
  EXPECT_TRUE(rig.Shown("audioStreamLegend"));
  EXPECT_EQ(rig.window->minimumSize(), rig.window->maximumSize());
  EXPECT_TRUE(rig.window->isModal());

  // New statistics wait for the next signal refresh, a second later.
  rig.source.stats->state = media::kSourcePaused;
  // Device and reception come with the statistics, so they also wait for the refresh.
  rig.source.reading = {"Tuner 2", 20, hardware::TReceptionCounts{4, 2}};
  rig.window->Tick();
  EXPECT_EQ(rig.Text("filterState"), "Running");
  EXPECT_EQ(rig.Text("deviceName"), "DVB File Device");
  EXPECT_EQ(rig.Text("reception"), "") << "the file device has no network counts";
  // Just past one second, enough for the next Tick to refresh.
  rig.clock.advance(1001ms);
  rig.window->Tick();
  EXPECT_EQ(rig.Text("filterState"), "Paused");
  EXPECT_EQ(rig.Text("deviceName"), "Tuner 2");
  EXPECT_EQ(rig.Text("reception"), "RTP lost 4, reordered 2");
}

// Without statistics the error texts appear at once and hide the legends, and losing statistics
// later needs no refresh.
TEST(SignalWindow, WithoutStatisticsTheErrorTextsShowAtOnce) {
  WindowRig rig;
  rig.source.stats.reset();
  rig.source.reading = {};
  rig.Open();
  const Texts expected = {{"videoStream", "Video: Error"},
                          {"audioStream", "Audio: Error"},
                          {"videoState", "Disabled / Unconnected"},
                          {"audioState", "Disabled / Unconnected"},
                          {"deviceName", ""}};
  for (const auto& [name, text] : expected) EXPECT_EQ(rig.Text(name).toStdString(), text) << name;
  EXPECT_FALSE(rig.Shown("videoStreamLegend"));
  EXPECT_FALSE(rig.Shown("audioStreamLegend"));

  rig.source.stats = Playing();
  rig.clock.advance(1001ms);
  rig.window->Tick();
  EXPECT_EQ(rig.Text("audioStream"), "Audio  ???");
  rig.source.stats.reset();
  rig.window->Tick();  // not waiting for a refresh
  EXPECT_EQ(rig.Text("audioStream"), "Audio: Error");
  // A zero sample is recorded for a tick without statistics.
  EXPECT_EQ(rig.window->Monitor().History().Newest(), controller::TRateSample{});
}

// Here the window's own timer adds samples, not Tick; it is waited for for up to five seconds.
TEST(SignalWindow, TheTimerMovesTheHistory) {
  WindowRig rig;
  rig.Open();
  const controller::TRateHistory& history = rig.window->Monitor().History();
  rig.source.stats->videoByteRate = 2000;
  ASSERT_TRUE(QTest::qWaitFor([&] { return history.Newest().video == 2000; }, 5000));
  // The sample before the newest still has the old rate.
  EXPECT_EQ(history.At(history.Size() - 2).video, 1000u);
}

int Count(const QImage& image, QRgb colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == colour;
  return n;
}

// Columns of a row holding the colour.
std::vector<int> ColumnsOf(const QImage& image, int y, QRgb colour) {
  std::vector<int> columns;
  for (int x = 0; x < image.width(); ++x)
    if (image.pixel(x, y) == colour) columns.push_back(x);
  return columns;
}

// Worked example: with a graph height of 100, video at the largest rate lies on row 100 - 90 = 10,
// and audio at half that rate on row 100 - 45 = 55.
TEST(SignalWindow, TheGraphDrawsEachRateAtItsHeight) {
  WindowRig rig;
  rig.Open();
  for (int i = 0; i < 9; ++i) rig.window->Tick();  // the last ten samples (or more): video 1000, audio 500
  QImage graph = rig.Grab("rateGraph");
  const controller::TRateHistory& history = rig.window->Monitor().History();
  int firstSample = 0;
  while (history.At(static_cast<size_t>(firstSample)).video == 0) ++firstSample;
  ASSERT_LE(firstSample, 320);
  ASSERT_EQ(graph.width(), 330);
  const int h = graph.height();
  // The largest rate reaches 90 % of the height, half of it 45 %.
  const int videoY = h - qRound(0.9 * h);
  const int audioY = h - qRound(0.45 * h);
  const std::vector<int> video = ColumnsOf(graph, videoY, ui::kVideoRateColour);
  const std::vector<int> audio = ColumnsOf(graph, audioY, ui::kAudioRateColour);
  ASSERT_FALSE(video.empty());
  ASSERT_FALSE(audio.empty());
  // The older samples are zeros, down on the bottom line; the step up to
  // the first sample may start a column early.
  EXPECT_GE(video.front(), firstSample - 1);
  EXPECT_GE(audio.front(), firstSample - 1);
  // A point off the grid columns shows the base colour.
  EXPECT_EQ(graph.pixel(105, 5), rig.window->palette().color(QPalette::Base).rgb());
  // The grid: a dotted line every ten pixels.
  int dots = 0;
  // Dotted: rows 1 to 9 of a grid column hold some grid pixels, but not all of them.
  for (int y = 1; y < 10; ++y) dots += graph.pixel(10, y) == ui::kRateGridColour;
  EXPECT_GT(dots, 0);
  EXPECT_LT(dots, 9);
  for (int x : ColumnsOf(graph, 5, ui::kRateGridColour)) EXPECT_EQ(x % 10, 0) << x;

  // A stream without a rate in the newest sample has no line.
  rig.source.stats->videoByteRate = 0;
  rig.window->Tick();
  graph = rig.Grab("rateGraph");
  EXPECT_EQ(Count(graph, ui::kVideoRateColour), 0);
  EXPECT_GT(Count(graph, ui::kAudioRateColour), 0);
}

// Left of 61 % of the width the bar is painted; from there on, and at the bottom-right corner, the
// dialog colour shows through.
TEST(SignalWindow, TheBarCoversWhatIsAboveTheLevel) {
  WindowRig rig;
  rig.Open();
  const QImage bar = rig.Grab("signalBar");
  const QRgb dialog = rig.window->palette().color(QPalette::Window).rgb();
  const int split = 61 * bar.width() / 100;
  EXPECT_NE(bar.pixel(split - 2, 1), dialog);
  EXPECT_EQ(bar.pixel(split + 1, 1), dialog);
  EXPECT_EQ(bar.pixel(bar.width() - 1, bar.height() - 1), dialog);
}

// OK accepts and hides the window, and the refresh timer stops with it.
TEST(SignalWindow, OkClosesItAndItsTimerStops) {
  WindowRig rig;
  rig.Open();
  auto* ok = rig.window->findChild<QPushButton*>();
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->text(), "OK");
  auto* timer = rig.window->findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_FALSE(rig.window->isVisible());
  EXPECT_EQ(rig.window->result(), QDialog::Accepted);
  EXPECT_FALSE(timer->isActive());  // a closed window kept by its owner reads nothing
}

}  // namespace

#pragma once

#include <QDialog>
#include <QRgb>
#include <string>
#include <utility>
#include <vector>

#include "controller/SignalMonitor.h"
#include "core/Clock.h"

class QGridLayout;
class QLabel;
class QTimer;
class QWidget;

// The signal window: the device's signal bar, the data-rate graph and the
// source's statistics, read once at creation and renewed by a 250 ms timer
// while the window is shown.
//
// Threads: UI thread only. It reads through the source it is given: the
// statistics every tick (a copy under the source's lock), the device's
// signal at most once a second, on this thread. The device a handle names
// is freed by the device list on the UI thread when it is released, so a
// read from another thread could run against a device that is gone; one
// read a second is the bounded cost instead.

namespace vantoro::ui {

// The rate graph's colours.
inline constexpr QRgb kRateGridColour = 0xFFE6E6E6;
inline constexpr QRgb kVideoRateColour = 0xFF619AE7;
inline constexpr QRgb kAudioRateColour = 0xFFE7B44E;

class SignalWindow final : public QDialog {
  Q_OBJECT

 public:
  // Modal; the caller opens it with exec(). The source must outlive the window.
  explicit SignalWindow(controller::ISignalSource& source, QWidget* parent = nullptr,
                        const core::MonotonicClock& clock = core::SystemMonotonic());

  // What the timer does; once at creation too.
  void Tick();
  const controller::TSignalMonitor& Monitor() const { return monitor_; }

 protected:
  // The timer runs while the window is shown.
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  class SignalBar;
  class RateGraph;

  using TField = std::string controller::TSignalReport::*;
  // A caption and its value label (named for tests), shown from the field.
  void AddValue(QGridLayout& grid, const char* caption, const char* name, TField field);
  QWidget* AddStreamLine(QGridLayout& grid, QRgb colour, const char* name, TField field);
  void ShowReport();

  controller::TSignalMonitor monitor_;
  QLabel* deviceName_ = nullptr;
  QLabel* reception_ = nullptr;  // a network device's lost and reordered packets
  SignalBar* bar_ = nullptr;
  RateGraph* graph_ = nullptr;
  std::vector<std::pair<QLabel*, TField>> values_;
  QWidget* videoLegend_ = nullptr;
  QWidget* audioLegend_ = nullptr;
  QTimer* timer_ = nullptr;
};

}  // namespace vantoro::ui

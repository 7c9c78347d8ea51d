#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <string>

class QLabel;
class QMenu;

namespace vantoro::channels {
class TBaseChannel;
class TChannelList;
}  // namespace vantoro::channels
namespace vantoro::record {
class TVCR;
struct TVCREvent;
}  // namespace vantoro::record

namespace vantoro::ui {

class RecorderWindow;
class SleepBlocker;

// What the main window shows and offers of the timer recordings: the check
// once a second, the recording in the status line, the menu entries
// ("&Recorder Planner...", record now, stop), timers from the guide with the
// lead and follow-up minutes, notices of failures, and the machine kept
// awake while a recording runs or is due within a few minutes (and woken for
// the next one where the RTC alarm may be set).
//
// Threads: UI thread.
class TimerFront final : public QObject {
  Q_OBJECT

 public:
  using TNotice = std::function<void(const std::string& text, int milliseconds)>;
  // How long before a start the machine is kept from sleeping.
  static constexpr int kAwakeBeforeSeconds = 5 * 60;

  TimerFront(record::TVCR& vcr, const channels::TChannelList& channels, TNotice notice, QWidget* window,
             SleepBlocker* sleep);

  // The status line's field.
  QLabel* statusLabel() const { return label_; }
  // Once a second.
  void Tick();
  // Record now, or stop what records; the current channel may be null.
  void AddMenuEntries(QMenu& menu, const channels::TBaseChannel* current);
  void OpenPlanner();
  void RecordNow(const channels::TBaseChannel* channel);
  void StopRecordings();
  // A timer for a guide event (local times) with "EPGBefore"/"EPGAfter".
  void AddFromGuide(const channels::TBaseChannel* channel, double start, double end, const QString& title);
  // Before the machine sleeps: the RTC alarm for the next timer.
  void PrepareForSleep();

 private:
  void OnEvent(const record::TVCREvent& e);
  void UpdateLabel();

  record::TVCR& vcr_;
  const channels::TChannelList& channels_;
  TNotice notice_;
  QWidget* window_;
  SleepBlocker* sleep_;
  QLabel* label_;
  QPointer<RecorderWindow> planner_;
};

}  // namespace vantoro::ui

/*
 * Connects the recorder to the main window. The VCR's listener turns its events into timed notices
 * and label updates. Tick runs the VCR's check, refreshes the label and sets the sleep hold. Menu
 * actions and guide requests call the VCR's add and stop methods and report failures through the
 * notice callback. PrepareForSleep sets a wake alarm ahead of the next timer.
 */
#include "ui/TimerFront.h"

#include <QLabel>
#include <QMenu>

#include "app/Settings.h"
#include "channels/BaseChannel.h"
#include "channels/ChannelList.h"
#include "core/Log.h"
#include "record/VCR.h"
#include "ui/RecorderWindow.h"
#include "ui/session/SleepBlocker.h"

namespace vantoro::ui {

namespace {
// Failure notices stay up 7 s; started and finished notices stay up 3 s.
constexpr int kFailureNoticeMs = 7000;
}

TimerFront::TimerFront(record::TVCR& vcr, const channels::TChannelList& channels, TNotice notice, QWidget* window,
                       SleepBlocker* sleep)
    : QObject(window), vcr_(vcr), channels_(channels), notice_(std::move(notice)), window_(window), sleep_(sleep) {
  label_ = new QLabel(window);
  label_->setObjectName("RecordingState");
  // From here on every VCR event reaches OnEvent.
  vcr_.SetListener([this](const record::TVCREvent& e) { OnEvent(e); });
  // Shows what is already recording when the window is built.
  UpdateLabel();
}

void TimerFront::OnEvent(const record::TVCREvent& e) {
  switch (e.kind) {
    case record::TVCREventKind::Failed:
    case record::TVCREventKind::Missed:
    case record::TVCREventKind::FileProblem:
      notice_(e.text, kFailureNoticeMs);
      break;
    case record::TVCREventKind::Started:
    case record::TVCREventKind::Finished:
      notice_(e.text, 3000);
      break;
    // Other kinds only refresh the label below.
    default:
      break;
  }
  UpdateLabel();
}

void TimerFront::Tick() {
  vcr_.Check();
  UpdateLabel();
  if (sleep_) {
    const auto next = vcr_.NextStart();
    // A start already passed gives a negative gap and counts as soon. Example: a start 4 minutes
    // away is under 300 s, so sleep is held.
    const bool soon = next && *next - std::chrono::system_clock::now() < std::chrono::seconds(kAwakeBeforeSeconds);
    // Also while a recording's file is still being closed.
    sleep_->SetHeld(vcr_.IsRecording() || vcr_.Busy() || soon);
  }
}

void TimerFront::UpdateLabel() {
  QStringList running;
  // Only timers that are recording are listed; a channel missing from the list shows by its raw
  // id.
  for (const record::TTimerView& t : vcr_.Timers()) {
    if (!t.recording) continue;
    const channels::TBaseChannel* c = channels_.FindByIDString(t.entry.channelId);
    QString name = QString::fromStdString(c ? c->Name() : t.entry.channelId);
    if (!t.entry.title.empty()) name += " – " + QString::fromStdString(t.entry.title);
    running << name;
  }
  // Example: "REC name – title, other"; the label is hidden while nothing records.
  label_->setText(running.isEmpty() ? QString() : tr("REC %1").arg(running.join(", ")));
  label_->setVisible(!running.isEmpty());
}

void TimerFront::AddMenuEntries(QMenu& menu, const channels::TBaseChannel* current) {
  QAction* planner = menu.addAction(tr("&Recorder Planner..."), this, &TimerFront::OpenPlanner);
  planner->setObjectName("actVCR");
  // Only one of the two actions is added, and both carry the object name "actRecord".
  if (vcr_.IsRecording()) {
    menu.addAction(tr("Stop recording"), this, &TimerFront::StopRecordings)->setObjectName("actRecord");
  } else {
    QAction* now = menu.addAction(tr("Record now"), this, [this, current] { RecordNow(current); });
    now->setObjectName("actRecord");
    // Disabled when no channel is shown.
    now->setEnabled(current != nullptr);
  }
}

void TimerFront::OpenPlanner() {
  // The QPointer goes null when the window deletes itself on close, so the next call makes a new
  // one.
  if (!planner_) {
    planner_ = new RecorderWindow(vcr_, channels_, window_);
    planner_->setAttribute(Qt::WA_DeleteOnClose);
  }
  planner_->show();
  planner_->raise();
}

void TimerFront::RecordNow(const channels::TBaseChannel* channel) {
  std::string why;
  if (!channel || !vcr_.AddInstant(channel->IDString(), &why))
    notice_("No recording: " + (channel ? why : std::string("no channel is shown")), kFailureNoticeMs);
  UpdateLabel();
}

void TimerFront::StopRecordings() {
  vcr_.StopTimer(-1);
  UpdateLabel();
}

void TimerFront::AddFromGuide(const channels::TBaseChannel* channel, double start, double end, const QString& title) {
  if (!channel) return;
  const auto& s = app::Settings();
  // The guide times are widened by the "EPGBefore" and "EPGAfter" settings.
  const record::TTimerEntry e = record::TimerFromEvent(channel->IDString(), title.toStdString(), start, end,
                                                       s.Read(app::keys::EPGBefore), s.Read(app::keys::EPGAfter));
  std::string why;
  // A negative result means the timer was refused and why holds the reason.
  if (vcr_.AddTimer(e, &why) < 0)
    notice_("The timer is not added: " + why, kFailureNoticeMs);
  else
    notice_("Timer added: " + channel->Name() + " " + title.toStdString(), 3000);
}

void TimerFront::PrepareForSleep() {
  const auto next = vcr_.NextStart();
  if (!next) return;
  // Woken two minutes early, so the device is ready at the start.
  std::string error;
  // The outcome is only logged; a failed alarm does not stop sleep.
  if (SetWakeAlarm(kWakeAlarmFile, *next - std::chrono::minutes(2), error))
    core::AppLog().LogText(0, "TVCR", "WakeAlarm", "the machine wakes for the next timer");
  else
    core::AppLog().LogText(0, "TVCR", "WakeAlarm", "no wake alarm (" + error + "); see the README on waking for timers");
}

}  // namespace vantoro::ui

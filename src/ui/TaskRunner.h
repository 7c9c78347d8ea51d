#pragma once

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include "controller/Ports.h"
#include "record/TimerTasks.h"

namespace vantoro::ui {

// Runs the controller's slow device work on a worker thread and hands the
// result back on the UI thread (through the context object's event queue;
// dropped when the context is gone). The timer recordings' tuning and file
// closing run on the same worker, so device work keeps the order it was
// given in, whoever gave it.
class TaskRunner final : public controller::ITaskRunner, public record::ITimerTasks {
 public:
  explicit TaskRunner(QObject* context);
  // Waits for work still running.
  ~TaskRunner() override;
  void Run(std::function<void()> work, std::function<void()> done) override;
  // Waits for the work started so far (not for the hand-backs).
  void WaitForDone() { pool_.waitForDone(); }
  void WaitForWork() override { WaitForDone(); }

 private:
  QPointer<QObject> context_;
  QThreadPool pool_;
};

}  // namespace vantoro::ui

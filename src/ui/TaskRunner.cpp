/*
 * A pool capped at one thread runs the work items one after another. Each item then queues its
 * done callback onto the context's thread, unless the context is gone by then.
 */
#include "ui/TaskRunner.h"

#include <QMetaObject>

namespace vantoro::ui {

TaskRunner::TaskRunner(QObject* context) : context_(context) { pool_.setMaxThreadCount(1); }

TaskRunner::~TaskRunner() { pool_.waitForDone(); }

void TaskRunner::Run(std::function<void()> work, std::function<void()> done) {
  QPointer<QObject> context = context_;
  pool_.start([context, work = std::move(work), done = std::move(done)]() mutable {
    work();
    if (context) QMetaObject::invokeMethod(context, std::move(done), Qt::QueuedConnection);
  });
}

}  // namespace vantoro::ui

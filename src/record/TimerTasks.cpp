/*
 * Runs work items one at a time on a thread of its own and hands their done parts back to the
 * controlling thread. Run queues a task; Loop takes it off the queue, runs work without the mutex,
 * moves done into finished_ and posts kMsgTimerTasks. The controlling thread's Deliver then runs
 * the done parts in order. One mutex guards the queue, the finished list and both flags; wake_
 * wakes the worker and idle_ wakes WaitForWork.
 */
#include "record/TimerTasks.h"

#include "core/Thread.h"

namespace vantoro::record {

// thread_ is the last member declared, so every other member is built before Loop starts running.
TTimerWorker::TTimerWorker(core::MessagePort& port) : port_(port), thread_([this] { Loop(); }) {}

TTimerWorker::~TTimerWorker() {
  {
    std::lock_guard lock(mutex_);
    // It is set under the mutex so the worker's wait predicate cannot miss it between its check
    // and its sleep.
    ending_ = true;
  }
  wake_.notify_all();
  // Loop returns only once the queue is empty, so work still queued runs before the join
  // completes.
  thread_.join();
}

void TTimerWorker::Run(std::function<void()> work, std::function<void()> done) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(work), std::move(done)});
  }
  wake_.notify_all();
}

void TTimerWorker::WaitForWork() {
  std::unique_lock lock(mutex_);
  // working_ covers a task that is already off the queue but still running.
  idle_.wait(lock, [this] { return queue_.empty() && !working_; });
}

size_t TTimerWorker::Deliver() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> done;
    {
      std::lock_guard lock(mutex_);
      if (finished_.empty()) return ran;
      done = std::move(finished_.front());
      finished_.pop_front();
    }
    // Not under the lock: a done part may give new work.
    if (done) done();
    ++ran;
  }
}

bool TTimerWorker::Busy() const {
  std::lock_guard lock(mutex_);
  return working_ || !queue_.empty() || !finished_.empty();
}

void TTimerWorker::Loop() {
  core::NameThisThread("vcr-tasks");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
    // With ending_ set, the loop keeps taking tasks until the queue is empty.
    if (queue_.empty()) return;  // ending, and nothing is left to do
    TTask task = std::move(queue_.front());
    queue_.pop_front();
    working_ = true;
    lock.unlock();
    task.work();
    task.work = nullptr;  // what it held goes here, not under the lock
    lock.lock();
    working_ = false;
    finished_.push_back(std::move(task.done));
    idle_.notify_all();
    lock.unlock();
    // It is posted outside the lock, once per finished task. Deliver drains everything at once, so
    // a later post may find nothing and return 0.
    port_.post(kMsgTimerTasks, 0, 0);
    lock.lock();
  }
}

}  // namespace vantoro::record

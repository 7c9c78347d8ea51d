#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/MessagePort.h"

// Where the slow work of the timer recordings runs: tuning a device for a
// starting timer and closing a stopped recording's file (which waits for
// the writer). The once-a-second check decides and hands the work over;
// work runs on a worker, and its done part comes back on the controlling
// thread after it.

namespace vantoro::record {

class ITimerTasks {
 public:
  virtual ~ITimerTasks() = default;
  // done runs on the controlling thread after work has returned (everything
  // work wrote is visible to it); it may never run when the program ends.
  virtual void Run(std::function<void()> work, std::function<void()> done) = 0;
  // Waits until every work given so far has returned (not for the done parts).
  virtual void WaitForWork() = 0;
};

// Posted to the controlling thread when done parts wait for Deliver.
inline constexpr uint32_t kMsgTimerTasks = 45763;

// A worker thread of its own ("vcr-tasks"), for a front without an event
// loop of its own (`vantoro-cli timers run`): work runs there in order; the
// done parts wait until the controlling thread calls Deliver, which it does
// when the port tells it.
//
// Threads: Run, Deliver and the destructor on the controlling thread; work
// on the worker.
class TTimerWorker final : public ITimerTasks {
 public:
  explicit TTimerWorker(core::MessagePort& port);
  // Runs the work given so far to its end; done parts not delivered are dropped.
  ~TTimerWorker() override;
  TTimerWorker(const TTimerWorker&) = delete;
  TTimerWorker& operator=(const TTimerWorker&) = delete;

  void Run(std::function<void()> work, std::function<void()> done) override;
  void WaitForWork() override;
  // Runs the done parts whose work has returned, in order; how many ran.
  size_t Deliver();
  // Work given and not yet delivered.
  bool Busy() const;

 private:
  struct TTask {
    std::function<void()> work, done;
  };
  void Loop();

  core::MessagePort& port_;
  mutable std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<TTask> queue_;
  std::deque<std::function<void()>> finished_;
  bool working_ = false;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace vantoro::record

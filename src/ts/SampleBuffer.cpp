/*
 * Runs the buffer life cycle. A pool hands out reused sample buffers up to a fixed count, and a
 * producer fills them with Append and pushes them onto a FIFO that counts their bytes. A consumer
 * takes them from the FIFO and returns each through the pool pointer the buffer keeps. The pool
 * and the queue each guard their state with one mutex and wake waiters through a condition
 * variable. Stop makes every current and later wait fail until Restart, and Clear on a queue hands
 * its buffers to whichever pool it is given.
 */
#include "ts/SampleBuffer.h"

#include <algorithm>
#include <cstring>

namespace vantoro::ts {

size_t TSampleBuffer::Append(const uint8_t* bytes, size_t count) {
  // Copies only what fits in front of the padding, so a full buffer takes 0 bytes and the caller
  // sees the rest from the result; e.g. capacity 8192, fill 8000, count 500 copies 192.
  const size_t n = std::min(count, Free());
  std::memcpy(data.data() + fill, bytes, n);
  fill += n;
  return n;
}

void TSampleBuffer::Clear() {
  // Only the fill count is reset, not the bytes, so data past fill is stale until overwritten.
  fill = 0;
  pts = kSampleTimeUnset;
  refTime = kSampleTimeUnset;
  flags = 0;
}

// A count of 0 becomes 1, so Get can always make at least one buffer.
TSamplePool::TSamplePool(size_t count, size_t size) : count_(std::max<size_t>(count, 1)), size_(size) {}

TSamplePool::~TSamplePool() = default;

TSampleBuffer* TSamplePool::Get(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // Ready when stopped, when a returned buffer waits, or when there is still room to make a new
  // one.
  auto available = [this] { return stopped_ || !free_.empty() || all_.size() < count_; };
  // A wait of zero or less never blocks and answers at once.
  if (!available() && wait.count() > 0) freed_.wait_for(lock, wait, available);
  if (stopped_) return nullptr;
  // Freed buffers are reused before new ones are made, so all_ grows only while every made buffer
  // is out.
  if (!free_.empty()) {
    TSampleBuffer* b = free_.back();
    free_.pop_back();
    return b;
  }
  if (all_.size() < count_) {
    // all_ owns every buffer it makes; the pointer handed out stays valid while the pool lives,
    // because the vector moves only the unique_ptr, not the buffer.
    all_.push_back(std::make_unique<TSampleBuffer>(size_, this));
    return all_.back().get();
  }
  return nullptr;
}

void TSamplePool::Return(TSampleBuffer* buffer) {
  // Goes to the buffer's own pool rather than one the caller names, so a buffer made by an older
  // pool still returns there.
  if (buffer) buffer->pool->Release(buffer);
}

void TSamplePool::Release(TSampleBuffer* buffer) {
  if (!buffer) return;
  // Cleared before it is listed as free, so Get never hands out a buffer with old fill, stamps or
  // flags.
  buffer->Clear();
  {
    std::lock_guard lock(mutex_);
    free_.push_back(buffer);
  }
  // One buffer freed wakes one waiting Get; the notify comes after the lock is dropped.
  freed_.notify_one();
}

void TSamplePool::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  freed_.notify_all();
}

void TSamplePool::Restart() {
  std::lock_guard lock(mutex_);
  stopped_ = false;
}

size_t TSamplePool::Allocated() const {
  std::lock_guard lock(mutex_);
  return all_.size();
}

size_t TSamplePool::Available() const {
  std::lock_guard lock(mutex_);
  // Free buffers plus those not made yet; e.g. count 1000, 3 made, 1 of them free gives 1 + 997 =
  // 998.
  return free_.size() + (count_ - all_.size());
}

void TBufferQueue::Push(TSampleBuffer* buffer) {
  {
    std::lock_guard lock(mutex_);
    buffers_.push_back(buffer);
    // Bytes are counted at push time and subtracted at Take, so a buffer's fill must not change
    // while it is queued.
    bytes_ += buffer->fill;
  }
  changed_.notify_all();
}

TSampleBuffer* TBufferQueue::Take(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  auto ready = [this] { return stopped_ || !buffers_.empty(); };
  // A timed wait costs a system call even when it need not wait.
  if (!ready() && wait.count() > 0) changed_.wait_for(lock, wait, ready);
  if (stopped_ || buffers_.empty()) return nullptr;
  TSampleBuffer* b = buffers_.front();
  buffers_.pop_front();
  bytes_ -= b->fill;
  lock.unlock();
  // Both Take and WaitNotFull wait on changed_, and a take makes room, so every waiter is woken.
  changed_.notify_all();
  return b;
}

bool TBufferQueue::WaitNotFull(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  auto notFull = [this] { return stopped_ || limit_ == 0 || bytes_ <= limit_; };
  // False when still over the limit after the wait ran out, or at once when no wait was given.
  if (!notFull() && (wait.count() <= 0 || !changed_.wait_for(lock, wait, notFull))) return false;
  return !stopped_;
}

void TBufferQueue::SetByteLimit(size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    limit_ = bytes;
  }
  changed_.notify_all();
}

size_t TBufferQueue::ByteLimit() const {
  std::lock_guard lock(mutex_);
  return limit_;
}

bool TBufferQueue::OverLimit() const {
  std::lock_guard lock(mutex_);
  return limit_ != 0 && bytes_ > limit_;
}

void TBufferQueue::Clear(TSamplePool& pool) {
  std::deque<TSampleBuffer*> taken;
  {
    std::lock_guard lock(mutex_);
    // The buffers are swapped out under the lock and released after it, so the pool's mutex is
    // never taken while this queue's is held.
    taken.swap(buffers_);
    bytes_ = 0;
  }
  for (TSampleBuffer* b : taken) pool.Release(b);
  changed_.notify_all();
}

void TBufferQueue::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

void TBufferQueue::Restart() {
  std::lock_guard lock(mutex_);
  stopped_ = false;
}

size_t TBufferQueue::Count() const {
  std::lock_guard lock(mutex_);
  return buffers_.size();
}

size_t TBufferQueue::Bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace vantoro::ts

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

// The buffers in which the demultiplexer hands elementary-stream bytes to the
// decoders: a fixed pool of them, and a queue per output. A buffer travels
// from the pool to a queue, to its consumer and back to the pool; nothing is
// copied on the way.
//
// Threads: the pool and the queues may be used from any thread.

namespace vantoro::ts {

// Flags of a buffer.
inline constexpr uint8_t kSampleDiscontinuity = 0x01;
inline constexpr uint8_t kSamplePESStart = 0x02;
inline constexpr uint8_t kSampleEndOfStream = 0x04;
inline constexpr uint8_t kSampleFormatChanged = 0x08;
inline constexpr uint8_t kSampleDataAlignment = 0x10;

// High 32 bits 0x80000000, low 32 bits 0.
inline constexpr int64_t kSampleTimeUnset = INT64_MIN;

class TSamplePool;

// Zeroed bytes behind every buffer's capacity: decoders' parsers may read a
// little past the end of what they are given.
inline constexpr size_t kSamplePadding = 64;

struct TSampleBuffer {
  TSampleBuffer(size_t capacity, TSamplePool* owner) : data(capacity + kSamplePadding), pool(owner) {}

  size_t Capacity() const { return data.size() - kSamplePadding; }
  size_t Free() const { return Capacity() - fill; }
  uint8_t* Bytes() { return data.data(); }
  std::span<const uint8_t> Filled() const { return {data.data(), fill}; }
  // Appends as much as fits; answers how much it took.
  size_t Append(const uint8_t* bytes, size_t count);
  void Clear();

  std::vector<uint8_t> data;
  size_t fill = 0;
  int64_t pts = kSampleTimeUnset;      // 90 kHz
  int64_t refTime = kSampleTimeUnset;  // 90 kHz
  uint8_t flags = 0;
  TSamplePool* const pool;  // where the buffer goes back to
};

// At most `count` buffers of `size` bytes. Buffers are made on first need and
// reused after.
class TSamplePool {
 public:
  TSamplePool(size_t count, size_t size);
  ~TSamplePool();
  TSamplePool(const TSamplePool&) = delete;
  TSamplePool& operator=(const TSamplePool&) = delete;

  // A cleared buffer, or nullptr when none is free within the wait (or the
  // pool was stopped).
  TSampleBuffer* Get(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // Back to its pool, cleared.
  static void Return(TSampleBuffer* buffer);
  void Release(TSampleBuffer* buffer);
  // Wakes waiting Gets and makes them fail until Restart.
  void Stop();
  void Restart();

  size_t Count() const { return count_; }
  size_t BufferSize() const { return size_; }
  size_t Allocated() const;
  size_t Available() const;

 private:
  const size_t count_;
  const size_t size_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<TSampleBuffer>> all_;
  std::vector<TSampleBuffer*> free_;
  bool stopped_ = false;
};

// The output queue of one stream: a FIFO that counts the bytes it holds. In
// file mode a byte limit makes the producer wait while the queue is full.
class TBufferQueue {
 public:
  void Push(TSampleBuffer* buffer);
  // The oldest buffer, or nullptr when none arrives within the wait (or the
  // queue was stopped).
  TSampleBuffer* Take(std::chrono::milliseconds wait);
  // Waits until the bytes queued are at most the limit; false when the wait
  // ran out or the queue was stopped.
  bool WaitNotFull(std::chrono::milliseconds wait);
  // 0: no limit.
  void SetByteLimit(size_t bytes);
  size_t ByteLimit() const;
  bool OverLimit() const;
  // Every buffer back to the pool.
  void Clear(TSamplePool& pool);
  // Releases every waiter; waits fail until Restart.
  void Stop();
  void Restart();

  size_t Count() const;
  size_t Bytes() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<TSampleBuffer*> buffers_;
  size_t bytes_ = 0;
  size_t limit_ = 0;
  bool stopped_ = false;
};

}  // namespace vantoro::ts

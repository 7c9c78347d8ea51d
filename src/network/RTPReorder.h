#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "core/Clock.h"

// Puts RTP payloads back into sequence order. A packet that arrives ahead of
// the one expected is held until the gap fills or the reorder time-out has
// passed (then the missing ones count as lost); a late or repeated packet is
// dropped and counted; a jump of many sequence numbers (a restarted server)
// starts the sequence afresh.
//
// Threads: one receive thread owns the object; Counters may be read from
// any thread.

namespace vantoro::network {

struct TRTPCounters {
  uint64_t packets = 0;     // delivered
  uint64_t lost = 0;        // sequence numbers that never came
  uint64_t reordered = 0;   // held and then delivered in order
  uint64_t dropped = 0;     // late or duplicate
  uint64_t resyncs = 0;     // sequence started afresh
};

class TRTPReorderBuffer {
 public:
  using TimePoint = core::MonotonicClock::time_point;
  // Receives the payloads in order.
  class ISink {
   public:
    virtual ~ISink() = default;
    virtual void Deliver(std::span<const uint8_t> payload) = 0;
  };

  // A timeout of 0 delivers every packet at once (no reordering).
  explicit TRTPReorderBuffer(std::chrono::milliseconds timeout);

  void Push(uint16_t sequence, std::span<const uint8_t> payload, TimePoint now, ISink& sink);
  // Lets held packets go whose time is up; called when nothing arrives.
  void Expire(TimePoint now, ISink& sink);
  // Forgets the sequence (a new tune): the next packet starts it.
  void Reset();

  const TRTPCounters& Counters() const { return counters_; }
  size_t Held() const { return held_.size(); }
  // Sequence distance that counts as a new start rather than a gap.
  int Window() const { return window_; }

 private:
  struct THeld {
    uint16_t sequence = 0;
    TimePoint arrival{};
    std::vector<uint8_t> data;
  };
  void Drain(TimePoint now, ISink& sink);
  void DropHeld();

  const std::chrono::milliseconds timeout_;
  const int window_;
  bool started_ = false;
  uint16_t expected_ = 0;
  std::vector<THeld> held_;   // sorted by distance from expected_
  std::vector<THeld> spare_;  // buffers kept for reuse
  TRTPCounters counters_;
};

}  // namespace vantoro::network

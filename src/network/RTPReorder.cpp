/*
 * Releases RTP payloads in sequence order. Push delivers at once the expected packet, a jump of at
 * least the window, or anything when there is no time-out. It drops late and duplicate packets,
 * and copies the rest into held slots sorted by distance from expected_. Each call then drains
 * what has become next or has waited out the time-out; Expire runs the same drain when nothing
 * arrives.
 */
#include "network/RTPReorder.h"

#include <algorithm>

namespace vantoro::network {

namespace {
// How many sequence numbers per millisecond of time-out a jump may span
// before it is taken as a new start.
constexpr int kWindowPerMs = 16;
constexpr int kMinWindow = 64;
// Kept below 32768 so it can be compared with the signed 16-bit distance; a 100 ms time-out gives
// 1600, and 4 ms or less gives 64.
constexpr int kMaxWindow = 32768 - 1;

// Signed distance with wraparound: from 65535 to 0 is 1, and from 5 to 3 is -2.
int16_t Distance(uint16_t from, uint16_t to) { return static_cast<int16_t>(static_cast<uint16_t>(to - from)); }
}  // namespace

TRTPReorderBuffer::TRTPReorderBuffer(std::chrono::milliseconds timeout)
    : timeout_(timeout),
      window_(std::clamp(static_cast<int>(timeout.count()) * kWindowPerMs, kMinWindow, kMaxWindow)) {}

void TRTPReorderBuffer::Reset() {
  DropHeld();
  started_ = false;
}

void TRTPReorderBuffer::DropHeld() {
  for (auto& h : held_) spare_.push_back(std::move(h));
  held_.clear();
}

void TRTPReorderBuffer::Push(uint16_t sequence, std::span<const uint8_t> payload, TimePoint now, ISink& sink) {
  if (!started_) {
    started_ = true;
    expected_ = sequence;
  }
  const int ahead = Distance(expected_, sequence);
  // With a time-out of 0 nothing is ever held: a forward jump counts the skipped numbers as lost,
  // and a backward step counts as a drop.
  if (ahead == 0 || timeout_.count() <= 0 || std::abs(ahead) >= window_) {
    if (ahead != 0) {
      if (timeout_.count() > 0) {
        // A jump beyond the window restarts the sequence at this packet; held packets are
        // discarded without being counted as lost.
        ++counters_.resyncs;
        DropHeld();
      } else if (ahead > 0) {
        counters_.lost += static_cast<uint64_t>(ahead);
      } else {
        ++counters_.dropped;
        return;
      }
    }
    expected_ = static_cast<uint16_t>(sequence + 1);
    ++counters_.packets;
    sink.Deliver(payload);
    Drain(now, sink);
    return;
  }
  if (ahead < 0) {
    // Already delivered or given up as lost.
    ++counters_.dropped;
    Drain(now, sink);
    return;
  }
  // The order by distance from expected_ stays valid as expected_ advances, because every held
  // packet lies ahead of it within the window.
  auto at = std::lower_bound(held_.begin(), held_.end(), ahead, [this](const THeld& h, int d) {
    return Distance(expected_, h.sequence) < d;
  });
  if (at != held_.end() && at->sequence == sequence) {
    ++counters_.dropped;
  } else {
    THeld h;
    // Reusing a spare buffer lets assign keep its capacity instead of allocating per packet.
    if (!spare_.empty()) {
      h = std::move(spare_.back());
      spare_.pop_back();
    }
    h.sequence = sequence;
    h.arrival = now;
    h.data.assign(payload.begin(), payload.end());
    held_.insert(at, std::move(h));
  }
  Drain(now, sink);
}

void TRTPReorderBuffer::Expire(TimePoint now, ISink& sink) { Drain(now, sink); }

void TRTPReorderBuffer::Drain(TimePoint now, ISink& sink) {
  while (!held_.empty()) {
    THeld& first = held_.front();
    if (first.sequence != expected_) {
      // Only the front's arrival is checked; draining waits while the oldest gap is still within
      // the time-out.
      if (now - first.arrival < timeout_) return;
      // Giving up on a gap: with 10 expected and 13 at the front, 10, 11 and 12 count as lost and
      // delivery resumes expecting 14.
      counters_.lost += static_cast<uint64_t>(Distance(expected_, first.sequence));
    } else {
      ++counters_.reordered;
    }
    expected_ = static_cast<uint16_t>(first.sequence + 1);
    ++counters_.packets;
    sink.Deliver(first.data);
    spare_.push_back(std::move(first));
    held_.erase(held_.begin());
  }
}

}  // namespace vantoro::network

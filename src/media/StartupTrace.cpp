/*
 * Keeps, for each start-up stage, the clock time at which it was first marked and reports it
 * relative to a start time taken from the same clock; StartupStageName maps stages to report
 * labels. The constructor and Restart put every stage at the kUnset sentinel and take a new start;
 * Mark writes a stage only while it is unset; At subtracts the start from the stored time.
 */
#include "media/StartupTrace.h"

namespace vantoro::media {

// A value outside the enumeration falls through the switch and gets "?".
std::string_view StartupStageName(TStartupStage stage) {
  switch (stage) {
    case TStartupStage::Tuned: return "tune";
    case TStartupStage::PMT: return "PAT/PMT";
    case TStartupStage::KeyPicture: return "key picture";
    case TStartupStage::Detected: return "format detection";
    case TStartupStage::Running: return "run";
    case TStartupStage::DecoderOpen: return "decoder open";
    case TStartupStage::FirstDecoded: return "first decoded picture";
    case TStartupStage::FirstShown: return "first picture shown";
    case TStartupStage::FirstSound: return "first sound";
  }
  return "?";
}

TStartupTrace::TStartupTrace(const core::MonotonicClock& clock) : clock_(clock), start_(NowNs()) {
  for (auto& s : stages_) s = kUnset;
}

int64_t TStartupTrace::NowNs() const { return clock_.now().time_since_epoch().count(); }

void TStartupTrace::Restart() {
  for (auto& s : stages_) s = kUnset;
  start_ = NowNs();
}

void TStartupTrace::Mark(TStartupStage stage) {
  const auto index = static_cast<size_t>(stage);
  // A stage past the end of the array is ignored rather than written out of bounds.
  if (index >= stages_.size()) return;
  // Called for every picture: once the stage is set, no clock is read.
  if (stages_[index].load(std::memory_order_relaxed) != kUnset) return;
  int64_t expected = kUnset;
  // If two threads pass the check above together, only one compare-exchange succeeds, and the
  // other's time is dropped.
  stages_[index].compare_exchange_strong(expected, NowNs());
}

std::optional<std::chrono::nanoseconds> TStartupTrace::At(TStartupStage stage) const {
  const auto index = static_cast<size_t>(stage);
  if (index >= stages_.size()) return std::nullopt;
  const int64_t at = stages_[index].load();
  if (at == kUnset) return std::nullopt;
  // For example, a start at 1000 ns and a mark at 1500 ns give 500 ns.
  return std::chrono::nanoseconds(at - start_.load());
}

}  // namespace vantoro::media

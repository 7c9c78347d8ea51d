#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/Clock.h"

// When each stage of starting playback was first reached, counted from the
// start (a channel switch: the player being made): what a user waits for
// between choosing a channel and seeing and hearing it.
//
// Threads: Mark from any thread (the owner's, the device's data thread, the
// decoder threads, the presentation thread); the readings from any thread.

namespace vantoro::media {

enum class TStartupStage : uint8_t {
  Tuned,          // the device was tuned (after the player's filters were in)
  PMT,            // the service's PMT was parsed
  KeyPicture,     // the first key picture's headers arrived (the video format is known)
  Detected,       // format detection ended
  Running,        // the player was told to run
  DecoderOpen,    // the video decoder took its first data
  FirstDecoded,   // the first picture left the video decoder
  FirstShown,     // the first picture went to the screen
  FirstSound,     // the sound device started
};
inline constexpr size_t kStartupStageCount = 9;

// "tune", "PAT/PMT", "key picture", … for reports.
std::string_view StartupStageName(TStartupStage stage);

class TStartupTrace {
 public:
  explicit TStartupTrace(const core::MonotonicClock& clock = core::SystemMonotonic());

  // Starts over: every stage is forgotten and times count from now.
  void Restart();
  // The stage is reached now; only its first time counts.
  void Mark(TStartupStage stage);
  // How long after the start the stage was reached; nothing before.
  std::optional<std::chrono::nanoseconds> At(TStartupStage stage) const;

 private:
  static constexpr int64_t kUnset = INT64_MIN;
  int64_t NowNs() const;

  const core::MonotonicClock& clock_;
  std::atomic<int64_t> start_;
  std::array<std::atomic<int64_t>, kStartupStageCount> stages_;
};

}  // namespace vantoro::media

/*
 * Converts player volume to hundredths of a decibel and to linear gain, sorts pictures into aspect
 * classes, and runs the state machine every player shares: SetState moves the graph through
 * ApplyState, records the new state, then tells the owner and the callback.
 */
#include "player/Renderer.h"

#include <algorithm>
#include <cmath>

#include "ts/MpgInfo.h"

namespace vantoro::player {

// Example: 0.5 gives a = 50 and (1.699 − 2) × 4000 ≈ −1204; 0, NaN and negative volumes clamp to a
// = 1, giving −8000; 1.0 gives 0.
int32_t VolumeToHundredthsDb(float volume) {
  const double v = std::isnan(volume) ? 0.0 : static_cast<double>(volume);
  const double a = std::clamp(std::round(v * 100.0), 1.0, 100.0);
  return static_cast<int32_t>(std::lround((std::log10(a) - 2.0) * 4000.0));
}

float HundredthsDbToVolume(int32_t level) {
  return static_cast<float>(std::round(std::pow(10.0, level / 4000.0 + 2.0)) / 100.0);
}

// Level / 100 is decibels and amplitude is 10^(dB / 20), hence level / 2000: −1204 gives a gain of
// about 0.25.
float GainOf(int32_t level) { return static_cast<float>(std::pow(10.0, level / 2000.0)); }

uint8_t ClassifyAspect(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  double ratio = (uint64_t{x} * y != 0) ? static_cast<double>(x) / y : 1.0;
  if (ratio == 1.0 && height > 0) ratio = static_cast<double>(width) / height;
  // The ratio is truncated to hundredths: 16:9 is 1.777…, so 177 and class 4; a 1920×1080 picture
  // of unknown aspect also lands on 177.
  switch (static_cast<int>(ratio * 100.0)) {
    case 133: return 2;
    case 155: return 3;
    case 177: return 4;
    case 221: return 5;
    case 235: return 6;
    default: return 0;
  }
}

uint8_t ClassifyAspectByRange(uint32_t width, uint32_t height) {
  if (height == 0) return 0;
  const int r = static_cast<int>(static_cast<double>(width) / height * 100.0);
  if (r < 100) return 0;
  if (r == 100) return 1;
  if (r <= 154) return 2;
  if (r <= 176) return 3;
  if (r <= 220) return 4;
  if (r <= 234) return 5;
  return 6;
}

// Bypasses SetState: the graph is cycled even when it is already running, and neither the owner
// nor the callback hears of it.
void TRenderer::Restart() {
  if (!HasGraph()) return;
  ApplyState(kStateStopped);
  ApplyState(kStateRunning);
  state_ = kStateRunning;
}

float TRenderer::Volume() const {
  return volume_ >= 0 ? volume_ : HundredthsDbToVolume(level_);
}

void TRenderer::SetVolume(float volume) {
  level_ = VolumeToHundredthsDb(volume);
  volume_ = std::isnan(volume) ? 0.0f : volume;
  ApplyGain(GainOf(level_));
}

void TRenderer::SetState(int state, bool apply) {
  if (state == state_.load() || !HasGraph()) return;
  if (apply) ApplyState(state);
  state_ = state;
  Post(kMsgPlayer, kMsgPlayerState, state);
  if (stateCallback_) stateCallback_(state);
}

void TRenderer::PostComplete() {
  completed_ = true;
  Post(kMsgGraphEvent, 0, kGraphEventData);
}

void TRenderer::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (owner_) owner_->post(message, wParam, lParam);
}

}  // namespace vantoro::player

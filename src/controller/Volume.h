#pragma once

#include <cmath>

namespace vantoro::controller {

inline constexpr float kVolumeStep = 5;

// Percent 0..100; a value that is not a number counts as 0.
inline float ClampVolume(double percent) {
  if (std::isnan(percent) || percent < 0) return 0;
  if (percent > 100) return 100;
  return static_cast<float>(percent);
}

}  // namespace vantoro::controller

#pragma once

#include "ts/MpgInfo.h"

namespace vantoro::controller {

// Aspect modes of the aspect commands.
inline constexpr int kAspectAuto = 0;
inline constexpr int kAspectNone = 1;
inline constexpr int kAspect4x3 = 2;
inline constexpr int kAspect14x9 = 3;
inline constexpr int kAspect16x9 = 4;
inline constexpr int kAspectCinemascope = 5;
inline constexpr int kAspectModeCount = 6;

// The display ratio for the OSD and the screenshot; 0 means no ratio. Auto
// takes the stream's aspect code (info may be null: no video information).
double DisplayAspectRatio(int mode, const ts::TMpgInfo* info);

}  // namespace vantoro::controller

/*
 * Maps an aspect mode to the display ratio that the OSD and screenshots use. Fixed modes give
 * fixed ratios, Auto reads the stream's aspect code, and 0 stands for no ratio.
 */
#include "controller/ScreenRatio.h"

#include "ts/FormatInfo.h"

namespace vantoro::controller {

double DisplayAspectRatio(int mode, const ts::TMpgInfo* info) {
  switch (mode) {
    case kAspectAuto:
      break;
    case kAspectNone:
      return 1.0;
    case kAspect4x3:
      return 1.33;
    case kAspect14x9:
      return 1.55;
    case kAspect16x9:
      return 1.77;
    case kAspectCinemascope:
      return 2.35;
    default:
      return 0;
  }
  // Auto gives no ratio rather than a guess when there is no video information or when the width
  // or height is zero.
  if (!info || info->Width == 0 || info->Height == 0) return 0;
  switch (info->AspectCode) {
    case ts::TAspectCode::Square:
      return 1.0;
    case ts::TAspectCode::R4x3:
      return 1.33;
    case ts::TAspectCode::R14x9:
      return 1.55;
    case ts::TAspectCode::R16x9:
      return 1.77;
    case ts::TAspectCode::R221x100:
      return 2.21;
    case ts::TAspectCode::R235x100:
      return 2.35;
    default:
      return 0;
  }
}

}  // namespace vantoro::controller

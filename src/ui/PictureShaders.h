#pragma once

#include <string>
#include <vector>

// The picture shaders of the "Shaders" menu: built-in adjustments the video
// area applies while it draws (sharpening of the luma, brightness, contrast,
// colour saturation). The chosen one is stored by name in the "Shader"
// setting; "None" draws the picture as it is.

namespace vantoro::ui {

struct PictureAdjust {
  float sharpen = 0;     // 0 none; the luma's difference to its neighbours is added this many times
  float brightness = 0;  // added to the luma, -1..1
  float contrast = 1;    // luma scaled around mid-grey
  float saturation = 1;  // chroma scaled; 0 gives grey
  bool operator==(const PictureAdjust&) const = default;
};

struct PictureShader {
  const char* name;
  PictureAdjust adjust;
};

inline constexpr const char* kNoShader = "None";

const std::vector<PictureShader>& PictureShaders();
// The adjustment of a stored name; an unknown name (a file of an older
// build) draws the picture as it is.
PictureAdjust PictureAdjustOf(const std::string& name);

}  // namespace vantoro::ui

/*
 * Keeps the fixed table of named picture adjustments, built once on first use, and finds an
 * adjustment by its name.
 */
#include "ui/PictureShaders.h"

namespace vantoro::ui {

const std::vector<PictureShader>& PictureShaders() {
  static const std::vector<PictureShader> shaders = {
      {"Sharpen", {0.6f, 0, 1, 1}},
      {"Sharpen More", {1.2f, 0, 1, 1}},
      {"Brighter", {0, 0.08f, 1, 1}},
      {"More Contrast", {0, 0, 1.2f, 1}},
      {"Vivid Colours", {0.3f, 0, 1.1f, 1.35f}},
      {"Black and White", {0, 0, 1, 0}},
  };
  return shaders;
}

// Any name that is not in the table, "None" included, gets the default adjustment, which leaves
// the picture unchanged.
PictureAdjust PictureAdjustOf(const std::string& name) {
  for (const PictureShader& s : PictureShaders())
    if (name == s.name) return s.adjust;
  return {};
}

}  // namespace vantoro::ui

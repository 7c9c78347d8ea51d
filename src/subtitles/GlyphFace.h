#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/ArgbImage.h"

// One font face through FreeType, found by fontconfig (DejaVu Sans Mono by
// default), that draws single characters into ARGB pictures. Not shared
// between threads.

namespace vantoro::subtitles {

class TGlyphFace {
 public:
  // pattern: a fontconfig pattern such as "DejaVu Sans Mono" or a file path.
  explicit TGlyphFace(const std::string& pattern = "DejaVu Sans Mono");
  ~TGlyphFace();
  TGlyphFace(const TGlyphFace&) = delete;
  TGlyphFace& operator=(const TGlyphFace&) = delete;

  bool Ok() const;
  const std::string& File() const { return file_; }

  // The largest pixel size at which "Wj" fits the cell's height and "W" its
  // width (64 down in halving steps, as far as 1).
  int FitSize(int cellWidth, int cellHeight);
  // Draws the character centred in the rectangle at the pixel size.
  void Draw(core::TArgbImage& image, core::TRect cell, char32_t c, uint32_t argb, int pixelSize);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string file_;
};

}  // namespace vantoro::subtitles

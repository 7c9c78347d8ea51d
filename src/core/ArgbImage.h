#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A 32-bit ARGB picture (0xAARRGGBB per pixel, not premultiplied), the
// surface that teletext, subtitles and the on-screen display paint into.

namespace vantoro::core {

struct TRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool Empty() const { return width <= 0 || height <= 0; }
  // The smallest rectangle holding both.
  TRect United(const TRect& o) const;
  TRect Intersected(const TRect& o) const;
  bool operator==(const TRect&) const = default;
};

class TArgbImage {
 public:
  TArgbImage() = default;
  TArgbImage(int width, int height, uint32_t fill = 0) { Resize(width, height, fill); }

  // A new size clears the picture to fill; negative sizes give an empty one.
  void Resize(int width, int height, uint32_t fill = 0);
  void Fill(uint32_t argb);
  // Clipped to the picture.
  void FillRect(TRect r, uint32_t argb);
  // Source-over blend of one colour with coverage 0–255.
  void Blend(int x, int y, uint32_t argb, uint8_t coverage);

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  uint32_t Pixel(int x, int y) const { return pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)]; }
  uint32_t& Pixel(int x, int y) { return pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)]; }
  const std::vector<uint32_t>& Pixels() const { return pixels_; }
  // True when no pixel has any alpha.
  bool Transparent() const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint32_t> pixels_;
};

// Writes the picture as an 8-bit RGBA PNG; false with errno-style reason in
// error when it cannot.
bool WritePng(const TArgbImage& image, const std::string& path, std::string* error = nullptr);

}  // namespace vantoro::core

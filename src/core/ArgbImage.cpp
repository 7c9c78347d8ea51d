/*
 * Implements the ARGB surface: rectangle union and clipping, resizing and filling, per-pixel
 * source-over blending with a coverage value, and PNG export through libpng. FillRect clips
 * through Intersected before touching pixels, and Blend ignores points outside the picture, so
 * callers may paint partly off the surface.
 */
#include "core/ArgbImage.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vantoro::core {

TRect TRect::United(const TRect& o) const {
  // An empty side is ignored, so uniting with a default TRect returns the other rectangle.
  if (Empty()) return o;
  if (o.Empty()) return *this;
  const int l = std::min(x, o.x), t = std::min(y, o.y);
  const int r = std::max(x + width, o.x + o.width), b = std::max(y + height, o.y + o.height);
  return {l, t, r - l, b - t};
}

TRect TRect::Intersected(const TRect& o) const {
  const int l = std::max(x, o.x), t = std::max(y, o.y);
  const int r = std::min(x + width, o.x + o.width), b = std::min(y + height, o.y + o.height);
  // No overlap, or only a shared edge, gives the empty default rectangle.
  if (r <= l || b <= t) return {};
  return {l, t, r - l, b - t};
}

void TArgbImage::Resize(int width, int height, uint32_t fill) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  // A zero side collapses both sides to zero, so a 0×5 request is stored as 0×0 and Empty agrees.
  if (width_ == 0 || height_ == 0) width_ = height_ = 0;
  pixels_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), fill);
}

void TArgbImage::Fill(uint32_t argb) { std::fill(pixels_.begin(), pixels_.end(), argb); }

void TArgbImage::FillRect(TRect r, uint32_t argb) {
  r = r.Intersected({0, 0, width_, height_});
  for (int y = r.y; y < r.y + r.height; ++y)
    std::fill_n(&Pixel(r.x, y), r.width, argb);
}

void TArgbImage::Blend(int x, int y, uint32_t argb, uint8_t coverage) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || coverage == 0) return;
  uint32_t& d = Pixel(x, y);
  // Coverage scales the source alpha with rounding: alpha 255 at coverage 128 gives 128.
  const uint32_t sa = ((argb >> 24) * coverage + 127) / 255;
  if (sa == 0) return;
  const uint32_t da = d >> 24;
  // This is source-over on straight colours: out alpha = sa + da·(255 − sa)/255. Each channel is
  // the alpha-weighted mix divided by that alpha, and a zero alpha gives a zero channel.
  const uint32_t oa = sa + da * (255 - sa) / 255;
  uint32_t out = oa << 24;
  // Shifts 0, 8 and 16 cover blue, green and red; alpha was already set from oa.
  for (int shift = 0; shift <= 16; shift += 8) {
    const uint32_t sc = argb >> shift & 0xFF, dc = d >> shift & 0xFF;
    const uint32_t c = oa == 0 ? 0 : (sc * sa + dc * da * (255 - sa) / 255) / oa;
    out |= std::min<uint32_t>(c, 255) << shift;
  }
  d = out;
}

bool TArgbImage::Transparent() const {
  return std::all_of(pixels_.begin(), pixels_.end(), [](uint32_t p) { return (p >> 24) == 0; });
}

bool WritePng(const TArgbImage& image, const std::string& path, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (image.Empty()) return fail("empty picture");
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return fail(std::strerror(errno));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    return fail("out of memory");
  }
  std::vector<uint8_t> row(static_cast<size_t>(image.Width()) * 4);
  // libpng's errors jump back here, where the structures are freed and the write is reported as
  // failed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail("write error");
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.Width()), static_cast<png_uint_32>(image.Height()), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      const uint32_t p = image.Pixel(x, y);
      uint8_t* o = &row[static_cast<size_t>(x) * 4];
      // Reorders 0xAARRGGBB into the R, G, B, A byte order that PNG_COLOR_TYPE_RGB_ALPHA expects.
      o[0] = static_cast<uint8_t>(p >> 16);
      o[1] = static_cast<uint8_t>(p >> 8);
      o[2] = static_cast<uint8_t>(p);
      o[3] = static_cast<uint8_t>(p >> 24);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // fflush surfaces buffered write errors before success is reported. The unique_ptr closes the
  // file with fclose on every return path.
  if (std::fflush(file.get()) != 0) return fail(std::strerror(errno));
  return true;
}

}  // namespace vantoro::core

#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ArgbImage.h"
#include "subtitles/GlyphFace.h"
#include "subtitles/VTRenderer.h"

// The painter that draws a teletext page into an ARGB picture: cells on a
// centred 40-column grid, text in one fitted font size, mosaics as block
// patterns, and the page numbers and addresses on the page as hot spots a
// click resolves.

namespace vantoro::subtitles {

struct THotSpot {
  core::TRect rect;
  int pageNumber = 0;  // 0 for a URL
  std::string url;
};

class TTeletextBitmap final : public IVTPainter {
 public:
  static constexpr int kMaxHotSpots = 51;

  explicit TTeletextBitmap(int width = 400, int height = 240, const std::string& font = "DejaVu Sans Mono");

  void SetSize(int width, int height);
  // Transparent mode: the page's black background and unboxed spaces are
  // left clear (over the picture).
  void SetTransparent(bool on) { transparent_ = on; }

  void DrawCell(char32_t character, int foreground, uint32_t flags, int column, int row, int background) override;
  void AddPageHotSpot(int row, int column, uint32_t flags, int pageNumber, int length) override;
  void AddURLHotSpot(int row, int column, uint32_t flags, const std::string& url, int length) override;
  void BeginPage(int rows, bool boxedOnly) override;
  void EndPage() override {}

  const core::TArgbImage& Image() const { return image_; }
  const std::vector<THotSpot>& HotSpots() const { return hotSpots_; }
  // The hot spot under a point; -1 for none.
  int HitTest(int x, int y) const;
  // Calls the page or URL callback for the hot spot under a point; false
  // when there is none.
  bool Click(int x, int y, const std::function<void(int)>& onPage, const std::function<void(const std::string&)>& onURL) const;

 private:
  core::TRect CellRect(int column, int row, uint32_t flags) const;
  void DrawMosaic(core::TRect r, uint8_t pattern, bool separated, uint32_t argb);

  core::TArgbImage image_;
  core::TArgbImage scratch_;
  std::unique_ptr<TGlyphFace> face_;
  bool transparent_ = false;
  int rows_ = 24;
  int cellWidth_ = 1, cellHeight_ = 1, left_ = 0, top_ = 0, fontSize_ = 1;
  std::vector<THotSpot> hotSpots_;
};

}  // namespace vantoro::subtitles

/*
 * Paints a teletext page into an ARGB picture for the renderer that drives it. BeginPage clears
 * the picture and fixes an integer grid of 40 columns by the page's row count, centred, plus one
 * fitted font size; DrawCell then paints each cell's background and its glyph, block mosaic or
 * stretched double-size glyph. The hot-spot calls record clickable rectangles on that grid, which
 * HitTest and Click resolve later, so they stay valid only until the next BeginPage.
 */
#include "subtitles/TeletextBitmap.h"

#include <algorithm>

namespace vantoro::subtitles {

TTeletextBitmap::TTeletextBitmap(int width, int height, const std::string& font)
    : face_(std::make_unique<TGlyphFace>(font)) {
  SetSize(width, height);
}

// Clamped so a 40 × 25 grid always gets at least one pixel per cell.
void TTeletextBitmap::SetSize(int width, int height) { image_.Resize(std::clamp(width, 40, 4096), std::clamp(height, 25, 4096)); }

void TTeletextBitmap::BeginPage(int rows, bool) {
  rows_ = std::clamp(rows, 1, kTeleRows);
  image_.Fill(transparent_ ? 0 : TeletextColour(0));
  // Integer cell sizes leave a remainder split as margins: 410 pixels wide gives 10-pixel cells
  // and a 5-pixel left margin.
  cellWidth_ = std::max(image_.Width() / kTeleColumns, 1);
  cellHeight_ = std::max(image_.Height() / rows_, 1);
  left_ = (image_.Width() - cellWidth_ * kTeleColumns) / 2;
  top_ = (image_.Height() - cellHeight_ * rows_) / 2;
  fontSize_ = face_->FitSize(cellWidth_, cellHeight_);
  hotSpots_.clear();
}

core::TRect TTeletextBitmap::CellRect(int column, int row, uint32_t flags) const {
  return {left_ + column * cellWidth_, top_ + row * cellHeight_, cellWidth_ * (flags & kCellDoubleWidth ? 2 : 1),
          cellHeight_ * (flags & kCellDoubleHeight ? 2 : 1)};
}

void TTeletextBitmap::DrawMosaic(core::TRect r, uint8_t pattern, bool separated, uint32_t argb) {
  // Mask of each block, by block row then column.
  static constexpr uint8_t kBits[3][2] = {{0x01, 0x02}, {0x04, 0x08}, {0x10, 0x40}};
  const int halfW = r.width / 2;
  for (int by = 0; by < 3; ++by) {
    // Bands by integer thirds cover the whole height: height 10 gives rows 0–3, 3–6 and 6–10.
    const int y0 = r.y + r.height * by / 3, y1 = r.y + r.height * (by + 1) / 3;
    for (int bx = 0; bx < 2; ++bx) {
      if (!(pattern & kBits[by][bx])) continue;
      // The right block takes the odd pixel: width 9 gives 4 and 5.
      core::TRect b{bx == 0 ? r.x : r.x + halfW, y0, bx == 0 ? halfW : r.width - halfW, y1 - y0};
      if (separated) {
        // Separated blocks leave a gap on their left and bottom.
        const int gx = std::max(b.width / 4, 1), gy = std::max(b.height / 4, 1);
        b = {b.x + gx, b.y, b.width - gx, b.height - gy};
      }
      image_.FillRect(b, argb);
    }
  }
}

void TTeletextBitmap::DrawCell(char32_t character, int foreground, uint32_t flags, int column, int row, int background) {
  const core::TRect r = CellRect(column, row, flags);
  // Only a text space is blank; in a mosaic cell the same code is a block pattern.
  const bool space = character == U' ' && !(flags & kCellMosaic);
  // In transparent mode an unboxed blank cell on black is skipped, leaving the cleared picture.
  if (transparent_ && background == 0 && !(flags & kCellBoxed) && space) return;
  image_.FillRect(r, TeletextColour(background));
  // Concealed cells show only their background.
  if (space || (flags & kCellConceal)) return;
  const uint32_t fg = TeletextColour(foreground);
  if (flags & kCellMosaic) {
    DrawMosaic(r, static_cast<uint8_t>(character), (flags & kCellSeparated) != 0, fg);
    return;
  }
  if (r.width == cellWidth_ && r.height == cellHeight_) {
    face_->Draw(image_, r, character, fg, fontSize_);
    return;
  }
  // Double size: drawn at one cell and stretched over the larger one.
  scratch_.Resize(cellWidth_, cellHeight_, 0);
  face_->Draw(scratch_, {0, 0, cellWidth_, cellHeight_}, character, fg, fontSize_);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      // For double height, target rows 0 and 1 both sample scratch row 0.
      const uint32_t p = scratch_.Pixel(x * cellWidth_ / r.width, y * cellHeight_ / r.height);
      image_.Blend(r.x + x, r.y + y, p | 0xFF000000, static_cast<uint8_t>(p >> 24));
    }
}

// One cell high and length cells wide from the given cell; past kMaxHotSpots further spots are
// dropped.
void TTeletextBitmap::AddPageHotSpot(int row, int column, uint32_t, int pageNumber, int length) {
  if (hotSpots_.size() >= kMaxHotSpots) return;
  hotSpots_.push_back({{left_ + column * cellWidth_, top_ + row * cellHeight_, length * cellWidth_, cellHeight_}, pageNumber, {}});
}

void TTeletextBitmap::AddURLHotSpot(int row, int column, uint32_t, const std::string& url, int length) {
  if (hotSpots_.size() >= kMaxHotSpots) return;
  hotSpots_.push_back({{left_ + column * cellWidth_, top_ + row * cellHeight_, length * cellWidth_, cellHeight_}, 0, url});
}

// Spots are tested in the order added, so the first of overlapping spots wins.
int TTeletextBitmap::HitTest(int x, int y) const {
  for (size_t i = 0; i < hotSpots_.size(); ++i) {
    const core::TRect& r = hotSpots_[i].rect;
    if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) return static_cast<int>(i);
  }
  return -1;
}

bool TTeletextBitmap::Click(int x, int y, const std::function<void(int)>& onPage,
                            const std::function<void(const std::string&)>& onURL) const {
  const int i = HitTest(x, y);
  if (i < 0) return false;
  const THotSpot& h = hotSpots_[static_cast<size_t>(i)];
  // Returns true even when the matching callback is empty.
  if (h.pageNumber && onPage) onPage(h.pageNumber);
  if (!h.url.empty() && onURL) onURL(h.url);
  return true;
}

}  // namespace vantoro::subtitles

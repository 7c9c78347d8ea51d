/*
 * Resolves a fontconfig pattern or an absolute path to a font file, opens it as one FreeType face
 * and draws single characters from it into ARGB pictures. The constructor finds the file and opens
 * the library and face; Ok reports whether the face opened, and FitSize and Draw return early when
 * it did not. Both go through Impl::SetSize, which remembers the current pixel size, so calls at
 * an unchanged size skip FreeType.
 */
#include "subtitles/GlyphFace.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <mutex>

namespace vantoro::subtitles {

namespace {

// fontconfig's set-up is process-wide and not free; it is done once.
std::string FindFontFile(const std::string& pattern) {
  // An absolute path is used as the file itself, without asking fontconfig.
  if (!pattern.empty() && pattern[0] == '/') return pattern;
  // A function-local mutex shared by every face serialises the fontconfig calls; the path is
  // copied into file before the match that owns it is destroyed.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::string file;
  FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str()));
  if (!p) return file;
  // Config and default substitutions fill in what the pattern leaves out before matching.
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult result;
  if (FcPattern* match = FcFontMatch(nullptr, p, &result)) {
    FcChar8* path = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path) file = reinterpret_cast<char*>(path);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(p);
  return file;
}

}  // namespace

struct TGlyphFace::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  int size = 0;
  // The face goes before the library that created it; either may still be null when construction
  // stopped early.
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
  // size starts at 0, so the first call always sets it; a failed set leaves size unchanged.
  bool SetSize(int px) {
    if (px == size) return true;
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px)) != 0) return false;
    size = px;
    return true;
  }
};

TGlyphFace::TGlyphFace(const std::string& pattern) : impl_(std::make_unique<Impl>()) {
  file_ = FindFontFile(pattern);
  // An empty file or a failed library init leaves face null, so Ok is false.
  if (file_.empty() || FT_Init_FreeType(&impl_->library) != 0) return;
  if (FT_New_Face(impl_->library, file_.c_str(), 0, &impl_->face) != 0) impl_->face = nullptr;
}

TGlyphFace::~TGlyphFace() = default;

bool TGlyphFace::Ok() const { return impl_->face != nullptr; }

int TGlyphFace::FitSize(int cellWidth, int cellHeight) {
  if (!Ok() || cellWidth <= 0 || cellHeight <= 0) return 1;
  // Testing a size leaves the face set to it; Draw sets its own size again.
  const auto fits = [&](int px) {
    if (!impl_->SetSize(px)) return false;
    const FT_Size_Metrics& m = impl_->face->size->metrics;
    // Metrics are 26.6 fixed point, so >>6 gives whole pixels; the height is the face's
    // ascender-to-descender span, not one glyph's.
    const long height = (m.ascender - m.descender) >> 6;
    if (FT_Load_Char(impl_->face, 'W', FT_LOAD_DEFAULT) != 0) return false;
    const long width = impl_->face->glyph->advance.x >> 6;
    return height <= cellHeight && width <= cellWidth;
  };
  int px = 64;
  // Binary search from 64 with steps 32 down to 1. If sizes up to 40 fit: 64 no→32 yes→48 no→40
  // yes→44 no→42 no→41.
  for (int step = 32; step >= 1; step /= 2) px += fits(px) ? step : -step;
  // The loop can end one above the largest fitting size (41 above), so one more test steps back to
  // 40; results stay within 1 to 127.
  if (!fits(px)) --px;
  return std::max(px, 1);
}

void TGlyphFace::Draw(core::TArgbImage& image, core::TRect cell, char32_t c, uint32_t argb, int pixelSize) {
  if (!Ok() || !impl_->SetSize(pixelSize)) return;
  FT_Face face = impl_->face;
  if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) return;
  const FT_GlyphSlot g = face->glyph;
  const FT_Bitmap& bm = g->bitmap;
  // Only 8-bit grey coverage bitmaps are drawn; each byte is the blend weight for argb.
  if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return;
  const FT_Size_Metrics& m = face->size->metrics;
  const int lineHeight = static_cast<int>((m.ascender - m.descender) >> 6);
  // The line height is centred vertically in the cell and the advance horizontally, then the
  // bitmap is placed by its bearings from that pen position.
  const int baseline = cell.y + (cell.height - lineHeight) / 2 + static_cast<int>(m.ascender >> 6);
  const int advance = static_cast<int>(g->advance.x >> 6);
  const int x0 = cell.x + (cell.width - advance) / 2 + g->bitmap_left;
  const int y0 = baseline - g->bitmap_top;
  for (unsigned y = 0; y < bm.rows; ++y)
    for (unsigned x = 0; x < bm.width; ++x) {
      const int px = x0 + static_cast<int>(x), py = y0 + static_cast<int>(y);
      // Pixels outside the cell are clipped, so an oversized glyph is cut rather than drawn into
      // neighbouring cells.
      if (px < cell.x || py < cell.y || px >= cell.x + cell.width || py >= cell.y + cell.height) continue;
      image.Blend(px, py, argb, bm.buffer[static_cast<long>(y) * bm.pitch + x]);
    }
}

}  // namespace vantoro::subtitles

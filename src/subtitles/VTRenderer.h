#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "subtitles/TeleParser.h"

// Walks a teletext page cell by cell with the spacing attributes of level
// one (colours, mosaics, hold, double height and width, boxes, conceal), the
// national and secondary character sets and the X/26 characters, and hands
// each cell to a painter. The painter decides what a cell looks like (text,
// a bitmap).

namespace vantoro::subtitles {

// Cell flags.
inline constexpr uint32_t kCellMosaic = 0x01;       // character is the 6-bit block pattern
inline constexpr uint32_t kCellSeparated = 0x02;
inline constexpr uint32_t kCellDoubleHeight = 0x04;
inline constexpr uint32_t kCellDoubleWidth = 0x08;
inline constexpr uint32_t kCellFlash = 0x10;
inline constexpr uint32_t kCellConceal = 0x20;
inline constexpr uint32_t kCellBoxed = 0x40;
inline constexpr uint32_t kCellSelected = 0x80;

// The eight colours of level one, 0 black … 7 white, as ARGB.
uint32_t TeletextColour(int index);

class IVTPainter {
 public:
  virtual ~IVTPainter() = default;
  virtual void DrawCell(char32_t character, int foreground, uint32_t flags, int column, int row, int background) = 0;
  virtual void AddPageHotSpot(int row, int column, uint32_t flags, int pageNumber, int length) = 0;
  virtual void AddURLHotSpot(int row, int column, uint32_t flags, const std::string& url, int length) = 0;
  virtual void BeginPage(int rows, bool boxedOnly) = 0;
  virtual void EndPage() = 0;
};

// One selected range of a row (drawn with the colours exchanged).
struct TVTSelection {
  int row = 0;
  int first = 0;
  int last = -1;
};

class TVTRenderer {
 public:
  // The text shown in header columns 1–7 instead of the broadcast ones (the
  // page number being typed); empty keeps the page number.
  void SetHeaderText(std::string text) { headerText_ = std::move(text); }
  void SetSelection(std::vector<TVTSelection> ranges);

  // Paints the page. boxedOnly: only the cells inside start/end box spans
  // (subtitles and newsflashes over the picture).
  void Render(const TPageClass& page, IVTPainter& painter, bool boxedOnly) const;

 private:
  char32_t Map(const TPageClass& page, int row, int column, uint8_t code, bool secondary) const;
  void FindHotSpots(const TPageClass& page, IVTPainter& painter, int rows) const;
  bool Selected(int row, int column) const;

  std::string headerText_;
  std::vector<TVTSelection> selection_;
};

// A painter that writes the page as UTF-8 text, one line per row: mosaics
// as block sextants, concealed and boxed-out cells as spaces.
class TVTTextPainter final : public IVTPainter {
 public:
  void DrawCell(char32_t character, int foreground, uint32_t flags, int column, int row, int background) override;
  void AddPageHotSpot(int, int, uint32_t, int, int) override {}
  void AddURLHotSpot(int, int, uint32_t, const std::string&, int) override {}
  void BeginPage(int rows, bool boxedOnly) override;
  void EndPage() override {}

  // The rows, trailing spaces trimmed.
  std::vector<std::string> Lines() const;

 private:
  std::vector<std::u32string> rows_;
};

// The page's rows 1–24 as text (subtitles): the non-empty rows joined by
// newlines, each trimmed.
std::string SubtitleText(const TPageClass& page);
// Whether the page has text inside start-box/end-box spans (how subtitles
// are sent); a page without shows whole.
bool HasBoxedText(const TPageClass& page);

// The Unicode character for a 6-bit mosaic pattern.
char32_t MosaicChar(uint8_t pattern);

}  // namespace vantoro::subtitles

/*
 * Turns a teletext page into painted cells and derived text. Render copies the page and marks X/26
 * cells by setting bit 7. It then walks each row left to right, keeping the level-one attribute
 * state: set-at codes apply before a cell is drawn, set-after codes behind it, and Map chooses
 * each character. It ends with FindHotSpots for page numbers, web addresses and FastText keys.
 * TVTTextPainter collects the cells as rows of text, and RowsText builds a fresh renderer and text
 * painter on each call for HasBoxedText and SubtitleText.
 */
#include "subtitles/VTRenderer.h"

#include <algorithm>

#include "core/Utf8.h"

namespace vantoro::subtitles {

namespace {

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

std::string Utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) core::AppendUtf8(out, c);
  return out;
}

}  // namespace

// The index is masked to 0–7, so 9 gives colour 1, red (0xFFFF0000).
uint32_t TeletextColour(int index) {
  static constexpr uint32_t kColours[8] = {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00,
                                           0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF};
  return kColours[index & 7];
}

char32_t MosaicChar(uint8_t pattern) {
  // Teletext bits 0x01 0x02 / 0x04 0x08 / 0x10 0x40 as the sextant number.
  const unsigned n = (pattern & 0x1F) | (pattern & 0x40) >> 1;
  // n is the sextant number 0–63: bit 6 moves down to bit 5 and the pattern's own bit 5 is
  // dropped, so 0x7F gives 63, the full block.
  if (n == 0) return U' ';
  if (n == 21) return U'▌';
  if (n == 42) return U'▐';
  if (n == 63) return U'█';
  // The sextant block has no entries for empty, left half (21), right half (42) or full (63), so
  // numbers above 21 and above 42 each shift down one: n 1 gives 0x1FB00, n 22 gives 0x1FB14, n 62
  // gives 0x1FB3B.
  return static_cast<char32_t>(0x1FB00 + n - 1 - (n > 21 ? 1 : 0) - (n > 42 ? 1 : 0));
}

void TVTRenderer::SetSelection(std::vector<TVTSelection> ranges) {
  // Only the first 21 ranges are kept.
  if (ranges.size() > 21) ranges.resize(21);
  selection_ = std::move(ranges);
}

bool TVTRenderer::Selected(int row, int column) const {
  return std::any_of(selection_.begin(), selection_.end(),
                     [&](const TVTSelection& s) { return s.row == row && column >= s.first && column <= s.last; });
}

char32_t TVTRenderer::Map(const TPageClass& page, int row, int column, uint8_t code, bool secondary) const {
  const int set = secondary ? page.secondarySet : page.primarySet;
  // Render sets bit 7 only on cells an X/26 entry names, and the first entry at this row and
  // column decides. Mode 0x20 and up picks a G2 character and 0 a plain G0 one. Modes 1–15 put a
  // diacritic on the English-set letter, falling back to the bare letter in the current set when
  // no precomposed form exists.
  if (code & 0x80) {
    for (const TVTLoc& loc : page.enhancements) {
      if (loc.row != row || loc.column != column) continue;
      if (loc.mode >= 0x20) return G2Char(set, loc.mode);
      if (loc.mode == 0) return G0Char(set, loc.character);
      if (const char32_t c = Compose(loc.mode, G0Char(kSetEnglish, loc.character))) return c;
      return G0Char(set, loc.character);
    }
  }
  // Ordinary cells, and marked cells whose entry is not found, use the current G0 set.
  return G0Char(set, code & 0x7F);
}

void TVTRenderer::Render(const TPageClass& source, IVTPainter& painter, bool boxedOnly) const {
  // Marking enhancement cells and setting kPageHasConcealed touch only this copy, which
  // FindHotSpots also receives; the caller's page stays unchanged.
  TPageClass page = source;
  for (const TVTLoc& loc : page.enhancements) page.text[loc.row][loc.column] |= 0x80;
  const bool links = (page.state & kPageHasLinks) != 0;
  // Row 24 holds the FastText row and is drawn only when the page has links.
  const int rows = links ? 25 : 24;
  painter.BeginPage(rows, boxedOnly);

  bool skipNext = false;
  for (int row = 0; row < rows; ++row) {
    if (skipNext) {
      skipNext = false;
      continue;
    }
    auto& text = page.text[static_cast<size_t>(row)];
    bool allowDouble = false;
    // Double height is honoured only on rows 0–22 that contain a double-height or double-size
    // code, since the row below gets skipped.
    if (row < 23)
      for (uint8_t c : text) allowDouble = allowDouble || (c & 0x7F) == 0x0D || (c & 0x7F) == 0x0F;
    int fg = 7, bg = 0;
    bool mosaic = false, separated = false, hold = false, conceal = false, flash = false, boxed = false;
    bool dh = false, dw = false, secondary = false;
    uint8_t held = ' ';
    bool heldSeparated = false;
    bool skipCell = false;
    for (int col = 0; col < kTeleColumns; ++col) {
      uint8_t raw = text[static_cast<size_t>(col)];
      // Header columns 0–7 are replaced. Column 0 becomes alpha yellow, which as a set-after code
      // colours from column 1. Columns 1–7 show headerText_, or when that is empty the page number
      // in columns 1–3 if it has three digits (page 100 gives "100"); otherwise they are blank.
      if (row == 0 && col < 8) {
        if (col == 0) {
          raw = 0x03;  // alpha yellow for the page number
        } else {
          const size_t i = static_cast<size_t>(col - 1);
          if (!headerText_.empty()) {
            raw = i < headerText_.size() ? static_cast<uint8_t>(headerText_[i]) : ' ';
          } else {
            const std::string number = std::to_string(page.PageNumber() ? page.PageNumber() : 0);
            raw = col >= 1 && col <= 3 && number.size() == 3 ? static_cast<uint8_t>(number[i]) : ' ';
          }
        }
      }
      // Set-at codes change the state before this cell is drawn, so the code's own cell already
      // shows them; a new background, for instance, fills its own cell.
      const uint8_t code = raw & 0x7F;
      // Set-at codes.
      switch (code) {
        case 0x09: flash = false; break;
        case 0x0C:
          if (dh || dw) held = ' ';
          dh = dw = false;
          break;
        case 0x18:
          conceal = true;
          page.state |= kPageHasConcealed;
          break;
        case 0x19: separated = false; break;
        case 0x1A: separated = true; break;
        case 0x1C: bg = 0; break;
        case 0x1D: bg = fg; break;
        case 0x1E: hold = true; break;
        default: break;
      }
      // A double-width cell in the last column has no room for its right half, so it is drawn
      // normal width.
      if (col == kTeleColumns - 1) dw = false;
      // The cell right of a double-width one is covered: its codes still apply, but nothing is
      // drawn.
      if (skipCell) {
        skipCell = false;
      } else {
        uint32_t flags = 0;
        char32_t ch = U' ';
        if (code < 0x20) {
          // Control codes show as spaces, or as the last mosaic when hold is on in mosaic mode.
          if (mosaic && hold && held != ' ') {
            ch = held;
            flags |= kCellMosaic | (heldSeparated ? kCellSeparated : 0);
          }
        } else if (mosaic && (code & 0x20)) {
          // In mosaic mode, codes with bit 5 set become block patterns with that bit cleared,
          // while 0x40–0x5F stay letters through Map.
          ch = static_cast<char32_t>(code & 0x5F);
          flags |= kCellMosaic | (separated ? kCellSeparated : 0);
          held = static_cast<uint8_t>(ch);
          heldSeparated = separated;
        } else {
          ch = Map(page, row, col, raw, secondary);
        }
        // Pattern 0 is blank and is drawn as a plain space without mosaic flags.
        if ((flags & kCellMosaic) && ch == 0) ch = U' ', flags = 0;
        if (dh) flags |= kCellDoubleHeight;
        if (dw) flags |= kCellDoubleWidth;
        if (flash) flags |= kCellFlash;
        if (conceal) flags |= kCellConceal;
        if (boxed) flags |= kCellBoxed;
        int f = fg, b = bg;
        // Selected cells are drawn with foreground and background exchanged.
        if (Selected(row, col)) {
          flags |= kCellSelected;
          std::swap(f, b);
        }
        if (!boxedOnly || boxed) painter.DrawCell(ch, f, flags, col, row, b);
        if (dw) skipCell = true;
      }
      // Set-after codes.
      if (code <= 0x07) {
        // Alpha colour codes, like the other set-after codes below, take effect from the next
        // cell; leaving mosaic mode clears the held mosaic.
        fg = code;
        if (mosaic) held = ' ';
        mosaic = false;
        conceal = false;
      } else if (code == 0x08) {
        flash = true;
      } else if (code == 0x0A) {
        boxed = false;
      } else if (code == 0x0B) {
        boxed = true;
      } else if (code == 0x0D || code == 0x0F || code == 0x0E) {
        // Double height needs allowDouble, and any change of size clears the held mosaic.
        const bool newDH = (code == 0x0D || code == 0x0F) && allowDouble;
        const bool newDW = code == 0x0E || code == 0x0F;
        if (newDH != dh || newDW != dw) held = ' ';
        dh = newDH;
        dw = newDW;
        // The next row is skipped because this double-height row covers it.
        if (dh) skipNext = true;
      } else if (code >= 0x10 && code <= 0x17) {
        fg = code - 0x10;
        if (!mosaic) held = ' ';
        mosaic = true;
        conceal = false;
      } else if (code == 0x1B) {
        secondary = !secondary;
      } else if (code == 0x1F) {
        hold = false;
      }
    }
  }
  FindHotSpots(page, painter, rows);
  painter.EndPage();
}

void TVTRenderer::FindHotSpots(const TPageClass& page, IVTPainter& painter, int rows) const {
  // Only rows 1–23 are scanned, and cells after a mosaic colour code are skipped until an alpha
  // colour code.
  for (int row = 1; row < std::min(rows, 24); ++row) {
    const auto& t = page.text[static_cast<size_t>(row)];
    bool alpha = true;
    for (int col = 0; col < kTeleColumns; ++col) {
      const uint8_t c = t[static_cast<size_t>(col)] & 0x7F;
      if (c < 0x08) alpha = true;
      if (c >= 0x10 && c <= 0x17) alpha = false;
      if (!alpha) continue;
      // A page number is three digits, the first 1–8, with no digit on either side: "see 101."
      // gives page 101 at its column, length 3.
      if (c >= '1' && c <= '8' && (col == 0 || !IsDigit(t[static_cast<size_t>(col - 1)] & 0x7F)) && col + 2 < kTeleColumns &&
          IsDigit(t[static_cast<size_t>(col + 1)] & 0x7F) && IsDigit(t[static_cast<size_t>(col + 2)] & 0x7F) &&
          (col + 3 >= kTeleColumns || !IsDigit(t[static_cast<size_t>(col + 3)] & 0x7F))) {
        const int number = (c - '0') * 100 + ((t[static_cast<size_t>(col + 1)] & 0x7F) - '0') * 10 +
                           ((t[static_cast<size_t>(col + 2)] & 0x7F) - '0');
        painter.AddPageHotSpot(row, col, 0, number, 3);
        col += 2;
        continue;
      }
      // A word starts at column 0 or after a space or control code and runs up to the next such
      // cell.
      if (col == 0 || (t[static_cast<size_t>(col - 1)] & 0x7F) <= ' ') {
        std::string word;
        int end = col;
        while (end < kTeleColumns && (t[static_cast<size_t>(end)] & 0x7F) > ' ') word += static_cast<char>(t[static_cast<size_t>(end++)] & 0x7F);
        const bool www = word.rfind("www.", 0) == 0 || word.rfind("WWW.", 0) == 0;
        const bool http = word.rfind("http://", 0) == 0 || word.rfind("https://", 0) == 0 ||
                          word.rfind("HTTP://", 0) == 0 || word.rfind("HTTPS://", 0) == 0;
        if (!www && !http) continue;
        while (!word.empty() && ((word.back() >= 0x21 && word.back() <= 0x2E) || (word.back() >= 0x3A && word.back() <= 0x3F)))
          word.pop_back();
        if (word.size() >= 9) {
          const int length = static_cast<int>(word.size());
          painter.AddURLHotSpot(row, col, 0, www ? "http://" + word : word, length);
        }
        // Scanning resumes after the word.
        col = end - 1;
      }
    }
  }
  // On row 24, each colour code 1–6 closes the previous span at its column and opens one after it.
  // Red, green and yellow are keys 0–2, blue, magenta and cyan are all key 3, and black ends a
  // span with no key. Red at column 0 and green at column 10 give key 0 columns 1–9. Spans whose
  // link has no page number are dropped.
  if (rows == 25 && (page.state & kPageHasLinks)) {
    // Row 24: the colour codes mark the four FastText keys.
    const auto& t = page.text[24];
    int key = -1;
    int start = 0;
    const auto close = [&](int end) {
      if (key < 0) return;
      const int number = page.links[static_cast<size_t>(key)].PageNumber();
      if (number) painter.AddPageHotSpot(24, start, 0, number, end - start);
      key = -1;
    };
    for (int col = 0; col < kTeleColumns; ++col) {
      const uint8_t c = t[static_cast<size_t>(col)] & 0x7F;
      if (c <= 0x06) {
        close(col);
        static constexpr int kKeyOfColour[7] = {-1, 0, 1, 2, 3, 3, 3};
        key = kKeyOfColour[c];
        start = col + 1;
      }
    }
    close(kTeleColumns);
  }
}

// Every row starts blank, so cells never drawn, whether skipped or outside boxes, stay spaces.
void TVTTextPainter::BeginPage(int rows, bool) { rows_.assign(static_cast<size_t>(rows), std::u32string(kTeleColumns, U' ')); }

void TVTTextPainter::DrawCell(char32_t character, int, uint32_t flags, int column, int row, int) {
  // Cells outside the rows from BeginPage are ignored.
  if (row < 0 || static_cast<size_t>(row) >= rows_.size() || column < 0 || column >= kTeleColumns) return;
  char32_t c = character;
  if (flags & kCellMosaic) c = MosaicChar(static_cast<uint8_t>(character));
  if (flags & kCellConceal) c = U' ';
  rows_[static_cast<size_t>(row)][static_cast<size_t>(column)] = c;
}

std::vector<std::string> TVTTextPainter::Lines() const {
  std::vector<std::string> lines;
  for (std::u32string r : rows_) {
    while (!r.empty() && r.back() == U' ') r.pop_back();
    lines.push_back(Utf8(r));
  }
  return lines;
}

namespace {

std::string RowsText(const TPageClass& page, bool boxedOnly) {
  TVTRenderer renderer;
  TVTTextPainter painter;
  renderer.Render(page, painter, boxedOnly);
  std::string out;
  const auto lines = painter.Lines();
  // Only rows 1–23 are used; blank rows are dropped and leading spaces removed before joining with
  // newlines.
  for (size_t r = 1; r < lines.size() && r < 24; ++r) {
    std::string l = lines[r];
    const size_t b = l.find_first_not_of(' ');
    if (b == std::string::npos) continue;
    l.erase(0, b);
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

}  // namespace

// A page counts as boxed when any of rows 1–23 has a non-space character drawn inside a box.
bool HasBoxedText(const TPageClass& page) { return !RowsText(page, true).empty(); }

std::string SubtitleText(const TPageClass& page) {
  // Subtitles belong in boxes; a page sent without them is shown whole.
  std::string boxed = RowsText(page, true);
  return boxed.empty() ? RowsText(page, false) : boxed;
}

}  // namespace vantoro::subtitles

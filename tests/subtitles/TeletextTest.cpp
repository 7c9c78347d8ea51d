// Teletext decoding against lines made by the test transmitter
// (TeletextEncoder.h) and against a real broadcast capture.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "subtitles/TeleParser.h"
#include "subtitles/TeletextBitmap.h"
#include "subtitles/TeletextCharsets.h"
#include "subtitles/TeletextCodes.h"
#include "subtitles/VTRenderer.h"
#include "TeletextEncoder.h"

namespace {

using namespace vantoro::subtitles;
using namespace vantoro::test;

// Parser state carries across calls, so a page split over two Push calls decodes as one continuous
// sequence of lines.
void Push(TTeleParser& parser, const std::vector<Line>& lines) {
  for (const Line& l : lines) parser.PushLine(l);
}

// Returns one string per row, so lines[1] is row 1; boxed is passed straight to Render.
std::vector<std::string> Text(const TPageClass& page, bool boxed = false) {
  TVTRenderer r;
  TVTTextPainter p;
  r.Render(page, p, boxed);
  return p.Lines();
}

// All 16 nibbles must round-trip, every single-bit flip of the 8 bits must be corrected, and a
// two-bit flip (mask 0x03) must give -1 instead of a wrong nibble.
TEST(TeletextCodes, HammingDecodesEveryCodewordAndCorrectsOneBit) {
  for (int d = 0; d < 16; ++d) {
    EXPECT_EQ(Hamming84(Ham84(d)), d);
    for (int b = 0; b < 8; ++b) EXPECT_EQ(Hamming84(static_cast<uint8_t>(Ham84(d) ^ (1 << b))), d) << d << " bit " << b;
    EXPECT_EQ(Hamming84(static_cast<uint8_t>(Ham84(d) ^ 0x03)), -1);
  }
  // The flips build up on t: after the first one, a single error must be corrected; after the
  // second, the two errors must be reported as -1. The values include all zeros and all 18 bits
  // set.
  for (uint32_t v : {0u, 1u, 0x2A5A5u, 0x3FFFFu, 0x12345u}) {
    auto t = Ham2418(v);
    EXPECT_EQ(Hamming2418(t.data()), static_cast<int32_t>(v));
    t[1] ^= 0x10;
    EXPECT_EQ(Hamming2418(t.data()), static_cast<int32_t>(v)) << "one bit corrected";
    t[0] ^= 0x04;
    EXPECT_EQ(Hamming2418(t.data()), -1) << "two bits detected";
  }
  // Flipping bit 0 makes the count of set bits even, which OddParity rejects with -1.
  EXPECT_EQ(OddParity(Odd('A')), 'A');
  EXPECT_EQ(OddParity(static_cast<uint8_t>(Odd('A') ^ 0x01)), -1);
}

TEST(TeletextCharsets, NationalOptionsAndDesignations) {
  struct Case {
    int option;
    uint8_t code;
    char32_t expected;
  };
  // With the default region mask the options give English, German, Swedish,
  // Italian, French, Portuguese/Spanish, Czech/Slovak and Greek.
  const Case cases[] = {{0, 0x23, U'£'}, {1, 0x5B, U'Ä'}, {1, 0x7E, U'ß'}, {2, 0x5D, U'Å'}, {3, 0x7B, U'à'},
                        {3, 0x40, U'é'}, {4, 0x40, U'à'}, {5, 0x7D, U'è'}, {6, 0x7E, U'š'}, {7, 0x41, U'Α'}};
  for (const Case& c : cases)
    EXPECT_EQ(G0Char(SetOfNationalOption(c.option), c.code), c.expected) << c.option << " " << int{c.code};
  // The second argument restricts the choice: with only the Russian bit, option 4 gives Russian,
  // and with an empty mask option 1 falls back to English.
  EXPECT_EQ(SetOfNationalOption(4, 1u << kSetRussian), kSetRussian);
  EXPECT_EQ(SetOfNationalOption(1, 0), kSetEnglish);
  EXPECT_EQ(SetOfDesignation(36), kSetRussian);
  EXPECT_EQ(SetOfDesignation(29), kSetSerbianLatin);
  EXPECT_EQ(SetOfDesignation(99), 0);
  EXPECT_EQ(G0Char(kSetRussian, 0x41), U'А');
  EXPECT_EQ(G0Char(kSetHebrew, 0x60), U'א');
  // Compose takes a diacritic index and a base letter, and returns 0 when no composed character
  // exists, as for '1'.
  EXPECT_EQ(Compose(2, U'e'), U'é');
  EXPECT_EQ(Compose(15, U'c'), U'č');
  EXPECT_EQ(Compose(2, U'1'), 0u);
}

// Rows are stored only when the next header of magazine 1 arrives; national option 3 maps '{'
// (0x7B) to 'à', so "Citt{" reads "Città".
TEST(TeleParser, StoresAPageAtItsNextHeaderWithTheNationalCharacters) {
  TTeleParser parser;
  Push(parser, {Header({.magazine = 1, .page = 0x00, .nationalOption = 3}, "RAI      "), Row(1, 1, "Citt{ e Mobilit{"),
                Row(1, 2, "pag. 301 e 302, 4000"), Row(1, 3, "vedi www.rai.it.")});
  EXPECT_EQ(parser.PageCount(), 0u) << "still in progress";
  Push(parser, {Header({.magazine = 1, .page = 0x01})});
  // PageKey(100) is magazine 1 with page byte 0x00.
  const auto page = parser.GetPage(PageKey(100));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->primarySet, kSetItalian);
  const auto lines = Text(*page);
  EXPECT_EQ(lines[1], "Città e Mobilità");

  struct Spot {
    int row, column, page;
    std::string url;
  };
  // Records only hot spots, in the order Render reports them.
  struct Spots : IVTPainter {
    std::vector<Spot> spots;
    void DrawCell(char32_t, int, uint32_t, int, int, int) override {}
    void AddPageHotSpot(int row, int column, uint32_t, int p, int) override { spots.push_back({row, column, p, {}}); }
    void AddURLHotSpot(int row, int column, uint32_t, const std::string& url, int) override {
      spots.push_back({row, column, 0, url});
    }
    void BeginPage(int, bool) override {}
    void EndPage() override {}
  } spots;
  TVTRenderer().Render(*page, spots, false);
  // Three spots are expected: 301 and 302 from row 2 (the number 4000 gives none) and the URL from
  // row 3.
  ASSERT_EQ(spots.spots.size(), 3u);
  EXPECT_EQ(spots.spots[0].page, 301);
  EXPECT_EQ(spots.spots[1].page, 302);
  EXPECT_EQ(spots.spots[2].url, "http://www.rai.it") << "the full stop is not part of the address";
}

TEST(TeleParser, CompletionAndReplacementRules) {
  TTeleParser parser;
  // Serial mode: a header of magazine 2 completes the page of magazine 1.
  Push(parser, {Header({.magazine = 1, .page = 0x50, .control = kPageSerial}), Row(1, 1, "serial"),
                Header({.magazine = 2, .page = 0x10, .control = kPageSerial})});
  ASSERT_TRUE(parser.GetPage(PageKey(150)));
  EXPECT_EQ(Text(*parser.GetPage(PageKey(150)))[1], "serial");

  // Without erase old rows stay; with erase rows not sent again are gone.
  Push(parser, {Header({.magazine = 3, .page = 0x00}), Row(3, 1, "one"), Row(3, 2, "two"),
                Header({.magazine = 3, .page = 0x00}), Row(3, 1, "ONE"), Header({.magazine = 3, .page = 0x01})});
  // The second header had no erase, so the stored page is reused: row 1 is overwritten and row 2
  // keeps "two".
  auto lines = Text(*parser.GetPage(PageKey(300)));
  EXPECT_EQ(lines[1], "ONE");
  EXPECT_EQ(lines[2], "two");
  Push(parser, {Header({.magazine = 3, .page = 0x00, .control = kPageErase}), Row(3, 1, "new"),
                Header({.magazine = 3, .page = 0x01})});
  lines = Text(*parser.GetPage(PageKey(300)));
  EXPECT_EQ(lines[1], "new");
  EXPECT_EQ(lines[2], "");

  // A time-filling header (page tens 0xF) opens nothing: its rows are dropped.
  const size_t before = parser.PageCount();
  Push(parser, {Header({.magazine = 4, .page = 0xFF}), Row(4, 1, "filler"), Header({.magazine = 4, .page = 0xFE})});
  // Pages 0xFF and 0xFE both have tens 0xF, so neither opens a page and the count is unchanged.
  EXPECT_EQ(parser.PageCount(), before);

  // Sub-pages are kept side by side and rotate in key order.
  Push(parser, {Header({.magazine = 5, .page = 0x55, .subCode = 1}), Row(5, 1, "first"),
                Header({.magazine = 5, .page = 0x55, .subCode = 2}), Row(5, 1, "second"),
                Header({.magazine = 5, .page = 0x55, .subCode = 1}), Row(5, 1, "first again"),
                Header({.magazine = 5, .page = 0xFF})});
  // Sub-code 1 was sent twice; the second time replaces its row 1, while sub-page 2 keeps
  // "second".
  const uint32_t first = PageKey(555, 1);
  bool exact = false;
  ASSERT_TRUE(parser.GetPage(first, &exact));
  EXPECT_TRUE(exact);
  EXPECT_EQ(Text(*parser.GetPage(first))[1], "first again");
  // NextKey and PreviousKey step between the sub-pages of one page in key order.
  EXPECT_EQ(parser.NextKey(first), PageKey(555, 2));
  EXPECT_EQ(Text(*parser.GetPage(parser.NextKey(first)))[1], "second");
  EXPECT_EQ(parser.PreviousKey(PageKey(555, 2)), first);
  // A missing page gives the next one and says so.
  ASSERT_TRUE(parser.GetPage(PageKey(554), &exact));
  EXPECT_FALSE(exact);

  // Clear must drop every stored page.
  parser.Clear();
  EXPECT_EQ(parser.PageCount(), 0u);
}

TEST(TeleParser, DesignationsAndEnhancements) {
  TTeleParser parser;
  // X/28 designation 36 (Russian) wins over the header's German option.
  Push(parser, {Header({.magazine = 1, .page = 0x20, .nationalOption = 1}), Designation(1, 28, 36, 0),
                Row(1, 1, "AB"),
                // X/26: a G2 character at column 3 and an e with acute at
                // column 4 of row 1, and nothing for an out-of-range column.
                Enhancement(1, {{41, 0x01, 0}, {3, 0x0F, 0x23}, {4, 0x12, 'e'}}), Row(1, 2, "x"),
                Header({.magazine = 1, .page = 0xFF})});
  // Designation 36 sits in the G0 bits of the X/28 triplet and overrides the header's German
  // option, so "AB" renders as Cyrillic.
  auto page = parser.GetPage(PageKey(120));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->primarySet, kSetRussian);
  // Row 1 is padded with spaces, so column 2 stays blank between Б and the G2 '£' at column 3; the
  // triplet with address 41 must change nothing.
  EXPECT_EQ(Text(*page)[1], "АБ £é");

  // M/29 holds for the magazine's next pages; X/28 only for its page.
  Push(parser, {Designation(2, 29, 7, 0), Header({.magazine = 2, .page = 0x00}), Row(2, 1, "ABC"),
                Header({.magazine = 2, .page = 0xFF})});
  page = parser.GetPage(PageKey(200));
  EXPECT_EQ(page->primarySet, kSetGreek);
  EXPECT_EQ(Text(*page)[1], "ΑΒΓ");
}

TEST(TeleParser, FastTextLinksFillRow24) {
  TTeleParser parser;
  // Magazine 8 with links into magazines 1 and 8 (relative bits 0 name
  // magazine 8 itself).
  Push(parser, {Header({.magazine = 8, .page = 0x88}), Row(8, 24, "\x01News \x02Sport \x03Weather \x06Index"),
                Links(8, {{{0x01, 1}, {0x02, 2}, {0x99, 8}, {0x00, 8}, {0xFF, 8}, {0xFF, 8}}}),
                Header({.magazine = 8, .page = 0xFF})});
  // Magazine 8 is sent as 0 in the three address bits, yet the key is still 888.
  const auto page = parser.GetPage(PageKey(888));
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->state & kPageHasLinks);
  // The link to magazine 2 is sent with relative bits 2 XOR 0 = 2 and decodes back to 202; the
  // link to magazine 8 has relative bits 0 and stays in magazine 8, giving 899.
  EXPECT_EQ(page->links[0].PageNumber(), 101);
  EXPECT_EQ(page->links[1].PageNumber(), 202);
  EXPECT_EQ(page->links[2].PageNumber(), 899);
  EXPECT_EQ(page->links[3].PageNumber(), 800);
  TTeletextBitmap bitmap(400, 250);
  TVTRenderer().Render(*page, bitmap, false);
  std::vector<int> numbers;
  for (const THotSpot& h : bitmap.HotSpots()) numbers.push_back(h.pageNumber);
  // Four hot spots are expected, in link order; links 4 and 5 point at page 0xFF and give none.
  EXPECT_EQ(numbers, (std::vector<int>{101, 202, 899, 800}));
  int clicked = 0;
  const THotSpot& sport = bitmap.HotSpots()[1];
  // Clicks one pixel inside the corner of the second spot's rectangle and expects 202 through the
  // callback; (0, 0) must lie outside every spot, so Click returns false.
  EXPECT_TRUE(bitmap.Click(sport.rect.x + 1, sport.rect.y + 1, [&](int p) { clicked = p; }, nullptr));
  EXPECT_EQ(clicked, 202);
  EXPECT_FALSE(bitmap.Click(0, 0, [&](int p) { clicked = p; }, nullptr));
}

TEST(VTRenderer, SpacingAttributes) {
  // The page is built by hand, without the parser, to test the renderer alone.
  TPageClass page;
  page.key = PageKey(100);
  // Every row starts as spaces, so only the rows set below hold codes.
  for (auto& r : page.text) r.fill(' ');
  const auto set = [&](int row, const std::string& s) {
    for (size_t i = 0; i < s.size() && i < 40; ++i) page.text[static_cast<size_t>(row)][i] = static_cast<uint8_t>(s[i]);
  };
  // Mosaics: red graphics, a full block, blast-through letters, hold
  // repeating the last mosaic over control codes.
  set(1, std::string("\x11\x7F" "A\x1E\x7F\x13\x14") + "x");
  // Double height on row 2 hides row 3; a double height code in row 23 is ignored.
  set(2, "\x0D" "BIG");
  set(3, "hidden");
  set(23, "\x0D" "low");
  set(22, "\x0B\x0B" "boxed\x0A\x0A outside");
  set(5, "\x18secret");
  // Records the character, flags and foreground for each drawn (row, column); cells that are never
  // drawn stay absent.
  struct Cells : IVTPainter {
    std::map<std::pair<int, int>, std::pair<char32_t, uint32_t>> cells;
    std::map<std::pair<int, int>, int> fg;
    void DrawCell(char32_t c, int f, uint32_t flags, int col, int row, int) override {
      cells[{row, col}] = {c, flags};
      fg[{row, col}] = f;
    }
    void AddPageHotSpot(int, int, uint32_t, int, int) override {}
    void AddURLHotSpot(int, int, uint32_t, const std::string&, int) override {}
    void BeginPage(int, bool) override {}
    void EndPage() override {}
    // operator[] inserts a default entry for an undrawn cell, which is why the row-3 check uses
    // count instead of At.
    std::pair<char32_t, uint32_t> At(int row, int col) { return cells[std::make_pair(row, col)]; }
  } cells;
  TVTRenderer().Render(page, cells, false);
  // Row 1 holds red graphics at column 0, a full block at 1, 'A' at 2, hold at 3, then a block and
  // two control codes. Column 1 must be mosaic 0x5F with foreground 1, and column 5, a control
  // code, must repeat the held mosaic.
  EXPECT_EQ(cells.At(1, 1), (std::pair<char32_t, uint32_t>{0x5F, kCellMosaic}));
  EXPECT_EQ(cells.fg[std::make_pair(1, 1)], 1);
  EXPECT_EQ(cells.At(1, 2).first, U'A');
  EXPECT_FALSE(cells.At(1, 2).second & kCellMosaic);
  EXPECT_EQ(cells.At(1, 5), (std::pair<char32_t, uint32_t>{0x5F, kCellMosaic})) << "held mosaic";
  EXPECT_TRUE(cells.At(2, 1).second & kCellDoubleHeight);
  EXPECT_EQ(cells.cells.count(std::make_pair(3, 0)), 0u) << "the row under double height is not drawn";
  EXPECT_FALSE(cells.At(23, 1).second & kCellDoubleHeight);
  EXPECT_TRUE(cells.At(5, 1).second & kCellConceal);

  TVTTextPainter text;
  TVTRenderer().Render(page, text, true);
  // The double \x0B at columns 0–1 opens the box and the double \x0A closes it, so " outside" is
  // dropped.
  EXPECT_EQ(text.Lines()[22], "  boxed") << "only the box in boxed mode";
  EXPECT_EQ(text.Lines()[1], "") << "no box, nothing";
}

TEST(TeleParser, TransportPacketsWithPTS) {
  TTeleParser parser;
  std::vector<std::pair<int, int64_t>> stored;
  // The callback receives each stored page and a PTS; the first page is completed by the header in
  // b, so it carries b's PTS of 180000.
  parser.SetPageStored([&](const TPageClass& p, int64_t pts) { stored.push_back({p.PageNumber(), pts}); });
  uint8_t cc = 0;
  // Both calls share cc, so the continuity counters run on without a gap; unit id 0x03 is passed
  // instead of the default.
  const auto a = TSPackets(0x240, PESPayload({Header({.magazine = 8, .page = 0x88, .control = kPageSubtitle}),
                                              Row(8, 22, "\x0B\x0BHello\x0A\x0A")}, 0x03), 90000, cc);
  const auto b = TSPackets(0x240, PESPayload({Header({.magazine = 8, .page = 0x88, .control = kPageSubtitle | kPageErase})}, 0x03),
                           180000, cc);
  for (const auto& p : a) parser.PushPacket(p);
  for (const auto& p : b) parser.PushPacket(p);
  // Flush must complete the page opened by b's header, which gives the second store.
  parser.Flush();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], (std::pair<int, int64_t>{888, 180000})) << "completed by the next header";
  const auto page = parser.GetPage(PageKey(888));
  EXPECT_TRUE(page->IsSubtitle());
  // The erase header started a page with no rows, so no subtitle text remains.
  EXPECT_EQ(SubtitleText(*page), "") << "erased";
}

}  // namespace

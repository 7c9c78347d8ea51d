// Teletext and subtitles in the overlay plane of the software video area
// (offscreen): page entry by digits, next page, FastText keys, hold, a
// the drawn page in the area.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include "core/Clock.h"
#include "subtitles/SubtitleTap.h"
#include "subtitles/TeletextEncoder.h"
#include "ui/SoftwareVideoWidget.h"
#include "ui/SubtitleView.h"

namespace {

using namespace vantoro;
using namespace vantoro::test;

struct Rig {
  core::ManualClock clock;
  subtitles::TSubtitleTap tap{0x100, 1, 0x200, clock.monotonic()};
  ui::SoftwareVideoWidget area;
  ui::SubtitleView view{area, [this] { return &tap; }};
  uint8_t cc = 0;
  int changes = 0;

  Rig() {
    QObject::connect(&view, &ui::SubtitleView::OverlayChanged, [this] { ++changes; });
    area.resize(640, 360);
  }
  void Send(const std::vector<Line>& lines, uint8_t unit = 0x02) {
    for (const auto& p : TSPackets(0x200, PESPayload(lines, unit), 90000, cc)) tap.PushBlock(p.data(), p.size());
  }
  QImage Overlay() { return area.Grab(); }
};

TEST(SubtitleView, TeletextPageEntryNextPageColourKeysAndHold) {
  Rig rig;
  rig.Send({Header({.magazine = 1, .page = 0x00}), Row(1, 1, "\x01Index"), Row(1, 24, "\x01Red \x02Green \x03Yellow \x04Blue"),
            Links(1, {{{0x23, 2}, {0x50, 1}, {0xFF, 1}, {0xFF, 1}, {0xFF, 1}, {0xFF, 1}}}),
            Header({.magazine = 2, .page = 0x23}), Row(2, 1, "\x02News"), Header({.magazine = 1, .page = 0x50}),
            Row(1, 1, "\x04Sport"), Header({.magazine = 3, .page = 0x33, .subCode = 1}), Row(3, 1, "one"),
            Header({.magazine = 3, .page = 0x33, .subCode = 2}), Row(3, 1, "two"), Header({.magazine = 1, .page = 0xFF}),
            Header({.magazine = 2, .page = 0xFF}), Header({.magazine = 3, .page = 0xFF})});
  EXPECT_FALSE(rig.area.HasOverlay());
  rig.view.SetTeletextShown(true);
  EXPECT_TRUE(rig.area.HasOverlay());
  EXPECT_EQ(rig.view.Page(), 100);

  // Digits: "2", "2-" shown, then "223" opens page 223.
  EXPECT_TRUE(rig.view.HandleKey(Qt::Key_2));
  EXPECT_EQ(rig.view.Entry(), "2");
  rig.view.HandleKey(Qt::Key_2);
  rig.view.HandleKey(Qt::Key_3);
  EXPECT_EQ(rig.view.Page(), 223);
  EXPECT_EQ(rig.view.Entry(), "");
  // Page Up goes to the next page received.
  rig.view.HandleKey(Qt::Key_PageUp);
  EXPECT_EQ(rig.view.Page(), 333);
  EXPECT_EQ(rig.view.SubPage(), 2) << "the sub-page received last";
  rig.view.HandleKey(Qt::Key_Left);
  EXPECT_EQ(rig.view.SubPage(), 1);
  EXPECT_TRUE(rig.view.Hold()) << "a chosen sub-page is held";
  // Back to the index and its FastText keys.
  rig.view.GoToPage(100);
  rig.view.HandleKey(Qt::Key_F6);
  EXPECT_EQ(rig.view.Page(), 150);
  rig.view.GoToPage(100);
  rig.view.HandleKey(Qt::Key_R);
  EXPECT_EQ(rig.view.Page(), 223);

  // Shown over a black area: the page's colours are in the overlay.
  const QImage shown = rig.Overlay();
  bool green = false;
  for (int y = 0; y < shown.height() && !green; ++y)
    for (int x = 0; x < shown.width() && !green; ++x) {
      const QRgb c = shown.pixel(x, y);
      green = qGreen(c) > 200 && qRed(c) < 60 && qBlue(c) < 60;
    }
  EXPECT_TRUE(green) << "\"News\" is drawn in green";

  rig.view.HandleKey(Qt::Key_Escape);
  EXPECT_FALSE(rig.view.TeletextShown());
  EXPECT_FALSE(rig.area.HasOverlay()) << "an empty overlay is dropped";
  EXPECT_FALSE(rig.view.HandleKey(Qt::Key_5)) << "keys are left alone without teletext";
}

}  // namespace

// Teletext and subtitles in the overlay plane of the software video area
// (offscreen): page entry by digits, next page, FastText keys, hold, the
// drawn page in the area; the subtitles that come on by themselves when a
// channel starts, and the choices kept in "dvboptions.ini" across starts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include "app/Settings.h"
#include "core/Clock.h"
#include "support/TempDir.h"
#include "ts/PMTTestSupport.h"
#include "subtitles/SubtitleTap.h"
#include "subtitles/TeletextEncoder.h"
#include "ui/SoftwareVideoWidget.h"
#include "ui/SubtitleMemory.h"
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
  // A typed digit is taken back; with none typed Delete changes nothing.
  rig.view.HandleKey(Qt::Key_Delete);
  EXPECT_EQ(rig.view.Entry(), "");
  EXPECT_TRUE(rig.view.HandleKey(Qt::Key_Backspace));
  EXPECT_EQ(rig.view.Page(), 100);
  rig.view.HandleKey(Qt::Key_2);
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
  // Held, a sub-page received again does not take its place; let go, the
  // rotation shows the newest again.
  rig.Send({Header({.magazine = 3, .page = 0x33, .subCode = 2}), Row(3, 1, "two"), Header({.magazine = 3, .page = 0xFF})});
  rig.view.Refresh();
  EXPECT_EQ(rig.view.SubPage(), 1);
  rig.view.HandleKey(Qt::Key_H);
  EXPECT_FALSE(rig.view.Hold());
  EXPECT_EQ(rig.view.SubPage(), 2);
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

bool HasWhite(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = image.pixel(x, y);
      if (qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200) return true;
    }
  return false;
}

TEST(SubtitleView, ATeletextSubtitlePageShowsItsBoxesUntilItIsErased) {
  Rig rig;
  ts::test::Packetizer pmt{0x100};
  const std::vector<ts::test::ES> streams = {
      {0x06, 0x200, ts::test::Desc(0x56, ts::test::Bytes{'d', 'e', 'u', 0x11, 0x50})}};  // subtitles on page 150
  for (const auto& p : pmt.Pack({ts::test::MakePMT(1, streams, {}, 1)})) rig.tap.PushBlock(p.data(), p.size());
  ASSERT_EQ(rig.tap.Streams().size(), 1u);
  rig.tap.Select(0);  // as the menu does
  rig.view.UserChose();
  EXPECT_FALSE(rig.area.HasOverlay()) << "nothing received yet";

  // Erase page and subtitle (C4, C6); the text in a double start box. A
  // header of the magazine completes the page.
  constexpr int kEraseSubtitle = 0x01 | 0x04;
  rig.Send({Header({.magazine = 1, .page = 0x50, .control = kEraseSubtitle}), Row(1, 20, "\x0B\x0B\x07Hallo Welt\x0A\x0A"),
            Header({.magazine = 1, .page = 0xFF})});
  rig.view.Refresh();
  ASSERT_TRUE(rig.area.HasOverlay());
  const QImage shown = rig.Overlay();
  EXPECT_TRUE(HasWhite(shown)) << "the white text in its box";
  EXPECT_FALSE(HasWhite(shown.copy(0, 0, shown.width(), shown.height() / 2))) << "only the boxed row, low on the page";

  // The next transmission erases it: the overlay goes.
  rig.Send({Header({.magazine = 1, .page = 0x50, .control = kEraseSubtitle}), Header({.magazine = 1, .page = 0xFF})});
  rig.view.Refresh();
  EXPECT_FALSE(rig.area.HasOverlay());

  // A page sent without boxes is shown whole.
  rig.Send({Header({.magazine = 1, .page = 0x50, .control = kEraseSubtitle}), Row(1, 21, "\x07Ohne Kasten"),
            Header({.magazine = 1, .page = 0xFF})});
  rig.view.Refresh();
  EXPECT_TRUE(HasWhite(rig.Overlay()));
}

// One run of the program: its settings file, and the players of the
// channels it starts. The service's PMT lists German teletext subtitles for
// the hard of hearing (page 150), German DVB subtitles and English DVB ones
// for the hard of hearing.
struct Session {
  static constexpr uint16_t kSubtitlePID = 0x300;
  static constexpr uint16_t kTeletextPID = 0x301;

  core::ManualClock clock;
  app::TSettings settings;
  ui::SubtitleMemory memory{settings};
  std::unique_ptr<subtitles::TSubtitleTap> tap;
  ui::SoftwareVideoWidget area;
  ui::SubtitleView view{area, [this] { return tap.get(); }, &memory};
  ts::test::Packetizer pmt{ts::test::kPMTPID};

  explicit Session(const std::filesystem::path& file) : settings(file) {}
  ~Session() { EXPECT_TRUE(settings.Save().ok()); }

  // A channel starts: a new player, whose PMT arrives a little later.
  void Start(const std::string& channel, bool withEnglish = true) {
    tap = std::make_unique<subtitles::TSubtitleTap>(ts::test::kPMTPID, ts::test::kSID, kTeletextPID,
                                                    clock.monotonic());
    view.Started(channel);
    EXPECT_EQ(tap->Selected(), -1) << "nothing to choose before the PMT";
    using ts::test::Desc;
    ts::test::Bytes dvb = {'g', 'e', 'r', 0x10, 0, 1, 0, 1};
    if (withEnglish) dvb.insert(dvb.end(), {'e', 'n', 'g', 0x20, 0, 2, 0, 2});
    const std::vector<ts::test::ES> streams = {
        {0x06, kTeletextPID, Desc(0x56, ts::test::Bytes{'d', 'e', 'u', 0x29, 0x50})},
        {0x06, kSubtitlePID, Desc(0x59, dvb)}};
    for (const auto& p : pmt.Pack({ts::test::MakePMT(withEnglish ? 1 : 2, streams)}))
      tap->PushBlock(p.data(), p.size());
    view.Refresh();  // the view's next look at the tap
  }
  std::string Shown() const {
    const auto* e = tap->SelectedEntry();
    return e ? e->Label() : "none";
  }
  void Choose(int index) {
    tap->Select(index);
    view.UserChose();
  }
};

TEST(SubtitleView, AChannelStartsWithItsRememberedChoiceElseThePreferredLanguage) {
  test::TempDir dir;
  const auto file = dir / "dvboptions.ini";
  const std::string channel = "2-0-1101-28106";
  {
    Session run(file);
    run.Start(channel);
    EXPECT_EQ(run.Shown(), "none") << "no preferred language: off by default";
    run.settings.Write(app::keys::SubtitleLanguage, "deu");
    run.Start(channel);
    EXPECT_EQ(run.Shown(), "ger (DVB)") << "DVB before teletext, \"ger\" is \"deu\"";
    run.settings.Write(app::keys::SubtitleHearingImpaired, true);
    run.Start(channel);
    EXPECT_EQ(run.Shown(), "deu 150 (teletext, hearing impaired)") << "the German ones for the hard of hearing";
    run.settings.Write(app::keys::SubtitleHearingImpaired, false);
    // The user picks the English ones: they stay, also when the PMT comes again.
    run.Choose(2);
    EXPECT_EQ(run.Shown(), "eng (DVB, hearing impaired)");
    run.view.Refresh();
    EXPECT_EQ(run.Shown(), "eng (DVB, hearing impaired)");
  }
  {
    // The next start of the program.
    Session run(file);
    run.Start(channel);
    EXPECT_EQ(run.Shown(), "eng (DVB, hearing impaired)") << "the remembered choice beats the preference";
    run.Start("2-0-1101-28107");
    EXPECT_EQ(run.Shown(), "ger (DVB)") << "another channel: the preference";
    // The remembered stream is no longer broadcast: the preference again.
    run.Start(channel, false);
    EXPECT_EQ(run.Shown(), "ger (DVB)");
    // Switched off by the user: it stays off on this channel.
    run.Start(channel);
    EXPECT_EQ(run.Shown(), "eng (DVB, hearing impaired)");
    run.Choose(-1);
  }
  {
    Session run(file);
    run.Start(channel);
    EXPECT_EQ(run.Shown(), "none") << "remembered off beats the preference";
    run.Start("");
    EXPECT_EQ(run.Shown(), "ger (DVB)") << "a file: the preference, nothing remembered";
    run.Choose(0);
  }
  const std::string ini = test::ReadText(file);
  EXPECT_NE(ini.find("[Subtitles]"), std::string::npos) << ini;
  EXPECT_NE(ini.find(channel + "=off"), std::string::npos) << ini;
  EXPECT_NE(ini.find("SubtitleLanguage=deu"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("teletext,"), std::string::npos) << "a file's choice is not kept:\n" << ini;
}

}  // namespace

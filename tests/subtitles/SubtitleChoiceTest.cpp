// Which subtitle stream comes on when a channel starts: the remembered
// choice, the preferred language (with its bibliographic and terminology
// codes), the audience and the format, and the text a choice is kept as.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "subtitles/SubtitleChoice.h"

namespace {

using namespace vantoro::subtitles;

TSubInfoEntry Dvb(uint16_t pid, const char* language, uint8_t type, uint32_t composition) {
  TSubInfoEntry e;
  e.PID = pid;
  e.language = {language[0], language[1], language[2]};
  e.type = type;
  e.key = composition << 16 | composition;
  e.kind = kSubEntryDVB;
  return e;
}
TSubInfoEntry Teletext(uint16_t pid, const char* language, uint8_t type, uint32_t page) {
  TSubInfoEntry e = Dvb(pid, language, type, 0);
  e.key = page;
  e.kind = kSubEntryTeletext;
  return e;
}

// What a German broadcaster sends: teletext first in the PMT, then DVB
// subtitles, each normal and for the hard of hearing, and English DVB.
const std::vector<TSubInfoEntry> kGerman = {
    Teletext(0x20, "deu", 2, 150),  // 0
    Teletext(0x20, "deu", 5, 149),  // 1 hard of hearing
    Dvb(0x30, "ger", 0x20, 2),      // 2 hard of hearing, bibliographic code
    Dvb(0x30, "ger", 0x10, 1),      // 3
    Dvb(0x31, "ENG", 0x14, 3),      // 4 upper case as some muxers write it
};

TRememberedSubtitle Remembered(const TSubInfoEntry& e) { return TRememberedSubtitle::Of(&e); }

TEST(SubtitleChoice, TheRememberedChoiceThenThePreferredLanguage) {
  const TRememberedSubtitle off;
  TRememberedSubtitle moved = Remembered(kGerman[4]);
  moved.PID = 0x99;  // the broadcaster moved the English stream
  TRememberedSubtitle gone = Remembered(Dvb(0x40, "fra", 0x10, 7));
  struct Case {
    const char* what;
    std::vector<TSubInfoEntry> streams;
    std::optional<TRememberedSubtitle> remembered;
    TSubtitlePreference preference;
    int expected;
  } cases[] = {
      {"no preference: off", kGerman, std::nullopt, {}, -1},
      {"preferred in the other code of the pair", kGerman, std::nullopt, {"deu"}, 3},
      {"bibliographic code preferred, terminology code sent", {Teletext(0x20, "fra", 2, 888)}, std::nullopt, {"fre"}, 0},
      {"terminology code preferred, bibliographic code sent", kGerman, std::nullopt, {"DEU"}, 3},
      {"case and white space do not matter", kGerman, std::nullopt, {" eng "}, 4},
      {"the hard of hearing first when preferred", kGerman, std::nullopt, {"deu", true}, 2},
      {"the audience before the format", {Teletext(0x20, "deu", 5, 149), Dvb(0x30, "deu", 0x10, 1)}, std::nullopt,
       {"deu", true}, 0},
      {"DVB subtitles before a teletext page", {Teletext(0x20, "nld", 2, 888), Dvb(0x30, "dut", 0x10, 1)},
       std::nullopt, {"nld"}, 1},
      {"a teletext page when there is nothing else", {Teletext(0x20, "ita", 2, 777)}, std::nullopt, {"ita"}, 0},
      {"another audience rather than none", {Dvb(0x30, "deu", 0x21, 1)}, std::nullopt, {"ger"}, 0},
      {"no stream in the language: off", kGerman, std::nullopt, {"fra"}, -1},
      {"an unknown language matches nothing", {Dvb(0x30, "\0\0\0", 0x10, 1)}, std::nullopt, {"und"}, -1},
      {"not a language code", kGerman, std::nullopt, {"de"}, -1},
      {"the remembered stream beats the preference", kGerman, Remembered(kGerman[4]), {"deu"}, 4},
      {"the remembered teletext page beats a DVB stream", kGerman, Remembered(kGerman[1]), {"deu"}, 1},
      {"remembered off beats the preference", kGerman, off, {"deu"}, -1},
      {"a moved stream is found by language and audience", kGerman, moved, {"deu"}, 4},
      {"the remembered stream gone: the preference", kGerman, gone, {"deu"}, 3},
      {"the remembered stream gone, no preference: off", kGerman, gone, {}, -1},
      {"no streams yet", {}, Remembered(kGerman[3]), {"deu"}, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseSubtitle(c.streams, c.remembered, c.preference), c.expected) << c.what;
}

TEST(SubtitleChoice, AChoiceIsKeptAsTextAndReadBack) {
  for (const TSubInfoEntry& e : kGerman) {
    const TRememberedSubtitle r = Remembered(e);
    EXPECT_FALSE(r.off);
    EXPECT_EQ(TRememberedSubtitle::Parse(r.ToText()), r) << r.ToText();
    EXPECT_EQ(ChooseSubtitle(kGerman, r, {}), &e - kGerman.data()) << r.ToText();
  }
  EXPECT_EQ(Remembered(kGerman[2]).ToText(), "dvb,48,131074,ger,1");
  EXPECT_EQ(Remembered(kGerman[0]).ToText(), "teletext,32,150,deu,0");
  EXPECT_EQ(TRememberedSubtitle::Of(nullptr).ToText(), "off");
  ASSERT_TRUE(TRememberedSubtitle::Parse("off"));
  EXPECT_TRUE(TRememberedSubtitle::Parse(" OFF ")->off);

  // A language that is no code (a broadcaster's odd bytes) is not kept, so
  // it cannot break the text apart.
  EXPECT_EQ(Remembered(Dvb(0x30, "a,b", 0x10, 1)).ToText(), "dvb,48,65537,,0");
  EXPECT_TRUE(TRememberedSubtitle::Parse("dvb,48,65537,,0"));

  // Texts this program did not write are no choice at all.
  for (const char* bad : {"", "on", "dvb", "dvb,48,65537,deu", "dvb,48,65537,deu,0,1", "cc,48,1,deu,0",
                          "dvb,8192,1,deu,0", "dvb,-1,1,deu,0", "dvb,48,4294967296,deu,0", "dvb,48,x,deu,0",
                          "dvb,48,1,de,0", "dvb,48,1,deu,2", "teletext,,150,deu,0"})
    EXPECT_FALSE(TRememberedSubtitle::Parse(bad)) << '"' << bad << '"';
}

TEST(SubtitleChoice, NextAndPreviousSubtitle) {
  struct Case {
    int current, count, direction, expected;
  } cases[] = {
      {-1, 3, 1, 0}, {0, 3, 1, 1}, {2, 3, 1, -1},   // after the last: none
      {1, 3, -1, 0}, {0, 3, -1, 2}, {-1, 3, -1, 2},  // before the first or none: the last
      {-1, 0, 1, -1}, {-1, 0, -1, -1}, {5, 3, -1, 2}, {7, 3, 1, 0},  // a stale choice counts as none
  };
  for (const Case& c : cases)
    EXPECT_EQ(StepSubtitle(c.current, c.count, c.direction), c.expected)
        << c.current << " of " << c.count << " by " << c.direction;
}

}  // namespace

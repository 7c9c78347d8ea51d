/*
 * Checks the helpers that turn a stored guide event into display text. Title and ShortText pick a
 * language entry and fall back to the first stored one. Texts in a legacy charset come out as
 * UTF-8 or UTF-16. ComponentText renders stream components as bracketed lines, RatingText lists
 * minimum ages, Description joins these onto the description, and DefaultGenreText names a content
 * byte. Each test starts from MakeEvent, which stores a UTF-8 German title, and changes only the
 * fields under test.
 */
#include "epg/EPGText.h"

#include <gtest/gtest.h>

#include "EPGTestEvents.h"

namespace {

using namespace vantoro;
using namespace vantoro::epg;
using test::Day;
using test::MakeEvent;

// Exactly three bytes are copied from language, so every argument must hold at least three
// characters. This lets cases pass codes made only of blanks or NUL bytes.
tComponentRec Component(uint8_t content, uint8_t type, const char* language, std::string text) {
  tComponentRec c;
  c.stream_content = content;
  c.component_type = type;
  std::copy(language, language + 3, c.language.begin());
  c.text = std::move(text);
  return c;
}

// The preferred code also matches the other code for the same language, and a missing or empty
// preference falls back to the first stored entry.
TEST(EPGTextTest, PreferredLanguageWithFallbackToTheFirst) {
  TEPGClass e = MakeEvent(1, Day(20), 60, "Der Tatort");
  e.titles.Set("eng", "The Crime Scene");
  struct Case {
    const char* preferred;
    const char* title;
  } cases[] = {
      {"eng", "The Crime Scene"},
      {"deu", "Der Tatort"},
      {"ger", "Der Tatort"},  // the bibliographic code of the same language
      {"fra", "Der Tatort"},  // none in French: the first stored
      {"", "Der Tatort"},
  };
  for (const auto& c : cases) EXPECT_EQ(Title(e, c.preferred), c.title) << c.preferred;

  TEPGClass single = MakeEvent(1, Day(20), 60, "Nur deutsch");
  // With only a German title, an English request still gets it, while a short text that was never
  // set comes back empty.
  EXPECT_EQ(Title(single, "eng"), "Nur deutsch");
  EXPECT_EQ(ShortText(single, "eng"), "");
  // A free-form language name with a leading blank and in upper case is reduced to the
  // three-letter code.
  EXPECT_EQ(PreferredEPGLanguage(" ENGLISH"), "eng");
}

TEST(EPGTextTest, TextsInALegacyCharsetComeOutAsUtf8) {
  TEPGClass e = MakeEvent(1, Day(20), 60, "");
  // Charset 0 marks the stored bytes as single-byte Windows-1252, so the one byte 0xFC has to come
  // out as the two UTF-8 bytes 0xC3 0xBC and as the single UTF-16 unit U+00FC.
  e.charset = 0;  // Windows-1252
  e.titles.Set("deu", "M\xFCnchen");
  EXPECT_EQ(Title(e, "deu"), "M\xC3\xBCnchen");
  EXPECT_EQ(TitleW(e, "deu"), u"M\u00FCnchen");
  // Under charset 204 each of the six single bytes becomes exactly one UTF-16 unit.
  e.charset = 204;  // Windows-1251
  e.titles.Set("deu", "\xCC\xEE\xF1\xEA\xE2\xE0");
  EXPECT_EQ(TitleW(e, "deu"), u"\u041C\u043E\u0441\u043A\u0432\u0430");
  // Under kCharsetUtf8 no conversion is done, and TitleW decodes the three-byte sequence into the
  // single unit U+20AC.
  e.charset = kCharsetUtf8;
  e.titles.Set("deu", "\xE2\x82\xAC 5");
  EXPECT_EQ(TitleW(e, "deu"), u"\u20AC 5");
}

// The first case shows the order of the lines: video first, then audio, then other streams (here
// content 3), joined by CRLF. A type meaning is bracketed first, followed by the text for video or
// by the language for audio and subtitles.
TEST(EPGTextTest, ComponentLinesGroupVideoAudioOther) {
  struct Case {
    const char* what;
    std::vector<tComponentRec> components;
    const char* text;
  } cases[] = {
      {"groups in order video, audio, other",
       {Component(3, 0x10, "deu", ""), Component(2, 0x03, "deu", "Stereo"), Component(1, 0x0B, "deu", "HD")},
       "[16:9] [HD]\r\n[stereo] [deu]\r\n[DVB subtitles] [deu]"},
      {"Dolby texts win over the type", {Component(4, 0x44, "eng", "Dolby Digital 5.1")},
       "[Dolby Digital 5.1] [eng]"},
      {"video without a type meaning shows its text", {Component(1, 0x00, "   ", "Breitbild")}, "[Breitbild]"},
      {"audio without meaning or text is left out", {Component(2, 0x00, "deu", " "), Component(2, 0x01, "\0\0\0", "")},
       "[mono]"},
      {"audio text without a type meaning", {Component(2, 0x07, "fra", "original")}, "original [fra]"},
      {"other streams without a meaning are left out", {Component(0, 0x01, "deu", "x"), Component(9, 1, "deu", "y")}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ComponentText(c.components), c.text) << c.what;
}

TEST(EPGTextTest, RatingTexts) {
  // An empty list gives an empty string, not a bare prefix.
  EXPECT_EQ(RatingText({}), "");
  // The expected text shows rating 9 as age 12, 0 as undefined and 0x20 as set by the broadcaster.
  // Entries keep their input order, separated by commas.
  EXPECT_EQ(RatingText({{9, {'D', 'E', 'U'}}, {0, {'A', 'U', 'T'}}, {0x20, {'F', 'R', 'A'}}}),
            "Minimum age: DEU 12, AUT undefined, FRA defined by broadcaster");
}

// Description falls back to the short text, and appends the component and rating lines, each after
// a CRLF.
TEST(EPGTextTest, DescriptionAddsComponentsAndRatings) {
  TEPGClass e = MakeEvent(1, Day(20), 60, "Tatort");
  e.shortTexts.Set("deu", "Krimi");
  EXPECT_EQ(Description(e, "deu"), "Krimi");  // no description: the short text
  e.descriptions.Set("deu", "Kommissar Thiel ermittelt.");
  e.descriptions.Set("eng", "Inspector Thiel investigates.");
  e.components = {Component(2, 0x03, "deu", "")};
  e.ratings = {{9, {'D', 'E', 'U'}}};
  EXPECT_EQ(Description(e, "eng"), "Inspector Thiel investigates.\r\n[stereo] [deu]\r\nMinimum age: DEU 12");
  // All texts here are ASCII, so the UTF-16 length equals the UTF-8 byte count.
  EXPECT_EQ(DescriptionW(e, "eng").size(), Description(e, "eng").size());

  TEPGClass bare = MakeEvent(1, Day(20), 60, "Tatort");
  bare.ratings = {{9, {'D', 'E', 'U'}}};
  // With neither a short text nor a description, the result starts directly with the rating line
  // and has no leading break.
  EXPECT_EQ(Description(bare, "deu"), "Minimum age: DEU 12");
}

TEST(EPGTextTest, GenreNames) {
  EXPECT_EQ(DefaultGenreText(0x10), "movie/drama (general)");
  EXPECT_EQ(DefaultGenreText(0x21), "news/wheather report");
  EXPECT_EQ(DefaultGenreText(0xB3), "live broadcast");
  // A zero content byte and kGenreATSC both give no name.
  EXPECT_EQ(DefaultGenreText(0x00), "");
  EXPECT_EQ(DefaultGenreText(kGenreATSC), "");
}

}  // namespace

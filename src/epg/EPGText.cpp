/*
 * Renders stored events as display text. Title, ShortText and Description pick a language's text
 * and convert it from the event's charset to UTF-8, and the W forms convert that to UTF-16.
 * Description appends ComponentText and RatingText, which build lines from components and ratings
 * with the descriptor tables' texts. DefaultGenreText looks content bytes up in a fixed table.
 */
#include "epg/EPGText.h"

#include <algorithm>
#include <array>

#include "core/Text.h"
#include "si/CharUtils.h"
#include "ts/DVBDescriptors.h"

namespace vantoro::epg {

namespace {

struct GenreName {
  uint8_t genre;
  std::string_view text;
};

// DefaultGenreText searches this front to back; a content byte not listed has no name. Example:
// nibbles 4 and 3 give 4 · 16 + 3 = 67, football/soccer.
constexpr GenreName kGenres[] = {
    {16, "movie/drama (general)"},
    {17, "detective/thriller"},
    {18, "adventure/western/war"},
    {19, "science fiction/fantasy/horror"},
    {20, "comedy"},
    {21, "soap/melodrama/folkloric"},
    {22, "romance"},
    {23, "serious/classical/religious/historical movie/drama"},
    {24, "adult movie/drama"},
    {32, "news/current affairs (general)"},
    {33, "news/wheather report"},
    {34, "news/magazine"},
    {35, "documentary"},
    {36, "discussion/interview/debate"},
    {48, "show/game show (general)"},
    {49, "game show/quiz/contest"},
    {50, "variety show"},
    {51, "talk show"},
    {64, "sports (general)"},
    {65, "special events"},
    {66, "sports magazines"},
    {67, "football/soccer"},
    {68, "tennis/squash"},
    {69, "team sports"},
    {70, "athletics"},
    {71, "motor sport"},
    {72, "water sport"},
    {73, "winter sports"},
    {74, "equestrian"},
    {75, "martial sports"},
    {80, "children's/youth programmes"},
    {81, "pre-school children's programmes"},
    {82, "entertainment programmes for 6 to 14"},
    {83, "entertainment programmes for 10 to 16"},
    {84, "informational/educational/school programmes"},
    {85, "cartoons/puppets"},
    {96, "music/ballet/dance"},
    {97, "rock/pop"},
    {98, "serious music/classical music"},
    {99, "folk/traditional music"},
    {100, "jazz"},
    {101, "musical/opera"},
    {102, "ballet"},
    {112, "arts/culture (without music,general)"},
    {113, "performing arts"},
    {114, "fine arts"},
    {115, "religion"},
    {116, "popular culture/traditional arts"},
    {117, "literature"},
    {118, "film/cinema"},
    {119, "experimental film/video"},
    {120, "broadcasting/press"},
    {121, "new media"},
    {122, "arts/culture magazines"},
    {123, "fashion"},
    {128, "social/political issues/economics (general)"},
    {129, "magazines/reports/documentary"},
    {130, "economics/social advisory"},
    {131, "remarkable people"},
    {144, "education/science/factual topics (general)"},
    {145, "nature/animals/environment"},
    {146, "technology/natural sciences"},
    {147, "medicine/physiology/psychology"},
    {148, "foreign countries/expeditions"},
    {149, "social/spiritual sciences"},
    {150, "further education"},
    {151, "languages"},
    {160, "leisure hobbies (general)"},
    {161, "tourism/travel"},
    {162, "handicraft"},
    {163, "motiring"},
    {164, "fitness and health"},
    {165, "cooking"},
    {166, "advertisement/shopping"},
    {167, "gardening"},
    {176, "original language"},
    {177, "black and white"},
    {178, "unpublished"},
    {179, "live broadcast"},
};

constexpr std::string_view kLineEnd = "\r\n";
// An audio component whose own text equals one of these, ignoring case, shows that text in
// brackets instead of the table meaning.
constexpr std::string_view kDolbyTexts[] = {"dolby digital 2.0", "dolby digital 5.1"};

enum class ComponentGroup { Video, Audio, Other };

// Picks the group a component's line lands in; any stream_content not listed falls into Other,
// which shows only components with a table meaning.
ComponentGroup GroupOf(uint8_t streamContent) {
  switch (streamContent) {
    case 1:
    case 5:
      return ComponentGroup::Video;
    case 2:
    case 4:
    case 6:
    case 7:
      return ComponentGroup::Audio;
    default:
      return ComponentGroup::Other;
  }
}

// The three fixed characters go through core::Trim, so a padded code shortens and a blank one
// gives an empty view.
std::string_view Chars(const std::array<char, 3>& a) { return core::Trim({a.data(), a.size()}); }

// " [deu]" and a line end, or just the line end.
std::string LanguageSuffix(const std::array<char, 3>& language) {
  const std::string_view l = Chars(language);
  // Example: "deu" gives " [deu]\r\n"; a blank code gives only "\r\n", so each component still
  // ends its line.
  return l.empty() ? std::string(kLineEnd) : " [" + std::string(l) + "]" + std::string(kLineEnd);
}

std::string Shown(const TEPGClass& e, const TTextArray& texts, std::string_view preferredLanguage) {
  // Pick chooses the entry for the preferred language; the stored bytes are converted with the
  // event's charset.
  return si::StoredTextToUtf8(texts.Pick(preferredLanguage), e.charset);
}

}  // namespace

std::string PreferredEPGLanguage(std::string_view setting) {
  // Example: "  DEUtsch " is trimmed, cut to "DEU" and lowered to "deu"; a shorter setting is kept
  // whole.
  return core::ToLowerAscii(core::Trim(setting).substr(0, 3));
}

std::string Title(const TEPGClass& e, std::string_view preferredLanguage) {
  return Shown(e, e.titles, preferredLanguage);
}

std::string ShortText(const TEPGClass& e, std::string_view preferredLanguage) {
  return Shown(e, e.shortTexts, preferredLanguage);
}

std::string Description(const TEPGClass& e, std::string_view preferredLanguage) {
  std::string out = Shown(e, e.descriptions, preferredLanguage);
  // The fallback tests the converted text, so a description that converts to nothing also yields
  // the short text.
  if (out.empty()) out = ShortText(e, preferredLanguage);
  // Example: description "A", components "B" and no ratings give "A\r\nB"; a line end goes only
  // between non-empty pieces, so empty parts leave no blank lines.
  for (const std::string& part : {ComponentText(e.components, e.charset), RatingText(e.ratings)}) {
    if (part.empty()) continue;
    if (!out.empty()) out += kLineEnd;
    out += part;
  }
  return out;
}

std::u16string TitleW(const TEPGClass& e, std::string_view preferredLanguage) {
  return si::Utf16FromUtf8(Title(e, preferredLanguage));
}

std::u16string ShortTextW(const TEPGClass& e, std::string_view preferredLanguage) {
  return si::Utf16FromUtf8(ShortText(e, preferredLanguage));
}

std::u16string DescriptionW(const TEPGClass& e, std::string_view preferredLanguage) {
  return si::Utf16FromUtf8(Description(e, preferredLanguage));
}

std::string ComponentText(const std::vector<tComponentRec>& components, uint8_t charset) {
  std::string video, audio, other;
  for (const auto& c : components) {
    const std::string_view meaning = ts::ComponentText(c.stream_content, c.component_type);
    const std::string text = si::StoredTextToUtf8(c.text, charset);
    const bool hasText = !core::Trim(text).empty();
    switch (GroupOf(c.stream_content)) {
      case ComponentGroup::Video:
        // Video shows the table meaning, else its text in brackets, else nothing, but always ends
        // a line.
        if (!meaning.empty())
          video += meaning;
        else if (hasText)
          video += "[" + text + "]";
        video += kLineEnd;
        break;
      case ComponentGroup::Audio: {
        const bool dolby = std::any_of(std::begin(kDolbyTexts), std::end(kDolbyTexts),
                                       [&](std::string_view d) { return core::EqualsIgnoreCase(text, d); });
        // Audio shows a Dolby text first, then the meaning, then plain text; with none of them the
        // component adds nothing, not even its language.
        if (dolby)
          audio += "[" + text + "]";
        else if (!meaning.empty())
          audio += meaning;
        else if (hasText)
          audio += text;
        else
          break;
        audio += LanguageSuffix(c.language);
        break;
      }
      case ComponentGroup::Other:
        if (!meaning.empty()) other += std::string(meaning) + LanguageSuffix(c.language);
        break;
    }
  }
  // Groups are joined video, audio, other whatever the components' order, then trimmed.
  return std::string(core::Trim(video + audio + other));
}

std::string RatingText(const std::vector<TRatingRec>& ratings) {
  if (ratings.empty()) return {};
  // Example: two ratings with countries "DEU" and "AUT" give "Minimum age: DEU ", its age text, ",
  // AUT " and its age text.
  std::string out = "Minimum age: ";
  for (size_t i = 0; i < ratings.size(); ++i) {
    if (i > 0) out += ", ";
    out += Chars(ratings[i].country);
    out += ' ';
    out += ts::RatingText(ratings[i].rating);
  }
  return out;
}

std::string_view DefaultGenreText(uint8_t genre) {
  for (const auto& g : kGenres)
    if (g.genre == genre) return g.text;
  return {};
}

}  // namespace vantoro::epg

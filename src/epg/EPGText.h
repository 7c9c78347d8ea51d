#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "epg/EPGClass.h"

namespace vantoro::epg {

// The preferred EPG language from the "EPGLanguage" setting: lower-cased,
// first three characters.
std::string PreferredEPGLanguage(std::string_view setting);

// Display texts of an event, in UTF-8 whatever the event's charset. With
// several languages the preferred one is shown, else the first.
std::string Title(const TEPGClass& e, std::string_view preferredLanguage);
std::string ShortText(const TEPGClass& e, std::string_view preferredLanguage);
// The description (or, without one, the short text), then the component
// text and the rating text, each on lines of its own ("\r\n").
std::string Description(const TEPGClass& e, std::string_view preferredLanguage);
std::u16string TitleW(const TEPGClass& e, std::string_view preferredLanguage);
std::u16string ShortTextW(const TEPGClass& e, std::string_view preferredLanguage);
std::u16string DescriptionW(const TEPGClass& e, std::string_view preferredLanguage);

// The components as lines: video first, then audio, then the rest, trimmed;
// each named by the descriptor tables' component text where it has one.
std::string ComponentText(const std::vector<tComponentRec>& components, uint8_t charset = kCharsetUtf8);
// "Minimum age: " and each rating as country, " " and the descriptor
// tables' age text; empty without ratings.
std::string RatingText(const std::vector<TRatingRec>& ratings);

// The English name of a content byte (level-1 nibble · 16 + level-2
// nibble); empty for bytes without a name. Translations replace these.
std::string_view DefaultGenreText(uint8_t genre);

}  // namespace vantoro::epg

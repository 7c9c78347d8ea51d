#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "subtitles/SubInfo.h"

// Which subtitle stream comes on by itself when a channel starts: the one
// the user chose on that channel before, else one in the language the user
// prefers, else none. Remembered choices outlive the PMT that listed them,
// so they name a stream by what identifies it rather than by its place in
// the list.

namespace vantoro::subtitles {

// The user's standing wish: subtitles in this ISO 639-2 language (empty:
// none come on by themselves), and whether the versions for the hard of
// hearing are preferred.
struct TSubtitlePreference {
  std::string language;
  bool hearingImpaired = false;
};

// A choice as kept per channel: "off", or a stream.
struct TRememberedSubtitle {
  bool off = true;
  int kind = kSubEntryDVB;
  uint16_t PID = 0;
  uint32_t key = 0;  // as in TSubInfoEntry
  std::string language;
  bool hearingImpaired = false;

  // The stream, or "off" for none.
  static TRememberedSubtitle Of(const TSubInfoEntry* entry);
  // "off" or "dvb,PID,key,language,hearing impaired (0/1)" ("teletext" and
  // "bluray" for the other kinds).
  std::string ToText() const;
  // Nothing for a text this program did not write.
  static std::optional<TRememberedSubtitle> Parse(std::string_view text);
  bool operator==(const TRememberedSubtitle&) const = default;
};

// Subtitling types 0x20–0x25 (DVB) and teletext type 5.
bool IsHearingImpaired(const TSubInfoEntry& entry);
// Case does not matter, and the bibliographic and terminology codes of a
// language ("ger" and "deu") are the same language.
bool SameLanguage(std::string_view a, std::string_view b);

// The index in streams to show, or -1 for none. A remembered choice wins:
// "off" stays off; a stream is found by kind, PID and key, or (when the
// broadcaster moved it) by kind, language and audience; when it is gone the
// preference decides. Among the streams in the preferred language those of
// the preferred audience come first, then DVB subtitles before teletext
// pages, then the PMT's order.
int ChooseSubtitle(const std::vector<TSubInfoEntry>& streams, const std::optional<TRememberedSubtitle>& remembered,
                   const TSubtitlePreference& preference);

// The stream after (+1) or before (-1) current (-1: none) among count:
// after the last comes none; before the first, and before none, the last.
int StepSubtitle(int current, int count, int direction);

}  // namespace vantoro::subtitles

#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "channels/TuningRecord.h"
#include "epg/DateTime.h"
#include "epg/TextArray.h"

namespace vantoro::epg {

// Character set of an event's texts: UTF-8, as the DVB and ATSC parsers
// deliver them. Other values are Windows character-set numbers naming a code
// page (texts from older files).
inline constexpr uint8_t kCharsetUtf8 = 255;
inline constexpr uint8_t kCharsetDefault = 1;
// Genre of ATSC events, which carry no content descriptor.
inline constexpr uint8_t kGenreATSC = 255;

// One component of an event (component descriptor).
struct tComponentRec {
  uint8_t stream_content = 0;
  uint8_t component_type = 0;
  uint8_t component_tag = 0;
  std::array<char, 3> language{};
  std::string text;
  bool operator==(const tComponentRec&) const = default;
};

// One parental rating: 1–15 (minimum age − 3) for a country.
struct TRatingRec {
  uint8_t rating = 0;
  std::array<char, 3> country{};
  bool operator==(const TRatingRec&) const = default;
};

// One programme event. A plain value: parsers fill one and hand it to the
// store, which keeps its own immutable copy.
struct TEPGClass {
  uint8_t charset = kCharsetDefault;
  uint8_t genre = 0;  // content byte (level-1 nibble · 16 + level-2 nibble); 0 none
  TDateTime duration = 0;
  channels::TChannelKey key;
  uint32_t eventId = 0;
  TDateTime start = 0;  // local inside the store
  std::vector<tComponentRec> components;
  std::vector<TRatingRec> ratings;
  TTextArray descriptions;
  TTextArray titles;
  TTextArray shortTexts;
  uint32_t PIL = 0;  // programme identification label, 0 none

  TDateTime End() const { return start + duration; }
  // Back to a fresh event (charset 1, no texts).
  void Reset() { *this = TEPGClass(); }
};

bool operator==(const TEPGClass& a, const TEPGClass& b);

// Events handed out by the store: shared, never changed once published, so a
// reader on any thread may keep and read one while the store moves on.
using TEPGEventPtr = std::shared_ptr<const TEPGClass>;

// Rounds start and duration to whole minutes.
void RoundTimes(TEPGClass& e);
// The store's admission rule, on rounded times: a service key that is not all
// zero, a start and an end within the calendar (finite, after 1899-12-30,
// before 10000), a positive duration and at least one title.
bool IsValidEvent(const TEPGClass& e);

// Merges new data n into the stored event s. The same event (key, id,
// charset and titles alike) takes n's times, genre and PIL and keeps the
// longer of each text set and list; anything else is replaced by n.
void MergeEvent(TEPGClass& s, const TEPGClass& n);

}  // namespace vantoro::epg

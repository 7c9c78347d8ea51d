/*
 * Equality, minute rounding, the admission check and the merge rule for single programme events.
 * IsValidEvent is meant for times already passed through RoundTimes, and MergeEvent decides
 * between refreshing a stored event and replacing it outright.
 */
#include "epg/EPGClass.h"

namespace vantoro::epg {

namespace {

// All four key fields must be equal exactly here, so operator== needs identical keys, while
// MergeEvent compares keys with key.Matches instead.
bool SameKey(const channels::TChannelKey& a, const channels::TChannelKey& b) {
  return a.SID == b.SID && a.TID == b.TID && a.NID == b.NID && a.Kind == b.Kind;
}

// Zero, negatives and NaN all fail, since every comparison with NaN is false.
bool InCalendar(TDateTime t) { return t > 0 && t <= kMaxDateTime; }

}  // namespace

bool operator==(const TEPGClass& a, const TEPGClass& b) {
  return a.charset == b.charset && a.genre == b.genre && a.duration == b.duration && SameKey(a.key, b.key) &&
         a.eventId == b.eventId && a.start == b.start && a.components == b.components && a.ratings == b.ratings &&
         a.descriptions == b.descriptions && a.titles == b.titles && a.shortTexts == b.shortTexts && a.PIL == b.PIL;
}

void RoundTimes(TEPGClass& e) {
  e.start = RoundToMinute(e.start);
  e.duration = RoundToMinute(e.duration);
}

bool IsValidEvent(const TEPGClass& e) {
  const bool keyOk = e.key.NID != 0 || e.key.Kind != 0 || e.key.Main() != 0;
  // The comparisons are false for NaN, so a NaN time is invalid too.
  return keyOk && InCalendar(e.start) && InCalendar(e.duration) && InCalendar(e.End()) && !e.titles.Empty();
}

void MergeEvent(TEPGClass& s, const TEPGClass& n) {
  // The tagged lengths are compared first, a cheap reject before both tagged strings are built.
  const bool same = s.key.Matches(n.key) && s.eventId == n.eventId && s.charset == n.charset &&
                    s.titles.TaggedLength() == n.titles.TaggedLength() && s.titles.ToTagged() == n.titles.ToTagged();
  // A different event under the same slot, or a changed title or charset, replaces everything,
  // texts included.
  if (!same) {
    s = n;
    return;
  }
  s.start = n.start;
  s.duration = n.duration;
  s.genre = n.genre;
  s.PIL = n.PIL;
  // Texts and lists keep whichever is longer, so a shorter retransmission never erases a fuller
  // description; equal lengths keep the stored one.
  if (n.shortTexts.TaggedLength() > s.shortTexts.TaggedLength()) s.shortTexts = n.shortTexts;
  if (n.descriptions.TaggedLength() > s.descriptions.TaggedLength()) s.descriptions = n.descriptions;
  if (n.components.size() > s.components.size()) s.components = n.components;
  if (n.ratings.size() > s.ratings.size()) s.ratings = n.ratings;
}

}  // namespace vantoro::epg

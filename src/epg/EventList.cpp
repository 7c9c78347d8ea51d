/*
 * Keeps one service's events in two maps, one by id and one by start in milliseconds; Add, Place
 * and Replace change both together. Stored events are never changed in place: merges, new
 * descriptions and shifts copy the event and file the copy. Time lookups go through Containing,
 * which finds the last start at or before a time whose duration still covers it. At, NextAfter,
 * NowNext, Select and From build on Containing.
 */
#include "epg/EventList.h"

#include <algorithm>
#include <iterator>

namespace vantoro::epg {

namespace {

int64_t StartOf(const TEPGClass& e) { return MillisecondsOf(e.start); }
int64_t DurationOf(const TEPGClass& e) { return MillisecondsOf(e.duration); }
int64_t EndOf(const TEPGClass& e) { return StartOf(e) + DurationOf(e); }

// A new event n overlaps the stored event s significantly when the overlap
// covers at least half of s and |s.duration / n.duration − 1| < 0.3. In whole
// milliseconds, so that the halves and ratios of minute times are exact.
bool SignificantOverlap(const TEPGClass& s, const TEPGClass& n) {
  // Disjoint events give a negative overlap. Example: stored 20:00–21:00 and new 20:15–21:10
  // overlap 45 min ≥ 30; durations 60 and 55 differ by 5, and 50 < 165, so the overlap is
  // significant.
  const int64_t overlap = std::min(EndOf(s), EndOf(n)) - std::max(StartOf(s), StartOf(n));
  const int64_t sd = DurationOf(s), nd = DurationOf(n);
  const int64_t diff = sd > nd ? sd - nd : nd - sd;
  return overlap * 2 >= sd && diff * 10 < nd * 3;
}

}  // namespace

EPGAddResult TEventList::Add(TEPGEventPtr e) {
  auto known = byId_.find(e->eventId);
  if (known == byId_.end()) return Place(std::move(e));

  const TEPGEventPtr stored = known->second;
  // The merge works on a copy, so the stored object, which earlier queries may still hold, keeps
  // its contents and can be compared with the result.
  auto merged = std::make_shared<TEPGClass>(*stored);
  MergeEvent(*merged, *e);
  if (*merged == *stored) return EPGAddResult::Unchanged;
  if (StartOf(*merged) == StartOf(*stored)) {
    Replace(stored, std::move(merged));
    return EPGAddResult::Updated;
  }
  // A new start: the event leaves both orders and is filed again, where it
  // may in turn take another event's place.
  byStart_.erase(StartOf(*stored));
  byId_.erase(known);
  Place(std::move(merged));
  return EPGAddResult::Updated;
}

EPGAddResult TEventList::Place(TEPGEventPtr e) {
  const int64_t start = StartOf(*e);
  auto victim = byStart_.end();
  // This is the first stored start at or after the new one. At most one neighbour is replaced, and
  // the preceding one only when the following one is not.
  auto following = byStart_.lower_bound(start);
  if (following != byStart_.end() && following->first == start) {
    victim = following;
  } else if (following != byStart_.end() && EndOf(*e) > following->first &&
             SignificantOverlap(*following->second, *e)) {
    victim = following;
  } else if (following != byStart_.begin()) {
    auto preceding = std::prev(following);
    if (EndOf(*preceding->second) > start && SignificantOverlap(*preceding->second, *e)) victim = preceding;
  }
  // Merging into a neighbour with another id replaces all its fields, so the
  // neighbour leaves both orders and the new event takes its place.
  const bool replaced = victim != byStart_.end();
  if (replaced) {
    // Example: stored id 5 at 20:00–21:00 and new id 9 at 20:15–21:10 leave only id 9, filed at
    // 20:15, and give Replaced.
    byId_.erase(victim->second->eventId);
    byStart_.erase(victim);
  }
  byId_[e->eventId] = e;
  byStart_.emplace(start, std::move(e));
  return replaced ? EPGAddResult::Replaced : EPGAddResult::Added;
}

void TEventList::Replace(const TEPGEventPtr& old, TEPGEventPtr e) {
  byStart_[StartOf(*old)] = e;
  byId_[old->eventId] = std::move(e);
}

TEPGEventPtr TEventList::ByID(uint32_t eventId) const {
  auto it = byId_.find(eventId);
  return it == byId_.end() ? nullptr : it->second;
}

TEventList::TimeOrder::const_iterator TEventList::Containing(int64_t t) const {
  auto it = byStart_.upper_bound(t);
  if (it == byStart_.begin()) return byStart_.end();
  --it;
  // The equality test keeps a zero-length event found at its own start. Example: an event at 20:00
  // for 60 min holds 20:59:59.999 but not 21:00.
  if (it->first == t || t < it->first + DurationOf(*it->second)) return it;
  return byStart_.end();
}

TEPGEventPtr TEventList::At(TDateTime t) const {
  auto it = Containing(MillisecondsOf(t));
  return it == byStart_.end() ? nullptr : it->second;
}

TEPGEventPtr TEventList::NextAfter(TDateTime t) const {
  auto it = Containing(MillisecondsOf(t));
  if (it == byStart_.end() || ++it == byStart_.end()) return nullptr;
  return it->second;
}

std::pair<TEPGEventPtr, TEPGEventPtr> TEventList::NowNext(TDateTime t) const {
  const int64_t ms = MillisecondsOf(t);
  auto now = Containing(ms);
  auto next = now != byStart_.end() ? std::next(now) : byStart_.upper_bound(ms);
  return {now != byStart_.end() ? now->second : nullptr, next != byStart_.end() ? next->second : nullptr};
}

void TEventList::Select(TDateTime from, TDateTime to, std::vector<TEPGEventPtr>& out) const {
  const int64_t f = MillisecondsOf(from);
  // A negative to selects one event, with −to as the limit. Example: from 20:00, current
  // 19:00–20:10, next at 20:10, limit 20:30: 10 min is nearer than 60, so next is chosen.
  if (to < 0) {
    // One event: the current one, or the next when that starts before −to
    // and nearer to from.
    const int64_t limit = MillisecondsOf(-to);
    auto current = Containing(f);
    auto next = current != byStart_.end() ? std::next(current) : byStart_.upper_bound(f);
    auto chosen = current;
    if (next != byStart_.end() && next->first < limit &&
        (current == byStart_.end() || next->first - f < f - current->first))
      chosen = next;
    if (chosen != byStart_.end()) out.push_back(chosen->second);
    return;
  }
  const int64_t t = MillisecondsOf(to);
  auto first = byStart_.begin();
  if (from > 0) {
    first = Containing(f);
    if (first == byStart_.end()) {
      if (f == t) return;
      first = byStart_.upper_bound(f);
    }
  }
  if (first == byStart_.end()) return;
  auto stop = byStart_.end();
  // A to of zero runs to the end, and a to equal to from yields only the first event. Otherwise
  // the range runs through the last start at or before to.
  if (to == 0) {
    stop = byStart_.end();
  } else if (t == f) {
    stop = std::next(first);
  } else {
    if (first->first > t) return;
    stop = byStart_.upper_bound(t);
  }
  for (auto it = first; it != stop; ++it) out.push_back(it->second);
}

void TEventList::From(TDateTime t, std::vector<TEPGEventPtr>& out) const {
  const int64_t ms = MillisecondsOf(t);
  auto it = Containing(ms);
  if (it == byStart_.end()) it = byStart_.upper_bound(ms);
  for (; it != byStart_.end(); ++it) out.push_back(it->second);
}

bool TEventList::SetDescriptions(uint32_t eventId, const TTextArray& descriptions) {
  auto it = byId_.find(eventId);
  if (it == byId_.end()) return false;
  auto e = std::make_shared<TEPGClass>(*it->second);
  e->descriptions = descriptions;
  Replace(it->second, std::move(e));
  return true;
}

void TEventList::Shift(TDateTime delta) {
  TimeOrder shifted;
  for (const auto& [start, old] : byStart_) {
    auto e = std::make_shared<TEPGClass>(*old);
    // Starts are rounded to the minute after shifting; a new map is built because every key
    // changes, and byId_ is pointed at the copies.
    e->start = RoundToMinute(e->start + delta);
    byId_[e->eventId] = e;
    shifted.emplace_hint(shifted.end(), StartOf(*e), std::move(e));
  }
  byStart_ = std::move(shifted);
}

bool TEventList::IsConsistent() const {
  if (byId_.size() != byStart_.size()) return false;
  for (const auto& [start, e] : byStart_) {
    if (start != StartOf(*e) || !e->key.Matches(key_)) return false;
    auto it = byId_.find(e->eventId);
    if (it == byId_.end() || it->second != e) return false;
  }
  return true;
}

}  // namespace vantoro::epg

#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "channels/TuningRecord.h"
#include "epg/EPGClass.h"

namespace vantoro::epg {

// What AddEvent did with an event.
enum class EPGAddResult {
  Added,      // stored as a new event
  Replaced,   // took the place of an event with the same start or a significant overlap
  Updated,    // merged into the stored event with the same id
  Unchanged,  // the stored event with the same id already said the same
  Past,       // ended before today
  Blocked,    // the channel's EPGFlag refuses this source
  Invalid,    // no key, no title, or times outside the calendar
};

// Whether the store changed.
inline bool IsStored(EPGAddResult r) {
  return r == EPGAddResult::Added || r == EPGAddResult::Replaced || r == EPGAddResult::Updated;
}

// The events of one service in two orders that always hold the same events:
// by event id, and by start (at most one event per start). Not locked; the
// store guards it.
class TEventList {
 public:
  explicit TEventList(const channels::TChannelKey& key) : key_(key) {}

  const channels::TChannelKey& Key() const { return key_; }
  size_t Count() const { return byStart_.size(); }

  // e: minute-rounded and valid. An event whose id is known is merged into
  // the stored one (MergeEvent) and moves when its start changed. An event
  // that lands on a stored start, or overlaps the following or the preceding
  // event significantly (by at least half that event's duration, with
  // durations within 30 % of each other), replaces that event in both orders.
  EPGAddResult Add(TEPGEventPtr e);

  TEPGEventPtr ByID(uint32_t eventId) const;
  // The event starting at t, else the one whose interval [start, end) holds t.
  TEPGEventPtr At(TDateTime t) const;
  // The event after At(t) in start order.
  TEPGEventPtr NextAfter(TDateTime t) const;
  // At(t) and the event after it; without one at t, the first to start after t.
  std::pair<TEPGEventPtr, TEPGEventPtr> NowNext(TDateTime t) const;

  // Appends the events a query selects (see TEPGBuffer::Query).
  void Select(TDateTime from, TDateTime to, std::vector<TEPGEventPtr>& out) const;
  // Appends, in start order, the event holding t (or the first starting
  // later) and all after it.
  void From(TDateTime t, std::vector<TEPGEventPtr>& out) const;

  // Replaces one event's descriptions; false when the id is unknown.
  bool SetDescriptions(uint32_t eventId, const TTextArray& descriptions);
  // Moves every start by delta (whole minutes).
  void Shift(TDateTime delta);

  // Both orders hold the same events, each filed under its own id and start.
  bool IsConsistent() const;

 private:
  using TimeOrder = std::map<int64_t, TEPGEventPtr>;  // start in milliseconds
  using IdOrder = std::map<uint32_t, TEPGEventPtr>;

  TimeOrder::const_iterator Containing(int64_t t) const;
  // Files e (not in either order yet) in both orders, replacing a stored
  // event at its start or one it significantly overlaps.
  EPGAddResult Place(TEPGEventPtr e);
  void Replace(const TEPGEventPtr& old, TEPGEventPtr e);

  channels::TChannelKey key_;
  IdOrder byId_;
  TimeOrder byStart_;
};

}  // namespace vantoro::epg

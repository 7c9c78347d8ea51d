#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "channels/TuningRecord.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/Status.h"
#include "epg/EPGClass.h"
#include "epg/EventList.h"

namespace vantoro::epg {

// The channel list's EPGFlag for a service key, 0 when no channel has it.
using EPGFlagLookup = std::function<uint8_t(const channels::TChannelKey&)>;

// What the store needs from outside; the defaults serve the program.
struct TEPGBufferPorts {
  const core::WallClock* clock = &core::SystemWall();  // "today" and LocalNow
  core::TLog* log = nullptr;                            // null: the process log
  EPGFlagLookup epgFlagsOf;                             // empty: nothing is blocked
};

enum class EPGLoadOutcome {
  Loaded,      // the store now holds the file's events
  NoFile,      // nothing to read; the store is as it was
  WrongMagic,  // not an EPG file; the store is as it was
  Failed,      // unreadable or damaged: logged, the store is empty
};

struct TEPGLoadResult {
  EPGLoadOutcome outcome = EPGLoadOutcome::NoFile;
  std::string message;  // why, for Failed
  size_t events = 0;    // kept, for Loaded
};

struct TEPGNowNext {
  TEPGEventPtr now;   // running at the time asked, or null
  TEPGEventPtr next;  // the one after it (or the first to start later), or null
};

// The programme events of every service, kept per service key in two orders
// (by event id and by start), and their file "epg.dat". All times are local
// date-times rounded to whole minutes.
//
// Threads: every member may be called from any thread. One mutex guards the
// whole store and is held only for the in-memory work: the parsers add from
// the device threads, the user interface reads now/next and ranges. Lookups
// hand out TEPGEventPtr snapshots, events that are never changed once
// published (an update stores a new object), so a caller reads them without
// the lock while parsers go on merging. Load and Save read and write the file
// outside the lock. A query's filter runs outside the lock too, so it may
// call back into the store.
class TEPGBuffer {
 public:
  explicit TEPGBuffer(TEPGBufferPorts ports = {});
  TEPGBuffer(const TEPGBuffer&) = delete;
  TEPGBuffer& operator=(const TEPGBuffer&) = delete;

  // --- Adding (the EPG parsers; any thread) ---

  // Stores a copy of event. UTC times (timesAreLocal false, as the parsers
  // deliver) get the store's UTC offset added first; times are rounded to
  // whole minutes. Refused: an event that ended on a day before today, one
  // for whose service mask AND the channel's EPGFlag is non-zero, and an
  // invalid one (IsValidEvent). See TEventList::Add for the merge rules.
  EPGAddResult AddEvent(const TEPGClass& event, bool timesAreLocal, uint8_t mask);
  // Replaces the descriptions of a stored event with a tagged text (ATSC
  // extended texts); false when the store has no such event.
  bool SetDescriptionsByID(const channels::TChannelKey& key, uint32_t eventId, std::string_view tagged);

  // --- Lookups (any thread; the results are snapshots) ---

  // A key finds the service stored under an equal key; a zero NID or kind in
  // either matches any (the channel key comparison).
  bool HasEvents(const channels::TChannelKey& key) const;
  // The event starting at time or running then.
  TEPGEventPtr EventAt(const channels::TChannelKey& key, TDateTime time) const;
  // The event after the one that holds event's start, in start order.
  TEPGEventPtr NextEvent(const TEPGClass& event) const;
  // Both in one step, for the on-screen display and the status line.
  TEPGNowNext NowNext(const channels::TChannelKey& key, TDateTime time) const;
  TEPGEventPtr EventByID(const channels::TChannelKey& key, uint32_t eventId) const;

  using QueryFilter = std::function<bool(const TEPGClass&)>;
  // Appends the selected events of one service, or of all services (in key
  // order) for the zero key, in start order; returns how many it appended.
  // to ≥ 0: from the event holding from (from ≤ 0: the first event; none
  //   holds it: the first starting after it, or nothing when from = to) to
  //   the last event starting at or before to (to = 0: the last event;
  //   to = from: just the first one).
  // to < 0: one event per service, the one holding from, or the next one
  //   instead when it starts before −to and nearer to from.
  // Each selected event is passed to filter (when given) and kept if it
  // answers true.
  size_t Query(const channels::TChannelKey& key, TDateTime from, TDateTime to, std::vector<TEPGEventPtr>& out,
               const QueryFilter& filter = {}) const;

  size_t EventCount() const;
  // The clock's time in the store's local time.
  TDateTime LocalNow() const;
  // Counts changes (events added, merged or moved, load, clear), so a view
  // can tell whether to refresh.
  uint64_t Revision() const;

  // --- State ---

  // Rounded to whole minutes; a change of at least a minute moves every
  // stored start by the difference.
  void SetUTCOffset(double days);
  double UTCOffset() const;
  void SetCurrentChannel(const channels::TChannelKey& key);
  channels::TChannelKey CurrentChannel() const;
  void Clear();

  // --- The file ---

  // Replaces the store's contents with the file's: events that are valid and
  // end after today's 00:00, merged by the same rules as AddEvent; the times
  // then move from the file's UTC offset to the store's. A missing file or
  // another file type leaves the store alone; a damaged one is logged
  // ("EPGLoad" "Error: …") and leaves it empty.
  TEPGLoadResult Load(const std::filesystem::path& path);
  TEPGLoadResult LoadFromBytes(std::span<const uint8_t> bytes);
  // Writes, per service in start order, the event running at today's 00:00
  // (or the first after it) and everything later; services without such an
  // event are left out. Written to a temporary file, flushed and renamed over
  // the old one; a failure keeps the old file, is logged ("EPGSave") and returned.
  core::Status Save(const std::filesystem::path& path) const;
  std::string Serialize() const;

  // Every service's two orders agree (a self-check for tests and fuzzing).
  bool IsConsistent() const;

 private:
  using Lists = std::map<channels::TChannelKey, TEventList>;

  TDateTime LocalNowLocked() const;
  void SetUTCOffsetLocked(double days);
  TEPGLoadResult LoadFailed(const std::string& why);
  core::TLog& Log() const;

  TEPGBufferPorts ports_;
  mutable std::mutex mutex_;
  Lists lists_;
  double utcOffset_ = 0;
  channels::TChannelKey currentChannel_;
  uint64_t revision_ = 0;
};

// The program's store, created on first use; it asks the program's channel
// list for EPG flags.
TEPGBuffer& EPGBuffer();

}  // namespace vantoro::epg

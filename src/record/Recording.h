#pragma once

#include <memory>
#include <optional>
#include <string>

#include "record/TimerFile.h"
#include "record/TimerLocks.h"
#include "record/TimerRecorder.h"
#include "record/TimerTime.h"

// One timer: what the user set (its entry), what it went through (its
// history) and, while it records, its recorder and its claim among the
// running copies of the program.

namespace vantoro::record {

// What follows when a stopped recording's file is closed.
enum class TAfterStop : uint8_t {
  Keep,
  EndWhenOver,           // the occurrence ends when its end has passed
  EndWhenOverOrInstant,  // ... or it is an instant recording
  EndWhenInstantOrDone,  // an instant or finished one ends (a stop by the user)
};

class TRecording {
 public:
  TRecording(int number, TTimerEntry entry) : Number(number), Entry(std::move(entry)) {}

  int Number;
  TTimerEntry Entry;
  TTimerHistory History;
  bool Instant = false;
  // Stopped by the user before its end: not started again.
  bool StopRequested = false;
  bool DeviceFree = true;
  // Another copy holds its claim.
  bool Elsewhere = false;
  // The last failed start, to space the retries and report each reason once.
  std::optional<TSystemTime> LastAttempt;
  // While it records, and while its start or stop is under way.
  std::shared_ptr<TTimerRecorder> Recorder;
  // The device is being tuned for it / its file is being closed.
  bool Starting = false;
  bool Stopping = false;
  // A stop asked for while it was starting, carried out once it has started.
  std::optional<TAfterStop> StopAfterStart;
  TFileLock Claim;
  std::vector<std::filesystem::path> Files;

  // The end lies on the next day when it is not after the start.
  TSystemTime Start() const { return LocalToSystem(Entry.date, Entry.startTime); }
  TSystemTime End() const {
    return LocalToSystem(Entry.date + (Entry.endTime <= Entry.startTime ? 1 : 0), Entry.endTime);
  }
  bool IsRecording() const { return Recorder && Recorder->Running(); }
  bool Repeats() const { return HasRepeatDays(Entry.days); }
  // Names this occurrence alike in every copy of the program.
  std::string Identity() const {
    return Entry.channelId + "|" + DateText(Entry.date) + "|" + TimeOfDayText(Entry.startTime) + "|" +
           TimeOfDayText(Entry.endTime);
  }
  // Moves a repeating timer to its next day after the current one whose end
  // lies after `after`; false when no day is set.
  bool MoveToNextDay(TSystemTime after);
};

}  // namespace vantoro::record

#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/MessagePort.h"
#include "core/Status.h"
#include "record/Recording.h"
#include "record/TimerFile.h"
#include "record/TimerLocks.h"
#include "record/TimerRecorder.h"
#include "record/TimerTasks.h"

// The timer recordings of this copy of the program: the list of timers kept
// in "recordings.ini", the once-per-second decision which timers start and
// stop, and what a starting timer needs (a device through the arbitration, a
// file name, the service's PIDs).
//
// Several copies (the desktop program, `vantoro-cli timers run`) may keep
// one file: every change is made under the file's lock on the list as it is
// on disk, a change another copy made is taken over at the next check, and
// a timer records only in the copy that holds its claim.
//
// Tuning a device for a starting timer and closing a stopped recording's
// file run as tasks (ITimerTasks): the check decides and hands them over,
// and what they found comes back to the controlling thread, where the timer
// is looked up again by its number (it may have been stopped, edited or
// removed meanwhile). A timer whose task is under way is left alone by the
// check, so nothing starts or stops twice.
//
// Threads: one controlling thread (the user interface's, or the command's
// loop); the tasks' work on the tasks' worker; packets reach the recorders
// on the devices' threads.

namespace vantoro::hardware {
class TDVBDevice;
class TDeviceOwner;
}
namespace vantoro::channels {
class TChannelList;
}
namespace vantoro::epg {
class TEPGBuffer;
}

namespace vantoro::record {

// Posted to the main window when a recording whose shutdown flag is set has
// ended (the after-recording notification).
inline constexpr uint32_t kMsgVCR = 45762;
inline constexpr uintptr_t kVCRAfterRecording = 8711;

struct TVCREnvironment {
  const core::WallClock* clock = &core::SystemWall();
  hardware::TDVBDevice* devices = nullptr;
  const channels::TChannelList* channels = nullptr;
  epg::TEPGBuffer* guide = nullptr;  // titles of recordings; none: the timer's own
  // "recordings.ini"; empty: the list is kept in memory only.
  std::filesystem::path file;
  // The folder recordings go to; empty when it cannot be made.
  std::function<std::filesystem::path()> recordingFolder;
  std::function<TRecordOptions()> options;
  // Where the after-recording notification goes; none: not posted.
  core::MessagePort* owner = nullptr;
  // Where tuning and closing files run; none: at once, within the call.
  ITimerTasks* tasks = nullptr;
};

// What happened, for the log, the status line and notices.
enum class TVCREventKind : uint8_t {
  ListChanged,  // the list or a timer's state changed
  Started,
  Finished,
  Failed,      // could not start, or stopped by an error; the text says why
  Missed,      // its time passed without a recording
  Shutdown,    // a recording with the shutdown flag has ended
  FileProblem  // "recordings.ini" could not be read or written as a whole
};

struct TVCREvent {
  TVCREventKind kind = TVCREventKind::ListChanged;
  int number = -1;
  std::string text;
};

// A timer as shown to the user.
struct TTimerView {
  int number = -1;
  TTimerEntry entry;
  TTimerHistory history;
  bool instant = false;
  bool recording = false;
  bool starting = false;    // its device is being tuned
  bool stopping = false;    // its file is being closed
  bool elsewhere = false;   // another copy of the program records it
  bool deviceFree = true;   // false: no device is left for it (a conflict)
  TSystemTime start{}, end{};
  std::vector<std::filesystem::path> files;
};

class TVCR {
 public:
  // Retries of a timer that could not start, while it is due.
  static constexpr std::chrono::seconds kRetryInterval{30};
  // An instant recording without a guide event runs this long.
  static constexpr int32_t kInstantSeconds = 23 * 3600 + 59 * 60;

  explicit TVCR(TVCREnvironment environment);
  // Waits for the tasks' work under way, then stops every recording.
  ~TVCR();
  TVCR(const TVCR&) = delete;
  TVCR& operator=(const TVCR&) = delete;

  void SetListener(std::function<void(const TVCREvent&)> listener) { listener_ = std::move(listener); }

  // The timer's number, or -1 (with the reason) when its end has passed or
  // it names no channel. Repeat days move the first occurrence to the first
  // of those days whose end is still to come.
  int AddTimer(TTimerEntry entry, std::string* why = nullptr);
  // An instant recording of the channel from now until the end of the guide
  // event running on it (or 23:59 hours); false when there is no such
  // channel or an instant recording of the same service runs already.
  bool AddInstant(const std::string& channelId, std::string* why = nullptr);
  bool UpdateTimer(int number, TTimerEntry entry, std::string* why = nullptr);
  bool DeleteTimer(int number);
  // Stops a recording (-1: all); a stopped instant or finished timer goes.
  void StopTimer(int number);
  void ClearAll();

  // Once a second.
  void Check();
  // A recording runs or starts (it holds a device).
  bool IsRecording() const;
  // A start or stop is under way.
  bool Busy() const;
  // Whether a recording of this copy holds the device.
  bool HoldsDevice(const hardware::TDVBHardware* device) const;
  // Stops the recordings on the device (nullptr: on all devices), when the
  // device list is changed.
  void ReleaseDevice(const hardware::TDVBHardware* device);

  // Reads the file again (only while nothing records) / writes it.
  void Load();
  core::Status Save();
  // What was wrong with the file when it was last read.
  const std::vector<std::string>& FileProblems() const { return problems_; }

  std::vector<TTimerView> Timers() const;
  std::optional<TTimerView> Timer(int number) const;
  // The channel id of the timer recording as this owner (for live viewing
  // that follows a recording that took its device); empty when none.
  std::string ChannelIdOf(const hardware::TDeviceOwner* owner) const;
  // Moves on with every change of the list or of a timer's state.
  uint64_t Revision() const { return revision_; }
  // The next start among enabled waiting timers, for waking the machine.
  std::optional<TSystemTime> NextStart() const;

 private:
  struct TFileSignature {
    int64_t mtime = -1, size = -1, inode = -1;
    bool operator==(const TFileSignature&) const = default;
  };

  TRecording* Find(int number);
  const TRecording* Find(int number) const;
  TSystemTime Now() const { return clock_->now(); }
  // Every change: under the list lock, on the list as it is on disk, then saved.
  template <typename F>
  auto Change(F&& change);
  // Takes over what another copy wrote since the last look.
  void SyncLocked(bool force);
  core::Status SaveLocked();
  TFileSignature Signature() const;
  void Merge(TTimerFileContents contents);

  class THold;
  bool StartTimer(TRecording& t, TSystemTime now);
  void StartDone(int number, const std::shared_ptr<TTimerRecorder>& recorder, const core::Status& tuned,
                 const std::filesystem::path& file);
  // Gives the device back now and closes the file as a task; then
  // StopDone reports the outcome and `after` decides what becomes of the
  // occurrence. byCheck: its end, an error or a disabled timer stopped it.
  void BeginStop(TRecording& t, TAfterStop after, bool byCheck);
  void StopDone(int number, const std::shared_ptr<TTimerRecorder>& recorder, const std::string& description,
                const TTimerRecorder::TOutcome& outcome, TAfterStop after, bool byCheck);
  // A recorder whose timer went: its file is closed and the outcome logged.
  void Retire(const std::shared_ptr<TTimerRecorder>& recorder, int number, const std::string& description);
  // Runs work as a task; done comes back here, never within a change.
  void RunTask(const std::shared_ptr<TTimerRecorder>& recorder, std::function<void()> work,
               std::function<void()> done);
  void RunFinishedTasks();
  // The occurrence is over: a repeating timer moves to its next day, a
  // finished or missed one goes, a failed one stays to say so.
  void EndOccurrence(size_t index, TSystemTime now);
  void Fail(TRecording& t, std::string text, TTimerState state = TTimerState::Failed);
  void ComputeConflicts();
  void Emit(TVCREventKind kind, int number, std::string text);
  std::string FileTitle(const TRecording& t, const channels::TTuningRecord& tuning) const;
  std::filesystem::path FileFor(const TRecording& t, const std::string& channel, const std::string& title,
                                std::string& why) const;

  TVCREnvironment env_;
  const core::WallClock* clock_;
  std::unique_ptr<TTimerLocks> locks_;
  std::vector<std::unique_ptr<TRecording>> timers_;
  std::vector<std::string> unread_;
  // Claims given up during a change, let go once the change is saved.
  std::vector<TFileLock> releasing_;
  std::vector<std::string> problems_;
  TFileSignature seen_;
  int nextNumber_ = 0;
  uint64_t revision_ = 0;
  bool checking_ = false;
  bool changed_ = false;
  // Changes under way (nested); finished tasks wait until none is.
  int depth_ = 0;
  std::deque<std::function<void()>> finished_;
  // Recorders whose task is under way, stopped at the end when their
  // done part never came.
  std::vector<std::shared_ptr<TTimerRecorder>> working_;
  int inFlight_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::function<void(const TVCREvent&)> listener_;
};

// A timer from a guide event (local times) with the lead and follow-up
// minutes ("EPGBefore", "EPGAfter").
TTimerEntry TimerFromEvent(const std::string& channelId, const std::string& title, double localStart,
                           double localEnd, int minutesBefore, int minutesAfter);

}  // namespace vantoro::record

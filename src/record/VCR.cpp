/*
 * Keeps one program copy's timer list in step with the shared timer file and drives the
 * recordings. Every change goes through Change: it takes the list lock (THold), rereads the file
 * if another copy wrote it, applies the change, then recomputes conflicts, saves and reports.
 * Check stops and starts timers. A start claims the occurrence's lock, acquires a device and hands
 * tuning to the task runner, and StartDone completes it. A stop detaches the recorder and hands
 * the file close to the runner, and StopDone records the outcome and may end the occurrence. Done
 * parts wait in finished_ until no THold is open, so they never run inside another
 * read-change-write.
 */
#include "record/VCR.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "channels/ChannelList.h"
#include "core/Log.h"
#include "epg/EPGBuffer.h"
#include "epg/EPGText.h"
#include "hardware/DeviceList.h"
#include "record/RecordNames.h"

namespace vantoro::record {

namespace {

constexpr const char* kLogOrigin = "TVCR";
// ComputeConflicts places at most this many overlapping recordings; any timer beyond that is
// marked as having no free device.
constexpr size_t kMaxSlots = 16;

void LogLine(std::string_view label, std::string_view text) { core::AppLog().LogText(0, kLogOrigin, label, text); }

// Gives "Title (channel)", or just the channel when there is no title, followed by the date and
// "hh:nn-hh:nn"; it is used in log and event texts.
std::string Describe(const TRecording& t) {
  std::string name = t.Entry.title.empty() ? t.Entry.channelId : t.Entry.title + " (" + t.Entry.channelId + ")";
  return "\"" + name + "\" " + DateText(t.Entry.date) + " " + ShortTimeText(t.Entry.startTime) + "-" +
         ShortTimeText(t.Entry.endTime);
}

// Splits a fractional day number into day and seconds. Rounding can reach a full day, which rolls
// over. Example: t = 100.99999999 gives 86400 seconds after lround, which becomes day 101, second
// 0.
TLocalTime LocalOf(double t) {
  double day = std::floor(t);
  auto seconds = static_cast<int32_t>(std::lround((t - day) * kSecondsPerDay));
  if (seconds >= kSecondsPerDay) {
    seconds -= kSecondsPerDay;
    day += 1;
  }
  return {static_cast<int32_t>(day), seconds};
}

// The inverse of LocalOf: days plus a fraction of a day, the form passed to the guide's EventAt.
double LocalDateTime(TSystemTime t) {
  const TLocalTime l = SystemToLocal(t);
  return l.date + static_cast<double>(l.seconds) / kSecondsPerDay;
}

}  // namespace

TTimerEntry TimerFromEvent(const std::string& channelId, const std::string& title, double localStart,
                           double localEnd, int minutesBefore, int minutesAfter) {
  // Only the start's date is kept; the end keeps only its time of day. Margins are minutes turned
  // into fractions of a 1440-minute day, and negative margins count as zero.
  TTimerEntry e;
  e.channelId = channelId;
  e.title = CleanTimerText(title);
  const TLocalTime s = LocalOf(localStart - std::max(0, minutesBefore) / 1440.0);
  const TLocalTime f = LocalOf(localEnd + std::max(0, minutesAfter) / 1440.0);
  e.date = s.date;
  e.startTime = s.seconds;
  e.endTime = f.seconds;
  return e;
}

// The lock folder is the file path with ".locks" appended. With no file there are no locks, and
// the claim and list-lock steps are skipped.
TVCR::TVCR(TVCREnvironment environment) : env_(std::move(environment)), clock_(env_.clock) {
  if (!env_.file.empty()) {
    std::filesystem::path folder = env_.file;
    folder += ".locks";
    locks_ = std::make_unique<TTimerLocks>(folder);
  }
}

TVCR::~TVCR() {
  // No done part runs from here on; the work under way ends first, so no
  // worker uses a device or a file when they are stopped here.
  alive_.reset();
  if (env_.tasks) env_.tasks->WaitForWork();
  // working_ also holds recorders of retired tasks that no timer points to any more.
  for (auto& r : working_) r->Stop();
  for (auto& t : timers_)
    if (t->Recorder) {
      t->Recorder->Stop();
      // The claim goes with the timer; its history still says "recording",
      // which is right: the program ended while the timer was due.
    }
}

// The list lock of the file, held for one read-change-write. Tasks that end
// meanwhile wait until it is let go: their done parts change the list too,
// and a second lock of the file from this process would wait for ever.
class TVCR::THold {
 public:
  // depth_ counts the holds now open; finished done parts run only when it falls back to zero.
  explicit THold(TVCR& vcr) : vcr_(vcr) {
    ++vcr_.depth_;
    if (vcr_.locks_) lock_ = vcr_.locks_->LockList();
  }
  ~THold() {
    // The lock is let go before the waiting done parts run, because each of them takes the lock
    // again through Change.
    lock_ = TFileLock();
    if (--vcr_.depth_ == 0) vcr_.RunFinishedTasks();
  }
  THold(const THold&) = delete;
  THold& operator=(const THold&) = delete;

 private:
  TVCR& vcr_;
  TFileLock lock_;
};

void TVCR::RunTask(const std::shared_ptr<TTimerRecorder>& recorder, std::function<void()> work,
                   std::function<void()> done) {
  // inFlight_ and working_ track the task until its done part arrives.
  ++inFlight_;
  working_.push_back(recorder);
  // Runs on the controlling thread after work has returned. It removes the task from inFlight_ and
  // working_, then queues done and runs it at once only when no hold is open.
  auto back = [this, alive = std::weak_ptr<int>(alive_), recorder, done = std::move(done)]() mutable {
    // The TVCR is gone, so none of its members may be touched.
    if (alive.expired()) return;
    --inFlight_;
    if (const auto it = std::find(working_.begin(), working_.end(), recorder); it != working_.end())
      working_.erase(it);
    finished_.push_back(std::move(done));
    if (depth_ == 0) RunFinishedTasks();
  };
  if (env_.tasks) {
    env_.tasks->Run(std::move(work), std::move(back));
  } else {
    // Without a task runner both halves run right here. When called from inside Change, depth_ is
    // above zero, so done waits in finished_ until the hold ends.
    work();
    back();
  }
}

void TVCR::RunFinishedTasks() {
  // Each done part opens its own hold; that hold's release may drain the rest in a nested call,
  // after which this loop finds the list empty.
  while (depth_ == 0 && !finished_.empty()) {
    std::function<void()> done = std::move(finished_.front());
    finished_.pop_front();
    done();
  }
}

// Counts tasks still running as well as done parts not yet run.
bool TVCR::Busy() const { return inFlight_ > 0 || !finished_.empty(); }

TRecording* TVCR::Find(int number) {
  for (auto& t : timers_)
    if (t->Number == number) return t.get();
  return nullptr;
}

const TRecording* TVCR::Find(int number) const {
  for (const auto& t : timers_)
    if (t->Number == number) return t.get();
  return nullptr;
}

void TVCR::Emit(TVCREventKind kind, int number, std::string text) {
  // revision_ goes up for every event, including those with no text, which are not logged.
  ++revision_;
  if (!text.empty()) {
    // The labels are indexed by the kind's value, so they must stay in the same order as
    // TVCREventKind.
    static constexpr const char* kLabels[] = {"Changed", "Start", "Finished", "Failed", "Missed", "Shutdown", "File"};
    LogLine(kLabels[static_cast<size_t>(kind)], text);
  }
  if (listener_) listener_({kind, number, std::move(text)});
}

// --- The file, shared with other copies ---

TVCR::TFileSignature TVCR::Signature() const {
  struct stat st {};
  // A failed stat, for example when there is no file, gives a default signature. The inode is
  // included, so a file replaced with the same size in the same tick still counts as changed.
  if (::stat(env_.file.c_str(), &st) != 0) return {};
  return {static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, static_cast<int64_t>(st.st_size),
          static_cast<int64_t>(st.st_ino)};
}

template <typename F>
auto TVCR::Change(F&& change) {
  // The order matters: lock, reread, change, then conflicts, save and events, all under the lock.
  THold hold(*this);
  SyncLocked(false);
  auto result = change();
  if (changed_) {
    changed_ = false;
    ComputeConflicts();
    if (const core::Status s = SaveLocked(); !s.ok()) Emit(TVCREventKind::FileProblem, -1, s.message());
    Emit(TVCREventKind::ListChanged, -1, {});
  }
  // Claims of ended occurrences are let go only here, after the save and while the list lock is
  // still held, so the next holder of a claim reads the outcome from the file.
  releasing_.clear();
  return result;
}

void TVCR::SyncLocked(bool force) {
  if (env_.file.empty()) return;
  const TFileSignature now = Signature();
  // force rereads even when the file looks unchanged.
  if (!force && now == seen_) return;
  seen_ = now;
  TTimerFileContents contents = LoadTimerFile(env_.file);
  // Problems are reported only when they differ from the last read, so the same unreadable line is
  // not reported on every check.
  if (contents.problems != problems_)
    for (const std::string& p : contents.problems) Emit(TVCREventKind::FileProblem, -1, p);
  problems_ = contents.problems;
  const size_t count = contents.timers.size();
  Merge(std::move(contents));
  // Read again because another copy wrote it: said once, for the log.
  if (!force) Emit(TVCREventKind::ListChanged, -1, "another copy changed the list: " + std::to_string(count) + " timers");
}

void TVCR::Merge(TTimerFileContents contents) {
  // Timers of the file take over the state of the same timers here; a timer
  // that another copy removed goes, stopped when it records.
  std::vector<std::unique_ptr<TRecording>> merged;
  std::vector<std::unique_ptr<TRecording>> old = std::move(timers_);
  for (TTimerRecord& r : contents.timers) {
    // The probe is numbered -1 and serves to compute the identity; it becomes a timer only when no
    // old one matches.
    auto probe = std::make_unique<TRecording>(-1, r.entry);
    const std::string id = probe->Identity();
    // Moved-out entries are null, so each old timer matches at most one line of the file.
    auto it = std::find_if(old.begin(), old.end(), [&](const auto& t) { return t && !t->Instant && t->Identity() == id; });
    if (it != old.end()) {
      std::unique_ptr<TRecording> t = std::move(*it);
      t->Entry = r.entry;
      // A timer recording here keeps its own history, which is newer than the file's.
      if (!t->Recorder) t->History = r.history;
      merged.push_back(std::move(t));
    } else {
      // A timer new to this copy gets a fresh number; numbers are never reused.
      probe->Number = nextNumber_++;
      probe->History = r.history;
      merged.push_back(std::move(probe));
    }
  }
  // What is left in old: instant recordings stay, since the file never holds them; recordings are
  // stopped; the rest simply go.
  for (auto& t : old) {
    if (!t) continue;
    if (t->Instant) {
      merged.push_back(std::move(t));
    } else if (t->Recorder) {
      Emit(TVCREventKind::ListChanged, t->Number, "removed by another copy: " + Describe(*t));
      // A start or stop under way finds the timer gone when it is done.
      if (!t->Starting && !t->Stopping) Retire(t->Recorder, t->Number, Describe(*t));
    }
  }
  timers_ = std::move(merged);
  unread_ = std::move(contents.unread);
  // The merged list now equals the file, so nothing needs saving yet.
  changed_ = false;
  ComputeConflicts();
  ++revision_;
  if (listener_) listener_({TVCREventKind::ListChanged, -1, {}});
}

core::Status TVCR::SaveLocked() {
  if (env_.file.empty()) return core::Status::Ok();
  std::vector<TTimerRecord> records;
  for (const auto& t : timers_) {
    if (t->Instant) continue;  // instant recordings belong to the copy that made them
    TTimerRecord r;
    r.entry = t->Entry;
    r.history = t->History;
    records.push_back(std::move(r));
  }
  const core::Status s = SaveTimerFile(env_.file, records, unread_);
  // The signature is taken after this copy's own write, so the next sync does not read that write
  // as another copy's change.
  seen_ = Signature();
  return s;
}

void TVCR::Load() {
  // Does nothing while a timer records or any task is outstanding.
  if (IsRecording() || Busy()) return;
  THold hold(*this);
  SyncLocked(true);
}

core::Status TVCR::Save() {
  THold hold(*this);
  return SaveLocked();
}

// --- Changes ---

int TVCR::AddTimer(TTimerEntry entry, std::string* why) {
  // Cleaned before the lock is taken; the change itself runs under Change.
  entry.title = CleanTimerText(entry.title);
  entry.days = CleanDays(entry.days);
  return Change([&]() -> int {
    auto t = std::make_unique<TRecording>(-1, std::move(entry));
    const TSystemTime now = Now();
    if (t->Entry.channelId.empty()) {
      if (why) *why = "the timer names no channel";
      return -1;
    }
    // When the date's weekday is not among the repeat days, the date goes back one day and
    // MoveToNextDay is asked from there. Example: days "X------" (Monday only) and a date on a
    // Wednesday; index 2 is '-'.
    if (t->Repeats() && CleanDays(t->Entry.days)[static_cast<size_t>(WeekdayOf(t->Entry.date))] == '-') {
      t->Entry.date -= 1;
      t->MoveToNextDay(now);
    }
    // A timer whose end has passed is refused unless it repeats and a later day is found.
    if (t->End() <= now && !(t->Repeats() && t->MoveToNextDay(now))) {
      if (why) *why = "its end has passed";
      return -1;
    }
    // Numbers are given only to accepted timers, so a refused timer uses none.
    t->Number = nextNumber_++;
    const int number = t->Number;
    Emit(TVCREventKind::ListChanged, number, "added " + Describe(*t));
    timers_.push_back(std::move(t));
    changed_ = true;
    return number;
  });
}

bool TVCR::AddInstant(const std::string& channelId, std::string* why) {
  const channels::TBaseChannel* channel = env_.channels ? env_.channels->FindByIDString(channelId) : nullptr;
  if (!channel) {
    if (why) *why = "there is no channel to record";
    return false;
  }
  // Refuses a second instant recording of the same service, meaning the same transponder, video
  // PID and service id.
  for (const auto& t : timers_) {
    if (!t->Instant || !t->IsRecording()) continue;
    const channels::TBaseChannel* other = env_.channels->FindByIDString(t->Entry.channelId);
    if (other && channels::SameTransponder(other->Rec, channel->Rec) && other->Rec.VPID == channel->Rec.VPID &&
        other->Rec.SID == channel->Rec.SID) {
      if (why) *why = "this service is being recorded already";
      return false;
    }
  }
  const TSystemTime now = Now();
  const TLocalTime start = SystemToLocal(now);
  TTimerEntry e;
  e.channelId = channelId;
  e.date = start.date;
  e.startTime = start.seconds;
  // Wraps past midnight. Example: a start of 23:30 (84600 s) with a length of 3600 s gives 1800,
  // that is 00:30.
  e.endTime = (start.seconds + kInstantSeconds) % kSecondsPerDay;
  if (env_.guide) {
    const double local = LocalDateTime(now);
    if (const epg::TEPGEventPtr ev = env_.guide->EventAt(channels::TChannelKey::Of(channel->Rec), local)) {
      e.title = CleanTimerText(epg::Title(*ev, ""));
      const TLocalTime end = LocalOf(ev->End());
      // The event's end, unless that is not after now within a day.
      if (ev->End() > local && ev->End() - local < 1.0) e.endTime = end.seconds;
    }
  }
  // Equal start and end would make the length zero, so the end moves one minute on.
  if (e.endTime == e.startTime) e.endTime = (e.endTime + 60) % kSecondsPerDay;
  // The timer is instant, so SaveLocked leaves it out of the file; this copy alone owns it.
  Change([&] {
    auto t = std::make_unique<TRecording>(nextNumber_++, std::move(e));
    t->Instant = true;
    Emit(TVCREventKind::ListChanged, t->Number, "instant recording " + Describe(*t));
    timers_.push_back(std::move(t));
    changed_ = true;
    return 0;
  });
  // It starts at once, not at the next tick.
  Check();
  return true;
}

bool TVCR::UpdateTimer(int number, TTimerEntry entry, std::string* why) {
  entry.title = CleanTimerText(entry.title);
  entry.days = CleanDays(entry.days);
  return Change([&] {
    TRecording* t = Find(number);
    if (!t) {
      if (why) *why = "there is no such timer";
      return false;
    }
    // Starting and stopping count as recording: their outcome is still to come.
    const bool recording = t->Recorder != nullptr;
    // UpdateTimer runs the change under the lock, and the check later acts on the changed entry.
    if (recording && entry.channelId != t->Entry.channelId) {
      if (why) *why = "the channel of a running recording cannot change";
      return false;
    }
    t->Entry = std::move(entry);
    // A timer that is not recording starts over: its history, retry time and stop request are
    // cleared so the check may start it again.
    if (!recording) {
      t->History = {};
      t->LastAttempt.reset();
      t->StopRequested = false;
    } else if (t->End() <= Now()) {
      // The end moved into the past: the check stops it.
      t->StopRequested = true;
    }
    changed_ = true;
    return true;
  });
}

bool TVCR::DeleteTimer(int number) {
  return Change([&] {
    const auto it = std::find_if(timers_.begin(), timers_.end(), [&](const auto& t) { return t->Number == number; });
    if (it == timers_.end()) return false;
    TRecording& t = **it;
    // A start or stop under way finds the timer gone when it is done.
    if (t.Recorder && !t.Starting && !t.Stopping) Retire(t.Recorder, number, Describe(t));
    Emit(TVCREventKind::ListChanged, number, "removed " + Describe(t));
    // A retired recorder lives on in its task until StopDone, which finds no timer and only logs
    // the outcome.
    timers_.erase(it);
    changed_ = true;
    return true;
  });
}

void TVCR::StopTimer(int number) {
  Change([&] {
    // A number of -1 stops every recording.
    for (size_t i = timers_.size(); i-- > 0;) {
      TRecording& t = *timers_[i];
      if ((number != -1 && t.Number != number) || !t.Recorder || t.Stopping) continue;
      // A stop is requested only while the end is still ahead, so the check does not start the
      // timer again within its window.
      t.StopRequested = t.End() > Now();
      // Afterwards an instant or completed timer leaves its occurrence; a failed one stays to show
      // its failure.
      BeginStop(t, TAfterStop::EndWhenInstantOrDone, false);
      changed_ = true;
    }
    return 0;
  });
}

void TVCR::ClearAll() {
  Change([&] {
    for (auto& t : timers_)
      if (t->Recorder && !t->Starting && !t->Stopping) Retire(t->Recorder, t->Number, Describe(*t));
    timers_.clear();
    changed_ = true;
    return 0;
  });
}

void TVCR::ReleaseDevice(const hardware::TDVBHardware* device) {
  // A null device means every device.
  Change([&] {
    for (auto& t : timers_)
      if (t->Recorder && !t->Stopping && t->Recorder->Running() && (!device || t->Recorder->Device() == device)) {
        // The failure is recorded first; Keep then leaves the timer in the list with that message,
        // because StopDone gives an outcome only to a timer still in the Recording state.
        Fail(*t, "the device was removed from the device list");
        BeginStop(*t, TAfterStop::Keep, false);
        changed_ = true;
      }
    return 0;
  });
}

// --- The check ---

void TVCR::Check() {
  // A call made while a check is running returns at once.
  if (checking_) return;
  checking_ = true;
  Change([&] {
    const TSystemTime now = Now();
    // Stops: errors, lost devices, ends, disabled, stop requests.
    for (size_t i = timers_.size(); i-- > 0;) {
      TRecording& t = *timers_[i];
      // A start or stop under way is decided when its task is done.
      if (t.Starting || t.Stopping) continue;
      if (t.Recorder) {
        // Running() is false once the recorder has given its device back, for example after the
        // device was taken.
        const bool lost = t.Recorder->DeviceLost() || !t.Recorder->Running();
        if (t.Recorder->Failed() || lost) {
          Fail(t, (lost ? "stopped: " : "write error: ") + t.Recorder->Error());
          // Setting LastAttempt makes a restart within the window wait kRetryInterval.
          t.LastAttempt = now;
          // EndWhenOver keeps the timer while its window is open. A lost device ("stopped: ...")
          // may then be retried; a write error is not.
          BeginStop(t, TAfterStop::EndWhenOver, true);
          continue;
        }
        if (t.End() <= now || !t.Entry.enabled || t.StopRequested)
          BeginStop(t, TAfterStop::EndWhenOverOrInstant, true);
        continue;
      }
      if (t.End() <= now) {
        // A failed recording stays to say so until the user removes it.
        if (t.History.state == TTimerState::Failed && !t.Repeats() && !t.Instant) continue;
        // Another copy that recorded it decides what becomes of it.
        TFileLock claim;
        if (locks_) {
          claim = locks_->TryClaim(t.Identity());
          // Another copy holds this occurrence, so it is left to that copy.
          if (!claim.Held()) continue;
        }
        if (t.Entry.enabled && !t.StopRequested && t.History.state == TTimerState::Waiting) {
          Fail(t, "its time passed without a recording", TTimerState::Missed);
        } else if (t.History.state == TTimerState::Recording) {
          // The program ended during the recording and came back too late.
          Fail(t, "cut off: the program was not running until its end");
        }
        // The claim is kept until the save, so no other copy acts on this occurrence before its
        // outcome is in the file.
        releasing_.push_back(std::move(claim));
        EndOccurrence(i, now);
        changed_ = true;
      }
    }
    // Starts: every timer that is due.
    for (size_t i = 0; i < timers_.size(); ++i) {
      TRecording& t = *timers_[i];
      if (t.Recorder || !t.Entry.enabled || t.StopRequested || t.History.state == TTimerState::Done) continue;
      // Failures that start with "write error" are not retried; other failures are retried within
      // the window.
      if (t.History.state == TTimerState::Failed && t.History.message.rfind("write error", 0) == 0) continue;
      if (!(t.Start() <= now && now < t.End())) continue;
      // A clock set back restarts the wait, not the retries.
      if (t.LastAttempt && now >= *t.LastAttempt && now - *t.LastAttempt < kRetryInterval) continue;
      // StartTimer returns true when anything changed that needs saving or reporting.
      if (StartTimer(t, now)) changed_ = true;
    }
    return 0;
  });
  checking_ = false;
}

bool TVCR::StartTimer(TRecording& t, TSystemTime now) {
  if (locks_) {
    t.Claim = locks_->TryClaim(t.Identity());
    // Another copy is recording this occurrence. Elsewhere is set, and true is returned only the
    // first time, so the change is saved and shown once.
    if (!t.Claim.Held()) {
      const bool was = t.Elsewhere;
      t.Elsewhere = true;
      return !was;
    }
    t.Elsewhere = false;
    // The copy that held the claim wrote the file before letting it go.
    const std::string id = t.Identity();
    const int number = t.Number;
    // Rereading may drop or replace timers, so the timer is looked up again by number and checked
    // against its identity before going on.
    SyncLocked(false);
    TRecording* again = Find(number);
    if (!again || again->Identity() != id || again->Recorder || again->History.state == TTimerState::Done ||
        !again->Entry.enabled) {
      // The occurrence is gone, recorded, done or disabled according to the file, so the claim is
      // let go.
      if (again) again->Claim = TFileLock();
      return true;
    }
  }
  // LastAttempt is set before anything can fail, so every failed start waits kRetryInterval before
  // the next try.
  t.LastAttempt = now;
  const channels::TBaseChannel* channel = env_.channels ? env_.channels->FindByIDString(t.Entry.channelId) : nullptr;
  if (!channel) {
    Fail(t, "the channel " + t.Entry.channelId + " is not in the channel list");
    // Every failing path drops the claim so another copy may try.
    t.Claim = TFileLock();
    return true;
  }
  if (!env_.devices) {
    Fail(t, "there are no devices");
    t.Claim = TFileLock();
    return true;
  }
  std::string why;
  const std::string title = FileTitle(t, channel->Rec);
  const std::filesystem::path file = FileFor(t, channel->Name(), title, why);
  if (file.empty()) {
    Fail(t, why);
    t.Claim = TFileLock();
    return true;
  }
  // Known as this timer's before the device is asked for: a viewer whose
  // device it takes asks which channel it records.
  auto recorder = std::make_shared<TTimerRecorder>(*env_.devices);
  t.Recorder = recorder;
  t.Starting = true;
  // With no options function, a recording includes all audio, teletext and subtitles.
  const TRecordOptions options = env_.options ? env_.options() : TRecordOptions{};
  if (const core::Status s = recorder->Acquire(channel->Rec, file, options); !s.ok()) {
    t.Recorder.reset();
    t.Starting = false;
    Fail(t, s.message());
    t.Claim = TFileLock();
    return true;
  }
  // The worker writes the status and the done part reads it, after work has returned.
  auto tuned = std::make_shared<core::Status>(core::Status::Ok());
  RunTask(
      recorder,
      [recorder, tuned] {
        // An exception from tuning becomes a failed status, so it does not leave the worker.
        try {
          *tuned = recorder->Tune();
        } catch (const std::exception& e) {
          *tuned = core::Status::Error(std::string("tuning failed: ") + e.what());
        }
      },
      [this, number = t.Number, recorder, tuned, file] { StartDone(number, recorder, *tuned, file); });
  return true;
}

void TVCR::StartDone(int number, const std::shared_ptr<TTimerRecorder>& recorder, const core::Status& tuned,
                     const std::filesystem::path& file) {
  Change([&] {
    // EndTuning comes first: a device taken while it tuned is given back now.
    recorder->EndTuning();
    const auto it = std::find_if(timers_.begin(), timers_.end(),
                                 [&](const auto& t) { return t->Number == number && t->Recorder == recorder; });
    if (it == timers_.end()) {
      // Removed (here or by another copy) while it started.
      Retire(recorder, number, "timer " + std::to_string(number) + " (removed)");
      return 0;
    }
    TRecording& t = **it;
    t.Starting = false;
    changed_ = true;
    // Not Running here means the device was lost during tuning and EndTuning has just released it.
    if (!tuned.ok() || !recorder->Running()) {
      t.StopAfterStart.reset();
      t.Recorder.reset();
      Fail(t, tuned.ok() ? "stopped: " + recorder->Error() : tuned.message());
      Retire(recorder, number, Describe(t));
      t.Claim = TFileLock();
      return 0;
    }
    // Disabled, stopped or ended meanwhile: it is not reported as started.
    if (!t.StopAfterStart && (t.End() <= Now() || !t.Entry.enabled || t.StopRequested))
      t.StopAfterStart = TAfterStop::EndWhenOverOrInstant;
    if (t.StopAfterStart) {
      const TAfterStop after = *t.StopAfterStart;
      t.StopAfterStart.reset();
      BeginStop(t, after, false);
      return 0;
    }
    // A recording cut off earlier keeps its first file in its history; this file is its next part.
    const bool resumed = t.History.state == TTimerState::Recording && !t.History.file.empty();
    if (!resumed) t.History.file = file;
    t.History.state = TTimerState::Recording;
    t.History.message.clear();
    t.Files.push_back(file);
    // A working start clears the retry wait, so a later loss may be retried at once.
    t.LastAttempt.reset();
    Emit(TVCREventKind::Started, t.Number,
         std::string(resumed ? "resumed " : "started ") + Describe(t) + " into " + file.string());
    return 0;
  });
}

std::string TVCR::FileTitle(const TRecording& t, const channels::TTuningRecord& tuning) const {
  // A named timer uses its title. Otherwise the guide's event is looked up, at the start for an
  // instant recording and at the middle of the window for a timer; for example, 20:00 to 22:00
  // looks at 21:00.
  if (!t.Instant && !t.Entry.title.empty()) return t.Entry.title;
  if (env_.guide) {
    const TSystemTime at = t.Instant ? t.Start() : t.Start() + (t.End() - t.Start()) / 2;
    if (const epg::TEPGEventPtr ev = env_.guide->EventAt(channels::TChannelKey::Of(tuning), LocalDateTime(at)))
      return epg::Title(*ev, "");
  }
  return t.Entry.title;
}

std::filesystem::path TVCR::FileFor(const TRecording& t, const std::string& channel, const std::string& title,
                                    std::string& why) const {
  // A recording that was cut off (the program was killed) goes on in the
  // next part of its file.
  if (t.History.state == TTimerState::Recording && !t.History.file.empty()) {
    // Parts 1 to 99 are tried and the first free name wins; when all are taken, a new recording
    // name is made.
    for (int part = 1; part < 100; ++part) {
      const std::filesystem::path p = SplitPartName(t.History.file, part);
      std::error_code ec;
      // symlink_status makes a dangling link count as taken.
      if (!std::filesystem::exists(std::filesystem::symlink_status(p, ec))) return p;
    }
  }
  const std::filesystem::path folder = env_.recordingFolder ? env_.recordingFolder() : std::filesystem::path();
  std::error_code ec;
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  // A folder that is empty, cannot be made, or is not a directory fails the start with the reason
  // in why.
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
    why = "the recording folder " + folder.string() + " cannot be created";
    return {};
  }
  // The new file's name is built from the current local time, the channel and the title.
  const std::time_t now = std::chrono::system_clock::to_time_t(Now());
  std::tm local{};
  localtime_r(&now, &local);
  return FreeRecordingName(folder, RecordingBaseName(local, channel, title), RecordingExtension(kRecordTS, false));
}

void TVCR::Fail(TRecording& t, std::string text, TTimerState state) {
  // Each reason is reported once, however often the start is tried again.
  const bool fresh = t.History.message != text || t.History.state != state;
  t.History.state = state;
  t.History.message = text;
  if (fresh) {
    Emit(state == TTimerState::Missed ? TVCREventKind::Missed : TVCREventKind::Failed, t.Number,
         Describe(t) + ": " + text);
    // changed_ is set only for a new reason, so a start that keeps failing is not saved on every
    // check.
    changed_ = true;
  }
}

void TVCR::BeginStop(TRecording& t, TAfterStop after, bool byCheck) {
  if (!t.Recorder || t.Stopping) return;
  // A stop asked for during a start is remembered, and StartDone carries it out.
  if (t.Starting) {
    t.StopAfterStart = after;
    return;
  }
  t.Stopping = true;
  changed_ = true;
  const std::shared_ptr<TTimerRecorder> recorder = t.Recorder;
  // The device is free for the next one at once; only the file waits.
  recorder->Detach();
  auto outcome = std::make_shared<TTimerRecorder::TOutcome>();
  RunTask(
      recorder, [recorder, outcome] { *outcome = recorder->Finish(); },
      [this, number = t.Number, recorder, description = Describe(t), outcome, after, byCheck] {
        StopDone(number, recorder, description, *outcome, after, byCheck);
      });
}

// For a recorder whose timer is gone or about to go: it is stopped like any other, and StopDone,
// finding no timer, only logs the outcome.
void TVCR::Retire(const std::shared_ptr<TTimerRecorder>& recorder, int number, const std::string& description) {
  recorder->Detach();
  auto outcome = std::make_shared<TTimerRecorder::TOutcome>();
  RunTask(
      recorder, [recorder, outcome] { *outcome = recorder->Finish(); },
      [this, number, recorder, description, outcome] {
        StopDone(number, recorder, description, *outcome, TAfterStop::Keep, false);
      });
}

namespace {

std::string FinishedText(const std::string& description, const TRecorderStats& stats) {
  return "finished " + description + ": " + std::to_string(stats.bytesWritten) + " bytes, " +
         std::to_string(stats.packetsDropped) + " packets dropped, " + std::to_string(stats.continuityErrors) +
         " continuity errors";
}

}  // namespace

void TVCR::StopDone(int number, const std::shared_ptr<TTimerRecorder>& recorder, const std::string& description,
                    const TTimerRecorder::TOutcome& outcome, TAfterStop after, bool byCheck) {
  Change([&] {
    const auto it = std::find_if(timers_.begin(), timers_.end(),
                                 [&](const auto& t) { return t->Number == number && t->Recorder == recorder; });
    if (it == timers_.end()) {
      // The timer went while its file was closed: the outcome goes to the log.
      if (!outcome.clean)
        Emit(TVCREventKind::Failed, number, description + ": write error: " + outcome.error);
      else if (!outcome.nothing)
        Emit(TVCREventKind::Finished, number, FinishedText(description, outcome.stats));
      return 0;
    }
    TRecording& t = **it;
    t.Recorder.reset();
    t.Stopping = false;
    // The recorder's list of files replaces the one set at the start, which held only the first.
    if (!outcome.stats.files.empty()) t.Files = outcome.stats.files;
    // Only a timer still in the Recording state gets an outcome; one that failed meanwhile keeps
    // its failure.
    if (t.History.state == TTimerState::Recording) {
      if (!outcome.clean) {
        Fail(t, "write error: " + outcome.error);
      } else if (outcome.nothing) {
        Fail(t, "the service was not found in the stream; nothing was recorded");
      } else {
        t.History.state = TTimerState::Done;
        t.History.message.clear();
        Emit(TVCREventKind::Finished, t.Number, FinishedText(description, outcome.stats));
      }
    }
    // Shutdown follows only a stop made by the check, not one the user asked for.
    if (byCheck && t.Entry.shutdown) {
      Emit(TVCREventKind::Shutdown, t.Number, "after " + Describe(t));
      if (env_.owner) env_.owner->post(kMsgVCR, kVCRAfterRecording, 0);
    }
    changed_ = true;
    // The file is written before the claim goes, so the next holder sees the
    // outcome (see Change).
    const TSystemTime now = Now();
    bool end = false;
    switch (after) {
      case TAfterStop::Keep: break;
      // Example: a lost device stopped during the window (EndWhenOver) keeps the timer for a
      // retry; the same stop after the end ends the occurrence.
      case TAfterStop::EndWhenOver: end = t.End() <= now; break;
      case TAfterStop::EndWhenOverOrInstant: end = t.End() <= now || t.Instant; break;
      case TAfterStop::EndWhenInstantOrDone: end = t.Instant || t.History.state == TTimerState::Done; break;
    }
    if (end) EndOccurrence(static_cast<size_t>(it - timers_.begin()), now);
    return 0;
  });
}

void TVCR::EndOccurrence(size_t index, TSystemTime now) {
  TRecording& t = *timers_[index];
  // The claim goes only after the outcome is in the file (see Change).
  releasing_.push_back(std::move(t.Claim));
  const bool failed = t.History.state == TTimerState::Failed;
  // A repeating timer that finds a later day stays, with fresh state for that day.
  if (!t.Instant && t.Repeats() && t.MoveToNextDay(now)) {
    // The next day starts fresh; a failure stays in the log.
    t.History = {};
    t.StopRequested = false;
    t.LastAttempt.reset();
    t.Files.clear();
    return;
  }
  // A failed recording stays in the list to say so, until the user removes it.
  if (failed && !t.Instant) return;
  timers_.erase(timers_.begin() + static_cast<std::ptrdiff_t>(index));
}

// --- Conflicts ---

void TVCR::ComputeConflicts() {
  // Assigns devices greedily in start order. A timer shares an overlapping recording's device when
  // both are on the same transponder and the channel is unencrypted, is the same service, or the
  // device has a CI. Otherwise it takes the first free present device with the right tuner type
  // and group, with a CI when the channel is encrypted.
  if (!env_.devices) return;
  const TSystemTime now = Now();
  std::vector<TRecording*> order;
  for (auto& t : timers_) {
    // Every timer starts as free; disabled, past and unknown-channel timers stay free because they
    // are never placed.
    t->DeviceFree = true;
    order.push_back(t.get());
  }
  // stable_sort keeps list order among timers that start together.
  std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->Start() < b->Start(); });
  struct Slot {
    TRecording* timer = nullptr;
    channels::TTuningRecord tuning;
    int device = -1;
  };
  std::vector<Slot> slots;
  const hardware::TDVBDevice& devices = *env_.devices;
  for (TRecording* t : order) {
    if (!t->Entry.enabled || (t->End() <= now)) continue;
    const channels::TBaseChannel* c = env_.channels ? env_.channels->FindByIDString(t->Entry.channelId) : nullptr;
    if (!c) continue;
    const TSystemTime start = t->Start();
    // Slots whose timer has ended by this start free their device.
    std::erase_if(slots, [&](const Slot& s) { return s.timer->End() <= start; });
    const bool encrypted = (c->Rec.Flags & channels::kFlagEncrypted) != 0;
    int device = -1;
    for (const Slot& s : slots)
      if (channels::SameTransponder(s.tuning, c->Rec) &&
          (!encrypted || s.tuning.SID == c->Rec.SID ||
           devices.EntryAt(static_cast<size_t>(s.device)).HasOption(hardware::THardwareOption::HasCI))) {
        device = s.device;
        break;
      }
    if (device < 0) {
      // The loop stops at the first suitable device, because the condition tests device < 0.
      for (size_t i = 0; i < devices.Count() && device < 0; ++i) {
        const hardware::TDeviceEntry& e = devices.EntryAt(i);
        if (e.Status == hardware::kStatusDoNotUse || !e.Present || e.TunerType != c->Rec.TunerType) continue;
        // The group is a bit in e.Groups. Example: group 2 with Groups 0b0101 matches because bit
        // 2 is set; groups 8 and above never match.
        if (c->Rec.Group >= 8 || !(e.Groups >> c->Rec.Group & 1)) continue;
        if (encrypted && !e.HasOption(hardware::THardwareOption::HasCI)) continue;
        if (std::any_of(slots.begin(), slots.end(), [&](const Slot& s) { return s.device == static_cast<int>(i); }))
          continue;
        device = static_cast<int>(i);
      }
    }
    if (device < 0 || slots.size() >= kMaxSlots) {
      t->DeviceFree = false;
      continue;
    }
    slots.push_back({t, c->Rec, device});
  }
}

// --- Questions ---

bool TVCR::IsRecording() const {
  return std::any_of(timers_.begin(), timers_.end(), [](const auto& t) { return t->IsRecording(); });
}

// A null device is never held.
bool TVCR::HoldsDevice(const hardware::TDVBHardware* device) const {
  return device && std::any_of(timers_.begin(), timers_.end(), [&](const auto& t) {
           return t->Recorder && t->Recorder->Running() && t->Recorder->Device() == device;
         });
}

std::vector<TTimerView> TVCR::Timers() const {
  std::vector<TTimerView> out;
  // Every number comes from timers_, so Timer always finds it.
  for (const auto& t : timers_) out.push_back(*Timer(t->Number));
  return out;
}

std::optional<TTimerView> TVCR::Timer(int number) const {
  const TRecording* t = Find(number);
  if (!t) return std::nullopt;
  TTimerView v;
  v.number = t->Number;
  v.entry = t->Entry;
  v.history = t->History;
  v.instant = t->Instant;
  // A timer counts as recording only once its start has completed; a pending start is shown as
  // starting.
  v.recording = t->IsRecording() && !t->Starting;
  v.starting = t->Starting;
  v.stopping = t->Stopping;
  v.elsewhere = t->Elsewhere;
  v.deviceFree = t->DeviceFree;
  v.start = t->Start();
  v.end = t->End();
  v.files = t->Files;
  return v;
}

// Lets the device side name the channel a recording owner records, for example when a viewer's
// device is taken.
std::string TVCR::ChannelIdOf(const hardware::TDeviceOwner* owner) const {
  for (const auto& t : timers_)
    if (t->Recorder && &t->Recorder->Owner() == owner) return t->Entry.channelId;
  return {};
}

std::optional<TSystemTime> TVCR::NextStart() const {
  std::optional<TSystemTime> next;
  const TSystemTime now = Now();
  for (const auto& t : timers_) {
    // Running, done, disabled and already-started timers are skipped; only starts still ahead
    // count.
    if (!t->Entry.enabled || t->Recorder || t->History.state == TTimerState::Done || t->Start() <= now) continue;
    if (!next || t->Start() < *next) next = t->Start();
  }
  return next;
}

}  // namespace vantoro::record

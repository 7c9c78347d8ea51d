// The timer recordings on the injectable clock: starts and stops at the
// second, repeats, daylight-saving changes and clock jumps, devices shared,
// taken and lacking, failures reported, resumed recordings, and two copies of
// the program on one "recordings.ini".

#include "record/VCR.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <map>

#include "channels/BaseChannel.h"
#include "channels/ChannelList.h"
#include "hardware/DeviceList.h"
#include "../hardware/FakeDevice.h"
#include "support/PacketFilter.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro;
using namespace vantoro::record;
using hardware::test::TFakeDevice;
using hardware::test::TFakeDeviceClass;
using vantoro::test::PacketsOfPIDs;
using vantoro::test::ReadText;
using vantoro::test::TempDir;
using vantoro::test::WriteText;
using std::chrono::seconds;

// test-064-head.ts: service 1, PMT PID 0x1000, H.264 on 0x100, MPEG audio on 0x101.
std::string Capture() { return ReadText(std::string(VANTORO_TEST_DATA_DIR) + "/broadcast/test-064-head.ts"); }

// Sets the same summer-time TZ rule as the timer-file tests for its lifetime. When destroyed, it
// puts the old value back, or unsets TZ if there was none. As a member of VCRTest it covers each
// test, including the At calls in the test bodies.
class ZoneScope {
 public:
  ZoneScope() {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (old) saved_ = old;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// Turns a local wall time into an instant under the current TZ rule, the same conversion the
// timers use. So At(2026, 8, 15, 20, 0) is the instant at which a 72000 start on that date falls
// due.
TSystemTime At(int y, int mo, int d, int h, int mi, int s = 0) {
  return LocalToSystem(DateOf(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)), h * 3600 + mi * 60 + s);
}

// Holds the timers' tasks until the test runs them, so the order of work,
// done parts and the user's actions is the test's.
class ManualTasks final : public ITimerTasks {
 public:
  // Run only queues the pair; neither part runs until the test calls RunWork, WaitForWork, Deliver
  // or RunAll.
  void Run(std::function<void()> work, std::function<void()> done) override {
    waiting_.push_back({std::move(work), std::move(done)});
  }
  // Runs every queued work but keeps each done part, as waiting for a real worker would. The copy
  // calls this when it ends, which is why each ManualTasks must outlive its Rig's copy.
  void WaitForWork() override {
    while (!waiting_.empty()) RunWork();
  }
  // The oldest work, on this thread as if on the worker; its done part waits.
  void RunWork() {
    auto task = std::move(waiting_.front());
    waiting_.pop_front();
    task.first();
    finished_.push_back(std::move(task.second));
  }
  // Runs the done parts oldest first, as the controlling thread would when results come back.
  void Deliver() {
    while (!finished_.empty()) {
      auto done = std::move(finished_.front());
      finished_.pop_front();
      done();
    }
  }
  // Loops until both queues are empty, because a done part may queue new work.
  void RunAll() {
    while (!waiting_.empty() || !finished_.empty()) {
      WaitForWork();
      Deliver();
    }
  }
  size_t Waiting() const { return waiting_.size(); }

 private:
  std::deque<std::pair<std::function<void()>, std::function<void()>>> waiting_;
  std::deque<std::function<void()>> finished_;
};

// Devices, channels, a clock and the timer file of one copy of the program.
class Rig {
 public:
  // dir_ binds to the shared folder when one is given, so two Rigs use one recordings.ini like two
  // copies of the program; otherwise it binds to this Rig's own folder.
  explicit Rig(TSystemTime start, int devices = 1, const TempDir* shared = nullptr)
      : clock_(start), dir_(shared ? *shared : own_) {
    // Registers the fake device class for the BDA type, so allocating an entry creates a
    // TFakeDevice that Device() can find.
    table_.Set(hardware::kDeviceTypeBDA, &cls_);
    for (int i = 0; i < devices; ++i) {
      hardware::TDeviceEntry* e = list.NewEntry(hardware::kDeviceTypeBDA);
      e->Key = e->Name = e->InstID = "dev" + std::to_string(i);
      e->TunerType = channels::kTerrestrial;
      e->DeviceNr = i;
      e->Present = true;
    }
    // Two services on one multiplex, one on another.
    AddChannel("One", 506000, 1);
    AddChannel("Two", 506000, 2);
    AddChannel("Far", 618000, 1);
  }

  TVCR& Make() {
    TVCREnvironment env;
    env.clock = &clock_.wall();
    env.devices = &list;
    env.channels = &channels;
    env.file = dir_ / "recordings.ini";
    // The folder is read through this lambda when it is needed, not copied here.
    env.recordingFolder = [this] { return folder; };
    env.owner = &messages;
    env.tasks = tasks;
    vcr = std::make_unique<TVCR>(env);
    // ListChanged events are dropped, so Count sees only starts, finishes, failures and misses.
    vcr->SetListener([this](const TVCREvent& e) {
      if (e.kind != TVCREventKind::ListChanged) events.push_back(e);
    });
    return *vcr;
  }

  std::string Id(const std::string& name) const {
    for (int i = 0; const channels::TBaseChannel* c = channels.ChannelAt(i); ++i)
      if (c->Name() == name) return c->IDString();
    return {};
  }

  // The title "T" ends up in each recording's file name, as the first test checks.
  TTimerEntry Timer(const std::string& channel, int32_t date, int start, int end, std::string days = kNoDays) {
    TTimerEntry e;
    e.title = "T";
    e.channelId = Id(channel);
    e.date = date;
    e.startTime = start;
    e.endTime = end;
    e.days = std::move(days);
    return e;
  }

  void Advance(std::chrono::seconds s) { clock_.advance(s); }
  // Sets the wall clock (jumps as a user or NTP would make them).
  void SetNow(TSystemTime t) { clock_.advance(t - clock_.wall().now()); }
  TSystemTime Now() const { return const_cast<core::ManualClock&>(clock_).wall().now(); }
  // Runs the check once a second until the point.
  void RunUntil(TSystemTime t) {
    // Steps first, then checks, so the last check runs at t itself; when the clock is already at
    // or past t, no check runs at all.
    while (Now() < t) {
      Advance(seconds(1));
      vcr->Check();
    }
  }
  // Returns null until an allocation has created the device for list entry n.
  TFakeDevice* Device(int n) {
    for (TFakeDevice* d : cls_.created)
      if (list.IndexOfHardware(d) == n) return d;
    return nullptr;
  }
  void Feed(int device, const std::string& ts) {
    // Dispatches every whole 188-byte packet of ts in one call; a trailing partial packet is left
    // out.
    Device(device)->DispatchPackets(reinterpret_cast<const uint8_t*>(ts.data()), ts.size() / 188);
  }
  size_t Count(TVCREventKind kind) const {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](auto& e) { return e.kind == kind; }));
  }
  std::vector<std::filesystem::path> Recordings() const {
    std::vector<std::filesystem::path> out;
    // Passing an error code means a recording folder that was never made gives an empty list
    // instead of an exception. The paths are sorted so their order does not depend on the
    // directory.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  channels::TChannelList channels;
  hardware::TDVBDevice list{table_, {}};
  std::unique_ptr<TVCR> vcr;
  std::vector<TVCREvent> events;
  std::filesystem::path folder;
  core::QueueMessagePort messages;
  ITimerTasks* tasks = nullptr;  // none: the tasks run at once

 private:
  void AddChannel(const std::string& name, uint32_t frequency, uint16_t sid) {
    channels::TTuningRecord r;
    r.TunerType = channels::kTerrestrial;
    r.Frequency = frequency;
    r.SID = sid;
    r.PMTPID = 0x1000;
    r.VPID = 0x100;
    r.APID = 0x101;
    channels.AddChannel(std::make_unique<channels::TBaseChannel>(r, "", name, ""));
  }

  core::ManualClock clock_;
  TempDir own_;
  const TempDir& dir_;
  TFakeDeviceClass cls_;
  hardware::TDeviceClassTable table_;

 public:
  std::filesystem::path Dir() const { return dir_.path(); }
};

class VCRTest : public ::testing::Test {
 protected:
  ZoneScope zone_;
};

// The clock starts two seconds early; the timer runs from 72000 to 72010, that is 20:00:00 to
// 20:00:10 local time.
TEST_F(VCRTest, StartsAndStopsAtTheSecondAndRecordsTheService) {
  Rig rig(At(2026, 8, 15, 19, 59, 58));
  rig.folder = rig.Dir() / "rec";
  TVCR& vcr = rig.Make();
  TTimerEntry entry = rig.Timer("One", DateOf(2026, 8, 15), 72000, 72010);
  entry.shutdown = true;
  const int n = vcr.AddTimer(entry);
  ASSERT_GE(n, 0);
  // There is no start at 19:59:59; the start comes with the check at 20:00:00 exactly.
  rig.RunUntil(At(2026, 8, 15, 19, 59, 59));
  EXPECT_FALSE(vcr.IsRecording());
  rig.RunUntil(At(2026, 8, 15, 20, 0, 0));
  ASSERT_TRUE(vcr.IsRecording()) << (rig.events.empty() ? "" : rig.events.back().text);
  const std::string capture = Capture();
  rig.Feed(0, capture);
  rig.RunUntil(At(2026, 8, 15, 20, 0, 9));
  EXPECT_TRUE(vcr.IsRecording());
  // Still recording at 20:00:09, stopped at 20:00:10: the end second itself is not recorded.
  rig.RunUntil(At(2026, 8, 15, 20, 0, 10));
  EXPECT_FALSE(vcr.IsRecording());
  EXPECT_TRUE(vcr.Timers().empty());  // a finished single timer goes
  EXPECT_EQ(rig.Count(TVCREventKind::Finished), 1u);
  // The after-recording notification of a timer with the shutdown flag.
  const auto message = rig.messages.tryTake();
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->msg, kMsgVCR);
  EXPECT_EQ(message->wParam, kVCRAfterRecording);
  const auto files = rig.Recordings();
  ASSERT_EQ(files.size(), 1u);
  // The file name holds the local start time, the channel name and the title. The file keeps only
  // the capture's PAT, PMT, video and audio packets.
  EXPECT_NE(files[0].filename().string().find("08-15 20-00-00_One T.ts"), std::string::npos) << files[0];
  EXPECT_EQ(ReadText(files[0]), PacketsOfPIDs(capture, {0, 0x1000, 0x100, 0x101}));
  // The device was given back.
  EXPECT_EQ(rig.list.EntryAt(0).Hardware, nullptr);
}

// Day strings start at Monday, so "----T--" is Friday and "-----TT" is Saturday and Sunday. Each
// case jumps to one second before its first occurrence, records it, and checks the date the timer
// moves to.
TEST_F(VCRTest, RepeatsCrossMidnightAndWeekEnds) {
  struct Case {
    const char* what;
    int day;          // August 2026: the 14th is a Friday
    int start, end;   // seconds of the day
    const char* days;
    int nextDay;      // date of the next occurrence after the first has run
    int64_t hours;    // length of the occurrence
  };
  // 23:30 to 00:30 lasts one hour across midnight, so its end lies on the next day. The 12th is a
  // Wednesday, so a Friday-only timer dated that day first runs on the 14th and next on the 21st.
  const Case cases[] = {
      {"23:30 to 00:30 ends the next day", 14, 84600, 1800, "TTTTTTT", 15, 1},
      {"Friday only moves a week on", 14, 72000, 75600, "----T--", 21, 1},
      {"the week end: Saturday, then Sunday", 15, 84600, 1800, "-----TT", 16, 1},
      {"Sunday night to Monday, then Saturday", 16, 84600, 1800, "-----TT", 22, 1},
      {"a date off the days moves to the first day", 12, 72000, 75600, "----T--", 21, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(At(2026, 8, 10, 12, 0));
    rig.folder = rig.Dir() / "rec";
    TVCR& vcr = rig.Make();
    const int n = vcr.AddTimer(rig.Timer("One", DateOf(2026, 8, c.day), c.start, c.end, c.days));
    ASSERT_GE(n, 0);
    // Timer(n) gives the start and end as instants, so the test needs no date arithmetic of its
    // own.
    auto t = *vcr.Timer(n);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::hours>(t.end - t.start).count(), c.hours);
    rig.SetNow(t.start - seconds(1));
    rig.RunUntil(t.start);
    ASSERT_TRUE(vcr.IsRecording());
    rig.Feed(0, Capture());
    rig.RunUntil(t.end);
    EXPECT_FALSE(vcr.IsRecording());
    const auto next = vcr.Timer(n);
    ASSERT_TRUE(next.has_value()) << "a repeating timer stays";
    EXPECT_EQ(DateText(next->entry.date), DateText(DateOf(2026, 8, c.nextDay)));
    EXPECT_EQ(next->history.state, TTimerState::Waiting);
    // There is one file per case, because only the first occurrence ran.
    EXPECT_EQ(rig.Recordings().size(), 1u);
  }
}

TEST_F(VCRTest, DaylightSavingChangesDoNotMoveTimers) {
  struct Case {
    const char* what;
    TSystemTime added;
    int32_t date;
    int start;
    int64_t utcStart;  // of the timer
  };
  auto utc = [](int y, int mo, int d, int h, int mi) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    return static_cast<int64_t>(timegm(&tm));
  };
  // Each timer is added on a day under the other offset and must still start at its own day's
  // offset: 20:00 on 29 March is 18:00 UTC, and 20:00 on 25 October is 19:00 UTC. A start of 9000
  // is 02:30, the skipped or repeated hour.
  const Case cases[] = {
      {"spring: 20:00 summer time after a winter evening", At(2026, 3, 28, 20, 0), DateOf(2026, 3, 29), 72000,
       utc(2026, 3, 29, 18, 0)},
      {"autumn: 20:00 winter time after a summer evening", At(2026, 10, 24, 20, 0), DateOf(2026, 10, 25), 72000,
       utc(2026, 10, 25, 19, 0)},
      {"the skipped hour starts at the jump", At(2026, 3, 29, 0, 0), DateOf(2026, 3, 29), 9000,
       utc(2026, 3, 29, 1, 0)},
      {"the repeated hour starts the first time", At(2026, 10, 25, 0, 0), DateOf(2026, 10, 25), 9000,
       utc(2026, 10, 25, 0, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(c.added);
    rig.folder = rig.Dir() / "rec";
    TVCR& vcr = rig.Make();
    ASSERT_GE(vcr.AddTimer(rig.Timer("One", c.date, c.start, c.start + 3600)), 0);
    const auto start = std::chrono::system_clock::from_time_t(c.utcStart);
    // The checks one second before and at the expected instant mean a start an hour off would fail
    // one of them.
    rig.SetNow(start - seconds(2));
    rig.RunUntil(start - seconds(1));
    EXPECT_FALSE(vcr.IsRecording());
    rig.RunUntil(start);
    EXPECT_TRUE(vcr.IsRecording());
  }
}

TEST_F(VCRTest, ClockJumps) {
  // Timer a runs from 20:00 to 20:30 on One, and b from 21:00 to 21:30 on Two.
  Rig rig(At(2026, 8, 15, 19, 0));
  rig.folder = rig.Dir() / "rec";
  TVCR& vcr = rig.Make();
  const int a = vcr.AddTimer(rig.Timer("One", DateOf(2026, 8, 15), 72000, 73800));
  const int b = vcr.AddTimer(rig.Timer("Two", DateOf(2026, 8, 15), 75600, 77400));
  rig.RunUntil(At(2026, 8, 15, 20, 0));
  ASSERT_TRUE(vcr.Timer(a)->recording);
  rig.Feed(0, Capture());
  // Set back an hour: the recording goes on, nothing starts twice.
  rig.SetNow(At(2026, 8, 15, 19, 10));
  vcr.Check();
  EXPECT_TRUE(vcr.Timer(a)->recording);
  EXPECT_EQ(rig.Count(TVCREventKind::Started), 1u);
  // Back near a's end: the end instant stops a even though the clock passed 20:00 twice, and a
  // single timer then leaves the list.
  rig.SetNow(At(2026, 8, 15, 20, 29, 59));
  rig.RunUntil(At(2026, 8, 15, 20, 30));
  EXPECT_FALSE(vcr.Timer(a).has_value());
  // Set forward past the second timer: it is reported as missed, not skipped silently.
  rig.SetNow(At(2026, 8, 15, 23, 0));
  vcr.Check();
  EXPECT_FALSE(vcr.Timer(b).has_value());
  EXPECT_EQ(rig.Count(TVCREventKind::Missed), 1u);
  EXPECT_EQ(rig.Count(TVCREventKind::Started), 1u);
}

// Timer a runs 20:00 to 21:00 on One and b runs 20:30 to 21:30. deviceFree is what the copy
// foresees when a timer is added, before any check runs.
TEST_F(VCRTest, OverlapsOnOneAndTwoDevices) {
  struct Case {
    int devices;
    const char* second;  // channel of the second timer
    bool secondRecords;
    bool conflict;
  };
  const Case cases[] = {
      {1, "Far", false, true},   // another multiplex, one device
      {2, "Far", true, false},   // another multiplex, a second device
      {1, "Two", true, false},   // the same multiplex shares the device
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.devices) + " devices, " + c.second);
    Rig rig(At(2026, 8, 15, 19, 0), c.devices);
    rig.folder = rig.Dir() / "rec";
    TVCR& vcr = rig.Make();
    const int a = vcr.AddTimer(rig.Timer("One", DateOf(2026, 8, 15), 72000, 75600));
    const int b = vcr.AddTimer(rig.Timer(c.second, DateOf(2026, 8, 15), 73800, 77400));
    EXPECT_TRUE(vcr.Timer(a)->deviceFree);
    EXPECT_EQ(vcr.Timer(b)->deviceFree, !c.conflict);
    rig.RunUntil(At(2026, 8, 15, 20, 30));
    EXPECT_TRUE(vcr.Timer(a)->recording);
    EXPECT_EQ(vcr.Timer(b)->recording, c.secondRecords);
    if (!c.secondRecords) {
      // Reported once, with the reason, and tried again while it is due.
      EXPECT_EQ(vcr.Timer(b)->history.state, TTimerState::Failed);
      EXPECT_EQ(rig.Count(TVCREventKind::Failed), 1u);
      // Running one second past a's end lets the stop at 21:00 and b's retry both fall inside the
      // run.
      rig.RunUntil(At(2026, 8, 15, 21, 0, 1));
      EXPECT_TRUE(vcr.Timer(b)->recording) << "the device is free once the first has ended";
    }
  }
}

TEST_F(VCRTest, ARecordingSharesTheWatchedTransponderAndTakesAnotherFromLiveViewing) {
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same ? "same multiplex" : "other multiplex");
    Rig rig(At(2026, 8, 15, 19, 59, 59));
    rig.folder = rig.Dir() / "rec";
    TVCR& vcr = rig.Make();
    // Live viewing of "One" holds the only device.
    hardware::TDeviceOwner live("TfrmMain", hardware::kOwnerLive);
    int taken = 0;
    hardware::TDVBHardware* liveDevice = nullptr;
    live.OnNotify = [&](uint8_t reason, hardware::TDeviceOwner*) {
      if (reason == hardware::kNotifyTaken) ++taken;
      rig.list.ReleaseHardware(liveDevice, live);
      return true;
    };
    const channels::TBaseChannel* one = rig.channels.FindByIDString(rig.Id("One"));
    liveDevice = rig.list.AllocateHardware(one->Rec, live);
    ASSERT_NE(liveDevice, nullptr);
    ASSERT_TRUE(liveDevice->SetTuner(one->Rec, true));
    // Two lies on One's multiplex and can share the tuned device. Far needs another frequency, so
    // the recording, which ranks above live viewing, takes the device.
    ASSERT_GE(vcr.AddTimer(rig.Timer(same ? "Two" : "Far", DateOf(2026, 8, 15), 72000, 72060)), 0);
    rig.RunUntil(At(2026, 8, 15, 20, 0));
    EXPECT_TRUE(vcr.IsRecording());
    EXPECT_EQ(taken, same ? 0 : 1);
    // The test expects liveDevice to stay non-null only when the device is shared; then live
    // viewing and the recording both own it.
    EXPECT_EQ(liveDevice != nullptr, same);
    if (liveDevice) {
      EXPECT_EQ(liveDevice->Owners().size(), 2u);
      rig.list.ReleaseHardware(liveDevice, live);
    }
  }
}

TEST_F(VCRTest, ARecordingLosesItsDeviceOnlyToAHigherRankAndSaysSo) {
  Rig rig(At(2026, 8, 15, 19, 59, 59));
  rig.folder = rig.Dir() / "rec";
  TVCR& vcr = rig.Make();
  const int a = vcr.AddTimer(rig.Timer("One", DateOf(2026, 8, 15), 72000, 75600));
  rig.RunUntil(At(2026, 8, 15, 20, 0));
  ASSERT_TRUE(vcr.IsRecording());
  const channels::TBaseChannel* far = rig.channels.FindByIDString(rig.Id("Far"));
  // Live viewing ranks below a recording: it gets no device.
  hardware::TDeviceOwner live("TfrmMain", hardware::kOwnerLive);
  EXPECT_EQ(rig.list.AllocateHardware(far->Rec, live), nullptr);
  // Another recording of a higher priority takes it.
  hardware::TDeviceOwner urgent("urgent", hardware::kOwnerRecording);
  // A recording owner with priority 10 outranks the running timer.
  urgent.OnGetPriority = [] { return 10; };
  hardware::TDVBHardware* d = rig.list.AllocateHardware(far->Rec, urgent);
  ASSERT_NE(d, nullptr);
  // The loss is noticed on the next check: the timer fails, its message names the taker, and it
  // stays in the list.
  vcr.Check();
  EXPECT_FALSE(vcr.Timer(a)->recording);
  EXPECT_EQ(vcr.Timer(a)->history.state, TTimerState::Failed);
  EXPECT_NE(vcr.Timer(a)->history.message.find("taken by urgent"), std::string::npos) << vcr.Timer(a)->history.message;
  rig.list.ReleaseHardware(d, urgent);
}

TEST_F(VCRTest, AFailedStartIsReportedAndAWriteErrorStaysInTheList) {
  Rig rig(At(2026, 8, 15, 19, 59, 59));
  rig.folder = rig.Dir() / "rec";
  TVCR& vcr = rig.Make();
  // Timer a records One. Timer b names a channel id that is not in the list, so it fails at its
  // start.
  const int a = vcr.AddTimer(rig.Timer("One", DateOf(2026, 8, 15), 72000, 72060));
  TTimerEntry gone = rig.Timer("One", DateOf(2026, 8, 15), 72000, 72060);
  gone.channelId = "77|Gone";
  const int b = vcr.AddTimer(gone);
  rig.RunUntil(At(2026, 8, 15, 20, 0));
  EXPECT_EQ(vcr.Timer(b)->history.state, TTimerState::Failed);
  EXPECT_NE(vcr.Timer(b)->history.message.find("not in the channel list"), std::string::npos);
  // The folder goes before the service's tables arrive: the file cannot be made.
  std::filesystem::remove_all(rig.folder);
  // A plain file in place of the folder makes creating the recording file fail once the fed
  // capture brings the PMT.
  WriteText(rig.folder, "not a folder");
  rig.Feed(0, Capture());
  rig.RunUntil(At(2026, 8, 15, 20, 0, 5));
  ASSERT_EQ(vcr.Timer(a)->history.state, TTimerState::Failed);
  EXPECT_NE(vcr.Timer(a)->history.message.find("write error"), std::string::npos) << vcr.Timer(a)->history.message;
  EXPECT_FALSE(vcr.IsRecording());
  // Two more minutes of checks pass both ends: neither timer is retried or removed, and each
  // failure is reported once.
  rig.RunUntil(At(2026, 8, 15, 20, 2));
  // Both stay to say so, each reported once.
  ASSERT_TRUE(vcr.Timer(a) && vcr.Timer(b));
  EXPECT_EQ(rig.Count(TVCREventKind::Failed), 2u);
  EXPECT_EQ(rig.Count(TVCREventKind::Started), 1u) << "a write error is not retried";
  // The list as saved says so too.
  EXPECT_NE(ReadText(rig.Dir() / "recordings.ini").find("write error"), std::string::npos);
}

TEST_F(VCRTest, AKilledProgramResumesIntoTheNextPart) {
  // Both copies use one folder, so the second reads the timer the first left in recordings.ini.
  TempDir shared;
  const std::string capture = Capture();
  std::filesystem::path first;
  {
    Rig rig(At(2026, 8, 15, 19, 59, 59), 1, &shared);
    rig.folder = shared / "rec";
    TVCR& vcr = rig.Make();
    ASSERT_GE(vcr.AddTimer(rig.Timer("One", DateOf(2026, 8, 15), 72000, 75600)), 0);
    rig.RunUntil(At(2026, 8, 15, 20, 0));
    rig.Feed(0, capture);
    // The first part's file name comes from the history the first copy kept.
    first = vcr.Timers()[0].history.file;
    // The copy ends without stopping its timers, as a killed one would.
  }
  Rig rig(At(2026, 8, 15, 20, 10), 1, &shared);
  rig.folder = shared / "rec";
  TVCR& vcr = rig.Make();
  // Loaded at 20:10, inside the timer: the check resumes it into a second part file,
  // SplitPartName(first, 1), which receives the same packets as the first part.
  vcr.Load();
  ASSERT_EQ(vcr.Timers().size(), 1u);
  vcr.Check();
  ASSERT_TRUE(vcr.IsRecording());
  rig.Feed(0, capture);
  rig.RunUntil(At(2026, 8, 15, 21, 0));
  const auto files = rig.Recordings();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(ReadText(first), PacketsOfPIDs(capture, {0, 0x1000, 0x100, 0x101}));
  EXPECT_EQ(ReadText(SplitPartName(first, 1)), ReadText(first));
}

TEST_F(VCRTest, ARecordingCutOffAndNotResumedBeforeItsEndSaysSo) {
  TempDir shared;
  {
    Rig rig(At(2026, 8, 15, 19, 59, 59), 1, &shared);
    rig.folder = shared / "rec";
    TVCR& vcr = rig.Make();
    ASSERT_GE(vcr.AddTimer(rig.Timer("One", DateOf(2026, 8, 15), 72000, 75600)), 0);
    rig.RunUntil(At(2026, 8, 15, 20, 0));
    ASSERT_TRUE(vcr.IsRecording());
  }
  // Reopened at 22:00, after the 21:00 end: the timer left recording is marked failed with "cut
  // off" and is not started.
  Rig rig(At(2026, 8, 15, 22, 0), 1, &shared);
  rig.folder = shared / "rec";
  TVCR& vcr = rig.Make();
  vcr.Load();
  vcr.Check();
  ASSERT_EQ(vcr.Timers().size(), 1u);
  EXPECT_EQ(vcr.Timers()[0].history.state, TTimerState::Failed);
  EXPECT_NE(vcr.Timers()[0].history.message.find("cut off"), std::string::npos);
  EXPECT_FALSE(vcr.IsRecording());
}

TEST_F(VCRTest, TwoCopiesShareTheFileAndNeverRecordATimerTwice) {
  // Both copies read and write one recordings.ini but record into folders of their own.
  TempDir shared;
  Rig a(At(2026, 8, 15, 19, 59, 58), 1, &shared);
  Rig b(At(2026, 8, 15, 19, 59, 58), 1, &shared);
  a.folder = shared / "recA";
  b.folder = shared / "recB";
  TVCR& first = a.Make();
  TVCR& second = b.Make();
  const int n = first.AddTimer(a.Timer("One", DateOf(2026, 8, 15), 72000, 72060));
  ASSERT_GE(n, 0);
  // A check rereads the shared file, so the second copy sees the timer the first one added.
  second.Check();
  ASSERT_EQ(second.Timers().size(), 1u) << "the other copy sees the new timer";
  // Three seconds from 19:59:58 bring both clocks to 20:00:01. The first copy is checked first
  // each time and is the one that records; the second marks the timer as recording elsewhere.
  for (int i = 0; i < 3; ++i) {
    a.Advance(seconds(1));
    b.Advance(seconds(1));
    first.Check();
    second.Check();
  }
  EXPECT_TRUE(first.IsRecording());
  EXPECT_FALSE(second.IsRecording());
  EXPECT_TRUE(second.Timers()[0].elsewhere);
  // A removal in the second copy stops the recording in the first.
  ASSERT_TRUE(second.DeleteTimer(second.Timers()[0].number));
  // The first copy learns of the removal from the file on its next check and stops.
  first.Check();
  EXPECT_FALSE(first.IsRecording());
  EXPECT_TRUE(first.Timers().empty());
}

TEST_F(VCRTest, AddingAndInstantRecordings) {
  Rig rig(At(2026, 8, 15, 23, 40));
  rig.folder = rig.Dir() / "rec";
  TVCR& vcr = rig.Make();
  // 23:30 to 00:30 added at 23:40 ends tomorrow, so it is taken.
  EXPECT_GE(vcr.AddTimer(rig.Timer("One", DateOf(2026, 8, 15), 84600, 1800)), 0);
  std::string why;
  // 20:00 to 21:00 on the same day is already over at 23:40, so it is refused with -1 and a
  // reason.
  EXPECT_EQ(vcr.AddTimer(rig.Timer("One", DateOf(2026, 8, 15), 72000, 75600), &why), -1);
  EXPECT_NE(why.find("passed"), std::string::npos);
  vcr.ClearAll();
  // An instant recording starts at once; a second one on the same service is refused.
  ASSERT_TRUE(vcr.AddInstant(rig.Id("Two")));
  EXPECT_TRUE(vcr.IsRecording());
  EXPECT_FALSE(vcr.AddInstant(rig.Id("Two"), &why)) << "the same service twice";
  // Instant recordings belong to this copy; they are not written to the file.
  EXPECT_EQ(ReadText(rig.Dir() / "recordings.ini").find("Two"), std::string::npos);
  // -1 stops every recording, and a stopped instant recording leaves the list.
  vcr.StopTimer(-1);
  EXPECT_TRUE(vcr.Timers().empty());
}

TEST_F(VCRTest, TuningAndClosingTheFileRunAsTasksAndTheCheckWaitsForThem) {
  // With ManualTasks, the tune and the file close wait for the test, which follows one timer
  // through both.
  ManualTasks tasks;  // outlives the copy, which waits for its work at the end
  Rig rig(At(2026, 8, 15, 19, 59, 59));
  rig.folder = rig.Dir() / "rec";
  rig.tasks = &tasks;
  TVCR& vcr = rig.Make();
  const int n = vcr.AddTimer(rig.Timer("One", DateOf(2026, 8, 15), 72000, 72010));
  rig.RunUntil(At(2026, 8, 15, 20, 0));
  // The device is held at once (no switch may take it); it is tuned by the task.
  ASSERT_NE(rig.Device(0), nullptr);
  EXPECT_TRUE(vcr.IsRecording());
  EXPECT_TRUE(vcr.Timer(n)->starting);
  EXPECT_FALSE(vcr.Timer(n)->recording);
  // The fake device records each tune; there is none yet, because the work has not run.
  EXPECT_TRUE(rig.Device(0)->tunes.empty());
  // Checks while the start is under way start nothing twice.
  rig.RunUntil(At(2026, 8, 15, 20, 0, 3));
  // There is still one task after three more checks: while the timer is starting, a check queues
  // no second start.
  EXPECT_EQ(tasks.Waiting(), 1u);
  tasks.RunWork();
  EXPECT_EQ(rig.Device(0)->tunes.size(), 1u);
  EXPECT_EQ(rig.Count(TVCREventKind::Started), 0u) << "reported when the done part is back";
  tasks.Deliver();
  EXPECT_TRUE(vcr.Timer(n)->recording);
  EXPECT_EQ(rig.Count(TVCREventKind::Started), 1u);
  const std::string capture = Capture();
  rig.Feed(0, capture);
  // The check at 20:00:10, the end, begins the stop.
  rig.RunUntil(At(2026, 8, 15, 20, 0, 10));
  // Stopping: the device is free at once, the file is closed by the task.
  EXPECT_EQ(rig.list.EntryAt(0).Hardware, nullptr);
  EXPECT_TRUE(vcr.Timer(n)->stopping);
  EXPECT_FALSE(vcr.IsRecording());
  // Two more checks queue no second close.
  rig.RunUntil(At(2026, 8, 15, 20, 0, 12));
  EXPECT_EQ(tasks.Waiting(), 1u) << "one stop only";
  EXPECT_EQ(rig.Count(TVCREventKind::Finished), 0u);
  tasks.RunAll();
  EXPECT_EQ(rig.Count(TVCREventKind::Finished), 1u);
  EXPECT_FALSE(vcr.Timer(n).has_value());
  EXPECT_FALSE(vcr.Busy());
  const auto files = rig.Recordings();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ReadText(files[0]), PacketsOfPIDs(capture, {0, 0x1000, 0x100, 0x101}));
}

TEST_F(VCRTest, ChangesWhileAStartIsUnderWay) {
  // Each case changes the timer while its start task is queued, then runs the tasks, one more
  // check and the tasks again. In every case nothing is reported as started, the copy is not busy,
  // and the device ends up free.
  enum class Act { Delete, StopAll, Disable, RemovedByAnotherCopy, EndMovedToThePast, TakenByAHigherRank };
  struct Case {
    const char* what;
    Act act;
    bool staysInList;
    bool recordsAfterwards;  // after the next check
    const char* message;     // of the timer's failure, if any
  };
  const Case cases[] = {
      {"removed", Act::Delete, false, false, ""},
      {"stopped by the user", Act::StopAll, true, false, ""},
      {"disabled", Act::Disable, true, false, ""},
      {"removed by another copy", Act::RemovedByAnotherCopy, false, false, ""},
      {"its end moved to the past", Act::EndMovedToThePast, false, false, ""},
      {"its device taken by a higher rank", Act::TakenByAHigherRank, true, false, "taken by urgent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir shared;
    ManualTasks tasks;  // outlives the copy, which waits for its work at the end
    Rig rig(At(2026, 8, 15, 19, 59, 59), 1, &shared);
    rig.folder = shared / "rec";
    rig.tasks = &tasks;
    TVCR& vcr = rig.Make();
    const int n = vcr.AddTimer(rig.Timer("One", DateOf(2026, 8, 15), 72000, 75600));
    rig.RunUntil(At(2026, 8, 15, 20, 0));
    ASSERT_TRUE(vcr.Timer(n)->starting);
    hardware::TDeviceOwner urgent("urgent", hardware::kOwnerRecording);
    urgent.OnGetPriority = [] { return 10; };
    hardware::TDVBHardware* taken = nullptr;
    switch (c.act) {
      case Act::Delete: ASSERT_TRUE(vcr.DeleteTimer(n)); break;
      case Act::StopAll: vcr.StopTimer(-1); break;
      case Act::Disable: {
        TTimerEntry e = vcr.Timer(n)->entry;
        e.enabled = false;
        ASSERT_TRUE(vcr.UpdateTimer(n, e));
        break;
      }
      case Act::RemovedByAnotherCopy: {
        Rig other(At(2026, 8, 15, 20, 0), 1, &shared);
        TVCR& second = other.Make();
        second.Load();
        ASSERT_EQ(second.Timers().size(), 1u);
        ASSERT_TRUE(second.DeleteTimer(second.Timers()[0].number));
        vcr.Check();
        break;
      }
      case Act::EndMovedToThePast: {
        TTimerEntry e = vcr.Timer(n)->entry;
        e.endTime = 71990;  // 19:59:50, and 20:00 is "not after the start": the end is tomorrow otherwise
        e.startTime = 71980;
        ASSERT_TRUE(vcr.UpdateTimer(n, e));
        break;
      }
      case Act::TakenByAHigherRank: {
        // Far needs another frequency, and urgent outranks the recording.
        taken = rig.list.AllocateHardware(rig.channels.FindByIDString(rig.Id("Far"))->Rec, urgent);
        ASSERT_NE(taken, nullptr);
        // The worker still tunes the device: it stays, held for both.
        EXPECT_EQ(taken, rig.Device(0));
        break;
      }
    }
    // The start work runs only after the change, so its done part must respect what happened in
    // between.
    tasks.RunAll();
    rig.Advance(seconds(1));
    vcr.Check();
    tasks.RunAll();
    EXPECT_EQ(vcr.Timer(n).has_value(), c.staysInList);
    EXPECT_EQ(vcr.IsRecording(), c.recordsAfterwards);
    EXPECT_EQ(rig.Count(TVCREventKind::Started), 0u) << "nothing was recorded";
    EXPECT_FALSE(vcr.Busy());
    if (vcr.Timer(n) && *c.message) {
      EXPECT_NE(vcr.Timer(n)->history.message.find(c.message), std::string::npos) << vcr.Timer(n)->history.message;
    }
    if (taken) {
      // The recording let it go; the taker keeps it.
      EXPECT_EQ(taken->Owners().size(), 1u);
      rig.list.ReleaseHardware(taken, urgent);
    }
    EXPECT_EQ(rig.list.EntryAt(0).Hardware, nullptr) << "the device was given back";
  }
}

TEST_F(VCRTest, QuittingWithTasksUnderWay) {
  // The copy is destroyed once while a tune waits and once while a file close waits.
  for (const bool starting : {true, false}) {
    SCOPED_TRACE(starting ? "a start under way" : "a file being closed");
    ManualTasks tasks;  // outlives the copy, which waits for its work at the end
    Rig rig(At(2026, 8, 15, 19, 59, 59));
    rig.folder = rig.Dir() / "rec";
    rig.tasks = &tasks;
    TVCR& vcr = rig.Make();
    vcr.AddTimer(rig.Timer("One", DateOf(2026, 8, 15), 72000, 72010));
    rig.RunUntil(At(2026, 8, 15, 20, 0));
    const std::string capture = Capture();
    if (!starting) {
      // In the closing case the start is delivered, the capture is fed and the end is reached,
      // which leaves only the close queued.
      tasks.RunAll();
      rig.Feed(0, capture);
      rig.RunUntil(At(2026, 8, 15, 20, 0, 10));
      ASSERT_EQ(tasks.Waiting(), 1u);
    }
    // The program ends: the work under way runs to its end, then everything stops.
    rig.vcr.reset();
    // Destroying the copy ran the queued work through WaitForWork and gave the device back.
    EXPECT_EQ(rig.list.EntryAt(0).Hardware, nullptr);
    // A done part that comes after the end does nothing.
    tasks.Deliver();
    const auto files = rig.Recordings();
    // Without a close, no packets reached a started recording, so no file exists; in the closing
    // case the close ran to its end.
    if (starting) {
      EXPECT_TRUE(files.empty());
    } else {
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(ReadText(files[0]), PacketsOfPIDs(capture, {0, 0x1000, 0x100, 0x101})) << "the file is complete";
    }
  }
}

TEST_F(VCRTest, ARecordingRemovedWhileItsFileIsClosedIsStillReported) {
  ManualTasks tasks;  // outlives the copy, which waits for its work at the end
  Rig rig(At(2026, 8, 15, 19, 59, 59));
  rig.folder = rig.Dir() / "rec";
  rig.tasks = &tasks;
  TVCR& vcr = rig.Make();
  const int n = vcr.AddTimer(rig.Timer("One", DateOf(2026, 8, 15), 72000, 75600));
  rig.RunUntil(At(2026, 8, 15, 20, 0));
  tasks.RunAll();
  rig.Feed(0, Capture());
  // StopTimer queues the close. Deleting the timer while it closes must lose neither the Finished
  // report nor the file.
  vcr.StopTimer(n);
  ASSERT_TRUE(vcr.Timer(n)->stopping);
  ASSERT_TRUE(vcr.DeleteTimer(n));
  tasks.RunAll();
  EXPECT_EQ(rig.Count(TVCREventKind::Finished), 1u);
  EXPECT_TRUE(vcr.Timers().empty());
  EXPECT_EQ(rig.Recordings().size(), 1u);
}

TEST_F(VCRTest, TheCommandsWorkerHandsTheResultsBackThroughThePort) {
  core::QueueMessagePort port;
  // A real worker thread posts kMsgTimerTasks to the port when a done part waits. Deliver, called
  // on this thread, runs the waiting done parts and returns how many it ran.
  TTimerWorker worker(port);  // outlives the copy, which waits for its work at the end
  Rig rig(At(2026, 8, 15, 19, 59, 59));
  rig.folder = rig.Dir() / "rec";
  rig.tasks = &worker;
  TVCR& vcr = rig.Make();
  const int n = vcr.AddTimer(rig.Timer("One", DateOf(2026, 8, 15), 72000, 72010));
  rig.RunUntil(At(2026, 8, 15, 20, 0));
  ASSERT_TRUE(vcr.Timer(n)->starting);
  // The worker's thread tunes; the port says when its result waits.
  auto message = port.take(std::chrono::seconds(20));
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->msg, kMsgTimerTasks);
  EXPECT_TRUE(vcr.Timer(n)->starting) << "the result waits for the controlling thread";
  EXPECT_EQ(worker.Deliver(), 1u);
  EXPECT_TRUE(vcr.Timer(n)->recording);
  rig.Feed(0, Capture());
  rig.RunUntil(At(2026, 8, 15, 20, 0, 10));
  // The end at 20:00:10 queues the close, and its done part comes back the same way.
  message = port.take(std::chrono::seconds(20));
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(worker.Deliver(), 1u);
  EXPECT_FALSE(worker.Busy());
  EXPECT_EQ(rig.Count(TVCREventKind::Finished), 1u);
  EXPECT_FALSE(vcr.Timer(n).has_value());
}

}  // namespace

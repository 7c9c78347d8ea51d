/*
 * Implements each controller port with objects that record what is done to them, either as text in
 * a shared Calls log or in public fields that tests set and read back. FakeDevices counts claims
 * and, when the last claim is released, clears its PID filters and its tuned record. Its Deliver
 * method routes a transport stream packet to the handlers registered on that packet's PID, so a
 * real parser registered through AddPIDFilter receives bytes. FakePlayers makes FakePlayer objects
 * numbered from 1, keeps the last one and the PID callback for the test to call, and runs the tune
 * callback before the player exists. DeferredRunner queues work until RunAll, and SwitchableRunner
 * chooses per call between that queue and running the work inline.
 */
#pragma once

// Recording stand-ins for the controller's ports: a device port that keeps
// the PID registrations and delivers packets to them, players that log what
// is done to them, a view that keeps what it was told, and task runners.

#include <utility>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controller/Ports.h"
#include "hardware/DVBHardware.h"
#include "hardware/DeviceOwner.h"

namespace vantoro::controller::test {

using Calls = std::vector<std::string>;

// Formats the SID as decimal text, so a record with SID 2 logs as "Allocate 2".
inline std::string Sid(const channels::TTuningRecord& r) { return std::to_string(r.SID); }

// Grants handle 1 to every allocation unless the SID is listed in refused. One claim count is
// shared by all allocations, so two Allocates need two Releases before the device closes.
class FakeDevices final : public IDevicePort {
 public:
  explicit FakeDevices(Calls& calls) : calls_(calls) {}

  // Tuning records of these SIDs get no device.
  std::vector<uint16_t> refused;
  // SIDs some device could receive next to a recording.
  std::vector<uint16_t> receivable;
  // Returned by SignalLevel whatever the handle.
  int32_t signal = 0;
  // Called inside Allocate, as the device list tells other owners.
  std::function<void()> duringAllocate;

  // Logs and runs duringAllocate before checking refused, so the hook fires for refused SIDs too.
  // A refused allocation leaves claims unchanged.
  TDeviceHandle Allocate(const channels::TTuningRecord& r, hardware::TDeviceOwner&) override {
    calls_.push_back("Allocate " + Sid(r));
    if (duringAllocate) duringAllocate();
    for (uint16_t s : refused)
      if (s == r.SID) return TDeviceHandle::None;
    ++claims;
    return TDeviceHandle{1};
  }
  void Release(TDeviceHandle, hardware::TDeviceOwner&) override {
    calls_.push_back("Release");
    // The device closes only when the count reaches zero. Then "Close" is logged, every PID
    // registration is dropped, and tuned is reset so that IsTunedTo stops matching.
    if (--claims == 0) {
      calls_.push_back("Close");
      filters.clear();
      tuned = {};
    }
  }
  bool CanReceive(const channels::TTuningRecord& r, const hardware::TDeviceOwner&) const override {
    for (uint16_t s : receivable)
      if (s == r.SID) return true;
    return false;
  }
  // Always succeeds. It keeps the whole record, but IsTunedTo compares only the SID.
  bool SetTuner(TDeviceHandle, const channels::TTuningRecord& r) override {
    calls_.push_back("SetTuner " + Sid(r));
    tuned = r;
    return true;
  }
  bool IsTunedTo(TDeviceHandle, const channels::TTuningRecord& r) const override { return tuned.SID == r.SID; }
  void LeaveChannel(TDeviceHandle, const channels::TTuningRecord& r) override { calls_.push_back("Leave " + Sid(r)); }
  // Duplicates are kept: adding one handler twice on a PID lists it twice there. The third
  // argument is ignored.
  bool AddPIDFilter(TDeviceHandle, uint16_t pid, uint8_t, hardware::IPacketHandler* h) override {
    filters[pid].push_back(h);
    return true;
  }
  bool DelPIDFilter(TDeviceHandle, uint16_t pid, hardware::IPacketHandler* h) override {
    // Removes h from one PID, or from every PID when pid is kAllPIDs. Any PID left without
    // handlers is erased, so PIDsOf and Deliver never see empty entries; erase returns the next
    // iterator, which is why the loop advances in two ways.
    for (auto it = filters.begin(); it != filters.end();) {
      if (pid == hardware::kAllPIDs || it->first == pid) std::erase(it->second, h);
      it = it->second.empty() ? filters.erase(it) : std::next(it);
    }
    return true;
  }
  void BeginUpdate(TDeviceHandle) override {}
  void EndUpdate(TDeviceHandle) override {}
  int32_t SignalLevel(TDeviceHandle) override { return signal; }
  int32_t EntryIndexOf(TDeviceHandle) const override { return 0; }
  // Empty by default, so the view gets empty counts until a test sets reception.
  std::optional<hardware::TReceptionCounts> ReceptionCounts(TDeviceHandle) const override { return reception; }
  std::optional<hardware::TReceptionCounts> reception;

  // The PIDs a handler is registered on, ascending.
  std::vector<uint16_t> PIDsOf(const hardware::IPacketHandler* h) const {
    // The result is ascending because std::map iterates keys in order. A handler registered twice
    // on one PID appears twice.
    std::vector<uint16_t> out;
    for (const auto& [pid, handlers] : filters)
      for (auto* x : handlers)
        if (x == h) out.push_back(pid);
    return out;
  }
  void Deliver(const std::vector<uint8_t>& packet) {
    // Takes the 13-bit PID from the low five bits of the second byte followed by the third byte,
    // as in an MPEG transport stream header; bytes 0x41 0x01 give PID 0x101 = 257. The packet
    // needs at least three bytes.
    const uint16_t pid = static_cast<uint16_t>((packet[1] & 0x1F) << 8 | packet[2]);
    auto it = filters.find(pid);
    if (it == filters.end()) return;
    // Iterates a copy, so a handler that adds or removes filters while it handles the packet does
    // not disturb the loop.
    const auto handlers = it->second;
    for (auto* h : handlers) h->OnPacket(packet.data(), 0);
  }

  // Allocations granted minus releases. Tests read it to check that a switch left exactly one
  // claim.
  int claims = 0;
  channels::TTuningRecord tuned;
  std::map<uint16_t, std::vector<hardware::IPacketHandler*>> filters;

 private:
  Calls& calls_;
};

// Gives each FakePlayer its own handler address to register on PIDs, and discards every packet.
class NullHandler final : public hardware::IPacketHandler {
 public:
  void OnPacket(const uint8_t*, uintptr_t) override {}
};

// Logs Run, Pause, Stop, Restart and timeshift changes together with its id, and its destructor
// logs "~player id", so tests can order a player's end against the next one's creation. Run, Pause
// and Stop also set state; the public fields are returned as the player's answers.
class FakePlayer final : public player::IPlayer {
 public:
  FakePlayer(Calls& calls, int id, player::TPlayerKind kind) : calls_(calls), id_(id), kind_(kind) {}
  ~FakePlayer() override { calls_.push_back("~player " + std::to_string(id_)); }

  bool graph = true;
  bool video = true;
  int state = player::kStateStopped;
  bool seekable = false;
  bool timeshift = true;
  // Stays -1 until SetVolume is called.
  float volume = -1;
  double position = 0;
  double duration = 0;
  // Set by a test to mark a finished stream. TakeCompleted returns it once and clears it.
  bool completed = false;
  NullHandler handler;

  player::TPlayerKind Kind() const override { return kind_; }
  bool HasGraph() const override { return graph; }
  bool HasVideo() const override { return video; }
  int State() const override { return state; }
  // The comma operator logs first, then sets the state.
  void Run() override { Log("Run"), state = player::kStateRunning; }
  void Pause() override { Log("Pause"), state = player::kStatePaused; }
  void Stop() override { Log("Stop"), state = player::kStateStopped; }
  void Restart() override { Log("Restart"); }
  double Position() const override { return position; }
  void SetPosition(double p) override { position = p; }
  double Duration() const override { return duration; }
  bool Seekable() const override { return seekable; }
  void Times(double& length, double& pos) const override { length = duration, pos = position; }
  void SeekToSeconds(double s) override { position = s; }
  float Volume() const override { return volume; }
  void SetVolume(float v) override { volume = v; }
  int AudioCount() const override { return 1; }
  std::string AudioName(int) const override { return {}; }
  int CurrentAudio() const override { return 0; }
  void SelectAudio(int) override {}
  int SubtitleCount() const override { return 0; }
  std::string SubtitleName(int) const override { return {}; }
  int CurrentSubtitle() const override { return -1; }
  void SelectSubtitle(int) override {}
  void SetTimeshift(bool on) override { Log(on ? "Timeshift on" : "Timeshift off"), timeshift = on; }
  bool TimeshiftEnabled() const override { return timeshift; }
  ts::TMpgInfo Info() const override { return {}; }
  bool Scrambled() const override { return false; }
  bool Stalled() const override { return false; }
  channels::TTuningRecord TuningRecord() const override { return {}; }
  hardware::IPacketHandler* PacketHandler() override { return &handler; }
  bool TakeCompleted() override { return std::exchange(completed, false); }

 private:
  void Log(const std::string& what) { calls_.push_back(what + " " + std::to_string(id_)); }
  Calls& calls_;
  int id_;
  player::TPlayerKind kind_;
};

class FakePlayers final : public IPlayerFactory {
 public:
  explicit FakePlayers(Calls& calls) : calls_(calls) {}
  // Copied into the graph flag of the next player made.
  bool nextHasGraph = true;
  TPIDCallback pidCallback;
  // Not owned: valid only while the controller still holds that player.
  FakePlayer* last = nullptr;

  // Tunes as the real player does, after its filters are in (when it tunes
  // at all: `tunes`).
  bool tunes = true;
  // Logs the call, replaces the stored PID callback, and, when tunes is set, calls tune before the
  // player is made. Whatever tune does is therefore logged before the new player exists.
  std::unique_ptr<player::IPlayer> CreateDevicePlayer(const channels::TTuningRecord& r, TPIDCallback pids,
                                                      TTuneCallback tune) override {
    calls_.push_back("CreateDevice " + Sid(r));
    pidCallback = std::move(pids);
    if (tunes && tune) tune();
    return Make(player::TPlayerKind::Device);
  }
  std::unique_ptr<player::IPlayer> CreateFilePlayer(const std::string& path) override {
    calls_.push_back("CreateFile " + path);
    return Make(player::TPlayerKind::File);
  }
  std::unique_ptr<player::IPlayer> CreateMediaPlayer(const std::string& path) override {
    calls_.push_back("CreateMedia " + path);
    return Make(player::TPlayerKind::Media);
  }

 private:
  std::unique_ptr<player::IPlayer> Make(player::TPlayerKind kind) {
    // Ids start at 1 and count players of every kind, so the second player made in a rig logs as
    // "Run 2".
    auto p = std::make_unique<FakePlayer>(calls_, ++count_, kind);
    p->graph = nextHasGraph;
    last = p.get();
    return p;
  }
  Calls& calls_;
  int count_ = 0;
};

// Keeps the last value of each flag but appends every volume, signal and reception update, so
// tests can count updates as well as read the latest one.
class FakeView final : public IViewPort {
 public:
  std::vector<std::pair<std::string, int>> notices;
  std::string title;
  bool noDevice = false;
  bool infoBar = false;
  std::vector<float> volumeBars;
  bool muted = false;
  std::vector<double> signalLevels;
  bool fullscreen = false;
  int closeRequests = 0;
  int listChanges = 0;
  // Stays -1 until SetRecordingIndicator is called; its second argument is dropped.
  int recordingIndicator = -1;

  void ShowNotice(const std::string& text, int ms) override { notices.emplace_back(text, ms); }
  void SetTitle(const std::string& t) override { title = t; }
  void SetNoDevice(bool on) override { noDevice = on; }
  void SetAudioOnly(bool) override {}
  void ShowInfoBar(bool on) override { infoBar = on; }
  void SetNowNext(const std::string&, const std::string&, double) override {}
  void SetVolumeBar(float v) override { volumeBars.push_back(v); }
  void SetMuted(bool m) override { muted = m; }
  void SetSignalLevel(double level) override { signalLevels.push_back(level); }
  void SetReceptionCounts(const std::optional<hardware::TReceptionCounts>& c) override { receptionCounts.push_back(c); }
  std::vector<std::optional<hardware::TReceptionCounts>> receptionCounts;
  void SetPosition(double) override {}
  void SetRecordingIndicator(int state, int) override { recordingIndicator = state; }
  void SetScrambled(bool) override {}
  void SetPaused(bool) override {}
  void SetDisplayAspect(double) override {}
  void SetFullscreen(bool on) override { fullscreen = on; }
  void ChannelListChanged() override { ++listChanges; }
  void AudioChoicesChanged() override {}
  void RequestClose() override { ++closeRequests; }
  // The window always reports itself as visible.
  bool IsHidden() const override { return false; }
  void ShowWindow() override {}
  void BringToFront() override {}
  void Minimize() override {}
};

class FakeEpg final : public IEpgPort {
 public:
  std::vector<TPortalEntry> portal;
  TNowNext NowNext(const channels::TTuningRecord&) override { return {}; }
  std::vector<TPortalEntry> PortalEntries() override { return portal; }
};

// ChannelOf returns the same channel whichever owner is asked.
class FakeRecordings final : public IRecordingsPort {
 public:
  bool runs = false;
  const channels::TBaseChannel* channel = nullptr;
  bool RecordingRuns() const override { return runs; }
  const channels::TBaseChannel* ChannelOf(const hardware::TDeviceOwner&) const override { return channel; }
};

// Keeps the tasks until the test lets them run.
class DeferredRunner final : public ITaskRunner {
 public:
  // Only queues the pair; nothing runs until RunAll.
  void Run(std::function<void()> work, std::function<void()> done) override {
    tasks_.emplace_back(std::move(work), std::move(done));
  }
  size_t Pending() const { return tasks_.size(); }
  // Runs tasks in FIFO order, each work followed at once by its done. The loop checks the queue
  // again after each task, so tasks queued during the drain run in the same call.
  void RunAll() {
    while (!tasks_.empty()) {
      // The pair is moved out and popped before it runs, so a task that queues another never
      // touches the element being run.
      auto [work, done] = std::move(tasks_.front());
      tasks_.pop_front();
      work();
      done();
    }
  }

 private:
  std::deque<std::pair<std::function<void()>, std::function<void()>>> tasks_;
};

// Switches to run tasks at once or to keep them.
class SwitchableRunner final : public ITaskRunner {
 public:
  bool defer = false;
  DeferredRunner deferred;
  // The choice is made on each call. Tasks queued while defer was true stay in deferred after
  // defer is cleared, until RunAll runs them.
  void Run(std::function<void()> work, std::function<void()> done) override {
    if (defer)
      deferred.Run(std::move(work), std::move(done));
    else
      TInlineRunner().Run(std::move(work), std::move(done));
  }
};

}  // namespace vantoro::controller::test

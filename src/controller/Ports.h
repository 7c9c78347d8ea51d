#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "channels/BaseChannel.h"
#include "channels/TuningRecord.h"
#include "hardware/ReceptionCounts.h"
#include "player/Player.h"

namespace vantoro::hardware {
class IPacketHandler;
class TDeviceOwner;
}  // namespace vantoro::hardware

// The narrow interfaces through which the main window's controller reaches
// devices, players, the screen, the guide, the recordings and a worker
// thread. The desktop shell implements them over the real subsystems; the
// tests implement them with recording fakes.

namespace vantoro::controller {

// A claimed device as the controller sees it; None when there is none.
enum class TDeviceHandle : uintptr_t { None = 0 };

// Threads: Allocate, Release and CanReceive run on the UI thread only (the
// device list arbitrates there and tells other owners synchronously). The
// other members act on one device and may be called from any thread for a
// handle that the caller's owner holds.
class IDevicePort {
 public:
  virtual ~IDevicePort() = default;
  virtual TDeviceHandle Allocate(const channels::TTuningRecord& record, hardware::TDeviceOwner& owner) = 0;
  virtual void Release(TDeviceHandle device, hardware::TDeviceOwner& owner) = 0;
  // Some device could take the record for this owner.
  virtual bool CanReceive(const channels::TTuningRecord& record, const hardware::TDeviceOwner& owner) const = 0;

  virtual bool SetTuner(TDeviceHandle device, const channels::TTuningRecord& record) = 0;
  virtual bool IsTunedTo(TDeviceHandle device, const channels::TTuningRecord& record) const = 0;
  virtual void LeaveChannel(TDeviceHandle device, const channels::TTuningRecord& record) = 0;
  virtual bool AddPIDFilter(TDeviceHandle device, uint16_t pid, uint8_t priority,
                            hardware::IPacketHandler* handler) = 0;
  // PID 8191 removes the handler from every PID.
  virtual bool DelPIDFilter(TDeviceHandle device, uint16_t pid, hardware::IPacketHandler* handler) = 0;
  virtual void BeginUpdate(TDeviceHandle device) = 0;
  virtual void EndUpdate(TDeviceHandle device) = 0;
  // 0..100.
  virtual int32_t SignalLevel(TDeviceHandle device) = 0;
  // The device list entry that holds the device, or -1 (UI thread).
  virtual int32_t EntryIndexOf(TDeviceHandle device) const = 0;
  // The device's name as the device list shows it; empty for none (UI thread).
  virtual std::string DeviceName(TDeviceHandle) const { return {}; }
  // Lost and reordered packets of a device receiving over a network.
  virtual std::optional<hardware::TReceptionCounts> ReceptionCounts(TDeviceHandle) const { return std::nullopt; }
};

// What a device player tells its owner once it knows the service's PIDs:
// its packet handler is registered on them.
struct TPlayerPIDs {
  hardware::IPacketHandler* handler = nullptr;
  uint16_t VPID = 0;
  uint16_t APID = 0;
  uint16_t PMTPID = 0;
  uint16_t PCRPID = 0;
  uint16_t TelePID = 0;
  uint16_t SubtitlePID = 0;  // of the chosen subtitle stream
};
// Called on a player thread; it may be called again with new PIDs.
using TPIDCallback = std::function<void(const TPlayerPIDs&)>;
// Tunes the device for a new device player, once its PIDs are registered (so
// it has the channel from the first packet on); answers whether it tuned.
using TTuneCallback = std::function<bool()>;

// Creates players. Threads: called on the controller's worker (see
// ITaskRunner); the player it returns is handed to the UI thread, which
// alone uses it from then on.
class IPlayerFactory {
 public:
  virtual ~IPlayerFactory() = default;
  // The device player calls `tune` once, while it is being made.
  virtual std::unique_ptr<player::IPlayer> CreateDevicePlayer(const channels::TTuningRecord& record,
                                                              TPIDCallback pids, TTuneCallback tune) = 0;
  // TS, PS and audio files of the program's own source pipeline.
  virtual std::unique_ptr<player::IPlayer> CreateFilePlayer(const std::string& path) = 0;
  // Everything else, files and URLs.
  virtual std::unique_ptr<player::IPlayer> CreateMediaPlayer(const std::string& pathOrUrl) = 0;
};

// What the main window shows. UI thread only.
class IViewPort {
 public:
  virtual ~IViewPort() = default;
  // Every "|" in the text is a line break.
  virtual void ShowNotice(const std::string& text, int milliseconds) = 0;
  // Empty: no title.
  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetNoDevice(bool on) = 0;
  virtual void SetAudioOnly(bool on) = 0;
  virtual void ShowInfoBar(bool on) = 0;
  // progress 0..1.
  virtual void SetNowNext(const std::string& line0, const std::string& line1, double progress) = 0;
  // 0..100.
  virtual void SetVolumeBar(float volume) = 0;
  virtual void SetMuted(bool muted) = 0;
  // 0..1, for the signal-strength slider.
  virtual void SetSignalLevel(double level) = 0;
  // The device's network reception counts; none for other devices.
  virtual void SetReceptionCounts(const std::optional<hardware::TReceptionCounts>&) {}
  // Position slider, 0..1.
  virtual void SetPosition(double fraction) = 0;
  // 0 off, 1 recording, 2 timeshift; milliseconds 0: no time-out.
  virtual void SetRecordingIndicator(int state, int milliseconds) = 0;
  virtual void SetScrambled(bool on) = 0;
  virtual void SetPaused(bool paused) = 0;
  // 0: no ratio.
  virtual void SetDisplayAspect(double ratio) = 0;
  virtual void SetFullscreen(bool on) = 0;
  // The channel list changed (an import): rebuild its view.
  virtual void ChannelListChanged() = 0;
  // The audio choices of the current service changed.
  virtual void AudioChoicesChanged() = 0;
  // The exit command: close the main window.
  virtual void RequestClose() = 0;
  // Window state for the parameters of a second start.
  virtual bool IsHidden() const = 0;
  virtual void ShowWindow() = 0;
  virtual void BringToFront() = 0;
  virtual void Minimize() = 0;
};

// Now/next of the guide.
struct TNowNext {
  std::string now;
  std::string next;
  std::string nowTitle;  // the running event's title alone
  double progress = 0;  // 0..1 of the running event
};
// A running sub-channel a portal channel's guide points to.
struct TPortalEntry {
  std::string caption;
  channels::TChannelKey target;
};
class IEpgPort {
 public:
  virtual ~IEpgPort() = default;
  // Empty texts when the guide knows nothing.
  virtual TNowNext NowNext(const channels::TTuningRecord& record) = 0;
  // The portal links running now, in the order they came.
  virtual std::vector<TPortalEntry> PortalEntries() { return {}; }
};

class IRecordingsPort {
 public:
  virtual ~IRecordingsPort() = default;
  // A timer or instant recording runs.
  virtual bool RecordingRuns() const = 0;
  // The channel a recording's owner records; null when unknown.
  virtual const channels::TBaseChannel* ChannelOf(const hardware::TDeviceOwner& taker) const = 0;
};

// Runs slow work off the UI thread. work runs on a worker; done runs on the
// UI thread after work has returned (so everything work wrote is visible to
// done). A runner may run both at once on the calling thread.
class ITaskRunner {
 public:
  virtual ~ITaskRunner() = default;
  virtual void Run(std::function<void()> work, std::function<void()> done) = 0;
};

// A typed task: work's result is handed to done.
template <class Result>
void RunTask(ITaskRunner& runner, std::function<Result()> work, std::function<void(Result)> done) {
  auto slot = std::make_shared<std::unique_ptr<Result>>();
  runner.Run([slot, work = std::move(work)] { *slot = std::make_unique<Result>(work()); },
             [slot, done = std::move(done)] { done(std::move(**slot)); });
}

// Stand-ins for the parts that are not there yet.
class TNoEpg final : public IEpgPort {
 public:
  TNowNext NowNext(const channels::TTuningRecord&) override { return {}; }
};
class TNoRecordings final : public IRecordingsPort {
 public:
  bool RecordingRuns() const override { return false; }
  const channels::TBaseChannel* ChannelOf(const hardware::TDeviceOwner&) const override { return nullptr; }
};
// Runs work and done at once on the calling thread.
class TInlineRunner final : public ITaskRunner {
 public:
  void Run(std::function<void()> work, std::function<void()> done) override {
    work();
    done();
  }
};

}  // namespace vantoro::controller

#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Notifier.h"
#include "app/ParamProcessor.h"
#include "controller/CommandRegistry.h"
#include "controller/Ports.h"
#include "channels/ChannelList.h"
#include "core/Clock.h"
#include "core/MessagePort.h"
#include "hardware/DVBHardware.h"
#include "hardware/DeviceOwner.h"
#include "player/Player.h"
#include "ts/PMTParser.h"

namespace vantoro::core {
class TLog;
}
namespace vantoro::app {
class TSettings;
}  // namespace vantoro::app

namespace vantoro::controller {

class TPlayerFilters;

// General messages of the translation table the controller shows.
inline constexpr int kMsgNoFreeDevice = 16;
inline constexpr int kMsgRecordInProgress = 42;
inline constexpr const char* kTextNoFreeDevice = "All capable DVB Adapters are busy.|No free Device has been found!";
inline constexpr const char* kTextRecordInProgress =
    "A record is in progress.|Please cancel the record to switch to another channel.";
inline constexpr int kNoticeMs = 7000;

// Power events as the system reports them.
inline constexpr int kPowerQuerySuspend = 0;
inline constexpr int kPowerQueryStandby = 1;
inline constexpr int kPowerSuspend = 4;
inline constexpr int kPowerStandby = 5;
inline constexpr int kPowerResumeCritical = 6;
inline constexpr int kPowerResumeSuspend = 7;
inline constexpr int kPowerResumeStandby = 8;
inline constexpr int kPowerResumeAutomatic = 18;

inline constexpr std::chrono::milliseconds kStatusInterval{1000};
inline constexpr std::chrono::milliseconds kSignalInterval{5000};
inline constexpr int kStatusTickCount = 120;

// How a channel switch or file opening ended, once its worker part is done.
struct TSwitchOutcome {
  bool started = false;  // a device was found (switch) or the opening ran
  bool tuned = false;    // SetTuner answered true (switch only)
  bool playing = false;  // the player built its graph
};

// The main window without its toolkit: the device it claimed, the channel
// being watched, the player, the PMT parser, volume and aspect, and the
// reactions to commands, device owners, PMT, player and power events.
//
// Threads: every member is called on the UI thread. Device work that can
// take seconds (SetTuner, creating and running a player) goes through the
// ITaskRunner: the worker gets only copies (the tuning record, the file
// name), the device handle, the device port and the player factory, and
// returns the player; it touches no member. While such a task is in flight
// the window is busy, and a stop or a device owner's notice is held back
// until the task is done, so the device is never given back under the
// worker. The device list itself (Allocate, Release) is used on the UI
// thread only, because it tells other owners synchronously there.
class TMainController final : public app::IParamTarget, public app::INotifyClient {
 public:
  struct TPorts {
    IDevicePort& devices;
    IPlayerFactory& players;
    IViewPort& view;
    IEpgPort& epg;
    IRecordingsPort& recordings;
    ITaskRunner& runner;
    channels::TChannelList& channels;
    // The UI thread's message port: the PMT parser posts here and the
    // shell hands what arrives to HandleMessage.
    core::MessagePort& self;
    app::TNotifier& notifier;
    core::TLog& log;
    const core::MonotonicClock& clock;
    // The general message of an index in the user's language; unset: English.
    std::function<std::string(int)> generalText = {};
  };

  // The values the shell keeps in the settings.
  struct TState {
    std::string previousChannel;  // "LastChannel"
    float volume = 100;           // "LastAudio"
    int aspectMode = 0;           // "Ratio"
    static TState Read(const app::TSettings& settings);
    void Write(app::TSettings& settings) const;
  };

  explicit TMainController(TPorts ports);
  TMainController(TPorts ports, TState state);
  ~TMainController() override;
  TMainController(const TMainController&) = delete;
  TMainController& operator=(const TMainController&) = delete;

  // --- Playback ---
  // False when the channel is none, the window is busy or no device takes
  // the channel; the rest of the switch reports through the observer.
  bool SwitchChannel(const channels::TBaseChannel* channel, bool remember);
  void StopPlayback(bool releaseDevice) override;
  void OpenMedia(const std::string& fileOrUrl) override;
  void SetSwitchObserver(std::function<void(const TSwitchOutcome&)> observer) { observer_ = std::move(observer); }

  // --- Messages posted to the window (PMT parser, player, source) ---
  void HandleMessage(const core::Message& message);
  // Power events of the system.
  void PowerEvent(int event);
  // The shell's status timer, every kStatusInterval.
  void StatusTick();

  // --- Commands ---
  // Channel up (+1) or down (-1) with remember; false when nothing was switched.
  bool ChannelStep(int step);
  bool LastChannel();
  // At start: the channel watched last ("LastChannel"), or the list's first
  // channel when none is stored or it is gone; false when there is none.
  bool TuneStartChannel();
  void SetVolume(double percent);
  void VolumeUp();
  void VolumeDown();
  void ToggleMute();
  void SetAspectMode(int mode);
  double DisplayAspect() const;
  // The "Audio" menu: for a device player the variants of the channel's
  // list entry (tagged with their APID), for other players their tracks
  // (tagged 1..n); the one playing is marked.
  struct TAudioChoice {
    std::string caption;
    int32_t tag = 0;
    bool current = false;
  };
  std::vector<TAudioChoice> AudioChoices() const;
  // Another variant switches to it with remember, another track is
  // selected; the one playing is left as it is.
  void ChooseAudio(int32_t tag);
  // The portal's running sub-channels; the one watched is marked.
  struct TPortalChoice {
    std::string caption;
    channels::TChannelKey target;
    bool current = false;
  };
  std::vector<TPortalChoice> PortalChoices() const;
  // Switches (without remember) to the channel of the entry's key and
  // caption; nothing happens when the list has none.
  void ChoosePortal(const TPortalChoice& choice);
  void PlayPause();
  void StopCommand();
  void SetTimeshift(bool on);
  void Seek(double seconds);
  void ToggleFullscreen();
  TCommandRegistry& Commands() { return commands_; }
  // Full path of a screenshot taken now (local time given) in the folder.
  std::string ScreenshotFileName(const std::string& folder, const std::tm& localTime) const;

  // --- IParamTarget ---
  bool IsHidden() const override;
  void ShowWindow() override;
  void BringToFront() override;
  void ImportChannelFile(const std::string& file) override;
  void SwitchChannelById(const std::string& idText) override;
  void SwitchChannelByIndex(int32_t index) override;
  bool ExecuteCommand(int32_t number) override;
  void EnterFullscreen() override;
  void MinimizeWindow() override;

  // --- INotifyClient: device events of the hub ---
  void Notify(uint8_t code, int32_t value, bool& handled, int32_t extra) override;

  // --- State ---
  bool Busy() const { return busy_; }
  TDeviceHandle Device() const { return device_; }
  const channels::TBaseChannel* CurrentChannel() const { return current_.get(); }
  // The file or URL being played; empty while a channel plays.
  const std::string& MediaName() const { return mediaName_; }
  player::IPlayer* Player() const { return player_.get(); }
  hardware::TDeviceOwner& Owner() { return owner_; }
  ts::TPMTParser& PMTParser() { return parser_; }
  TState State() const { return {previous_, volume_, aspectMode_}; }
  const std::string& PreviousChannel() const { return previous_; }
  float Volume() const { return volume_; }
  bool Muted() const { return muted_; }
  int AspectMode() const { return aspectMode_; }
  bool Fullscreen() const { return fullscreen_; }
  // The window left or entered full screen by itself (the window manager's
  // own key); the controller's flag follows without asking the view again.
  void FullscreenChanged(bool on) { fullscreen_ = on; }
  int StatusTickCounter() const { return tick_; }

 private:
  // Feeds the device's packets to the PMT parser (device data thread).
  class TParserFeed final : public hardware::IPacketHandler {
   public:
    explicit TParserFeed(ts::TPMTParser& parser) : parser_(parser) {}
    void OnPacket(const uint8_t* packet, uintptr_t data) override;

   private:
    ts::TPMTParser& parser_;
  };

  struct TTaskResult {
    bool tuned = false;
    std::unique_ptr<player::IPlayer> player;
  };
  // A stop or owner notice that arrived while a task was in flight.
  struct THeldBack {
    bool stop = false;
    bool release = false;
    std::optional<uint8_t> reason;
    uint8_t takerKind = 0;
    bool takerIsOwn = false;
    std::unique_ptr<channels::TBaseChannel> takerChannel;
  };

  std::string GeneralText(int index) const;
  void RegisterCommands();
  bool OnOwnerNotify(uint8_t reason, hardware::TDeviceOwner* taker);
  void ReactToOwner(uint8_t reason, bool takerIsOwn, uint8_t takerKind, const channels::TBaseChannel* takerChannel);
  void ClearChannelFilters();
  void StartPMTParser();
  void FinishSwitch(TTaskResult result);
  void FinishOpen(TTaskResult result, const std::string& name);
  void ReplayHeldBack();
  void ApplyPMT();
  void MovePMTFilter();
  void OnSourceNotice(uintptr_t code);
  void OnGraphEvent();
  void ShowNowNext();
  void RefreshDisplay();
  void ApplyVolume();
  bool IsDevicePlayer() const { return player_ && player_->Kind() == player::TPlayerKind::Device; }

  TPorts ports_;
  hardware::TDeviceOwner owner_;
  ts::TPMTParser parser_;
  TParserFeed parserFeed_{parser_};
  TCommandRegistry commands_;

  TDeviceHandle device_ = TDeviceHandle::None;
  std::unique_ptr<channels::TBaseChannel> current_;
  std::unique_ptr<player::IPlayer> player_;
  std::shared_ptr<TPlayerFilters> playerFilters_;
  std::string mediaName_;  // the file or URL being played
  std::string previous_;
  bool remember_ = false;
  bool busy_ = false;
  bool taskInFlight_ = false;
  THeldBack heldBack_;
  bool muted_ = false;
  float volume_ = 100;
  int aspectMode_ = 0;
  bool fullscreen_ = false;
  bool resumed_ = false;
  int tick_ = 0;
  std::optional<core::MonotonicClock::time_point> lastSignal_;
  std::function<void(const TSwitchOutcome&)> observer_;
  // Tasks finishing after the controller is gone see it expired.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vantoro::controller

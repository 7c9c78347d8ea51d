/*
 * Drives the main window's playback. It switches channels, opens media files, reacts to PMT
 * changes, device-owner notices and power events, updates the status display on each tick and
 * carries out the registered commands. A channel switch claims the new device on the UI thread; a
 * worker task then creates the player, registers its PID filters and tunes. FinishSwitch or
 * FinishOpen takes the result back and starts the PMT parser. While a task runs, busy_ refuses new
 * switches and taskInFlight_ holds back owner notices and stop requests until the task finishes;
 * alive_ lets a finishing task see that the controller is gone.
 */
#include "controller/MainController.h"

#include <exception>
#include <optional>
#include <span>

#include "controller/ChannelUpdate.h"
#include "ts/TSDemuxer.h"
#include "ts/TSPacket.h"
#include "core/Log.h"
#include "app/Settings.h"
#include "controller/ChannelStep.h"
#include "controller/ScreenRatio.h"
#include "controller/MediaKind.h"
#include "controller/PlayerFilters.h"
#include "controller/ScreenshotName.h"
#include "controller/Volume.h"

namespace vantoro::controller {

namespace {

// Used both as the device owner's name and as the source tag of the worker tasks' log lines.
constexpr const char* kOwnerName = "TfrmMain";

// Bits of a PMT change that make the player start again on the new PIDs.
constexpr uint16_t kRetuneBits = ts::kChangedSID | ts::kChangedPMTPID | ts::kChangedVPID | ts::kChangedVideoType | ts::kChangedAPID |
                                 ts::kChangedAudioType | ts::kChangedTelePID;
// APID and audio-type changes sit in both masks, so such a change rebuilds the audio menu and also
// restarts a device player.
constexpr uint16_t kAudioMenuBits =
    ts::kChangedAPID | ts::kChangedAudioType | ts::kAddedAudioEntry | ts::kChangedAudioEntry;

// The change mask of two records of one service, for when the parser saw
// nothing new but the list entry and the playing copy differ.
uint16_t CompareRecords(const channels::TTuningRecord& entry, const channels::TTuningRecord& playing) {
  // Each differing field sets its own bit; identical records give 0, which ApplyPMT reads as
  // nothing to do.
  uint16_t mask = 0;
  if (entry.SID != playing.SID) mask |= ts::kChangedSID;
  if (entry.PMTPID != playing.PMTPID) mask |= ts::kChangedPMTPID;
  if (entry.TelePID != playing.TelePID) mask |= ts::kChangedTelePID;
  if (entry.StreamID != playing.StreamID) mask |= ts::kChangedTSID;
  if (entry.VPID != playing.VPID) mask |= ts::kChangedVPID;
  if (entry.VideoType() != playing.VideoType()) mask |= ts::kChangedVideoType;
  if (entry.PCRPID != playing.PCRPID) mask |= ts::kChangedPCRPID;
  if (entry.Language != playing.Language) mask |= ts::kChangedLanguage;
  if (entry.APID != playing.APID) mask |= ts::kChangedAPID;
  if (entry.AudioType() != playing.AudioType()) mask |= ts::kChangedAudioType;
  return mask;
}

// The OSD title: the name cut before its first "(".
std::string TitleOf(const std::string& name) {
  // "News (HD)" gives "News " with the trailing space kept; a name without "(" is returned whole.
  const size_t bracket = name.find('(');
  return bracket == std::string::npos ? name : name.substr(0, bracket);
}

// A file's first info line: the name with "=//" shown as "://".
std::string FileLine(std::string name) {
  for (size_t at = name.find("=//"); at != std::string::npos; at = name.find("=//", at + 3)) name[at] = ':';
  return name;
}

bool IsResume(int event) {
  return event == kPowerResumeCritical || event == kPowerResumeSuspend || event == kPowerResumeStandby ||
         event == kPowerResumeAutomatic;
}

}  // namespace

// --- Settings ---

TMainController::TState TMainController::TState::Read(const app::TSettings& settings) {
  TState s;
  s.previousChannel = settings.Read(app::keys::LastChannel);
  // The volume is clamped here and again in the constructor; the aspect mode is not checked until
  // the constructor, which falls back to 0.
  s.volume = ClampVolume(settings.Read(app::keys::LastAudio));
  s.aspectMode = settings.Read(app::keys::Ratio);
  return s;
}

void TMainController::TState::Write(app::TSettings& settings) const {
  settings.Write(app::keys::LastChannel, previousChannel);
  settings.Write(app::keys::LastAudio, static_cast<double>(volume));
  settings.Write(app::keys::Ratio, aspectMode);
}

// --- Life ---

void TMainController::TParserFeed::OnPacket(const uint8_t* packet, uintptr_t) {
  // Each delivered packet is handed to the parser as one TS packet of fixed size; the second
  // argument is ignored.
  parser_.PushPacket(std::span<const uint8_t>(packet, ts::kTSPacketSize));
}

TMainController::TMainController(TPorts ports) : TMainController(std::move(ports), TState{}) {}

TMainController::TMainController(TPorts ports, TState state)
    : ports_(std::move(ports)), owner_(kOwnerName, hardware::kOwnerLive), parser_(&ports_.self) {
  previous_ = state.previousChannel;
  volume_ = ClampVolume(state.volume);
  // A stored mode outside 0..kAspectModeCount-1 falls back to 0.
  aspectMode_ = (state.aspectMode >= 0 && state.aspectMode < kAspectModeCount) ? state.aspectMode : 0;
  // Device-list notices reach OnOwnerNotify, which always answers true.
  owner_.OnNotify = [this](uint8_t reason, hardware::TDeviceOwner* taker) { return OnOwnerNotify(reason, taker); };
  RegisterCommands();
  app::NotifyCodeSet codes;
  // Registers for notice code 1 and for device notices; Notify acts only on device releases.
  codes.set(1);
  codes.set(app::kNotifyDevices);
  ports_.notifier.RegisterClient(this, codes);
}

TMainController::~TMainController() {
  // Unregistering first keeps hub notices from reaching a half-destroyed object; resetting alive_
  // makes a pending task's completion return without touching this.
  ports_.notifier.UnregisterClient(this);
  alive_.reset();
  // Teardown follows the same order as a switch: leave the channel, drop the filters and parser,
  // drop the player, then release the device.
  if (!taskInFlight_) {
    if (device_ != TDeviceHandle::None && current_) ports_.devices.LeaveChannel(device_, current_->Rec);
    ClearChannelFilters();
    player_.reset();
    if (device_ != TDeviceHandle::None) ports_.devices.Release(device_, owner_);
  }
  // With a task in flight the worker still uses the device; the device list
  // gives it back when it goes.
}

std::string TMainController::GeneralText(int index) const {
  // A supplied text source wins; otherwise only the two notice texts are built in, and any other
  // index gives an empty string.
  if (ports_.generalText) return ports_.generalText(index);
  switch (index) {
    case kMsgNoFreeDevice:
      return kTextNoFreeDevice;
    case kMsgRecordInProgress:
      return kTextRecordInProgress;
    default:
      return {};
  }
}

void TMainController::RegisterCommands() {
  auto hasPlayer = [this] { return player_ != nullptr; };
  auto devicePlayer = [this] { return IsDevicePlayer(); };
  // Channel stepping is enabled only while a device player runs.
  commands_.Register(kCmdChannelUp, "actChUp", "Channel Up", [this] { ChannelStep(+1); }, devicePlayer);
  commands_.Register(kCmdChannelDown, "actChDown", "Channel Down", [this] { ChannelStep(-1); }, devicePlayer);
  // Enabled only while a previous channel ID is remembered, which also makes the resume path in
  // PowerEvent do nothing without one.
  commands_.Register(kCmdLastChannel, "actLastChannel", "Last Channel", [this] { LastChannel(); },
                     [this] { return !previous_.empty(); });
  commands_.Register(kCmdStop, "actStop", "Stop", [this] { StopCommand(); }, hasPlayer);
  commands_.Register(kCmdPlayPause, "actPlayPause", "Play/Pause", [this] { PlayPause(); }, hasPlayer);
  commands_.Register(kCmdPlay, "actPlay", "Play", [this] { player_->Run(); }, hasPlayer);
  commands_.Register(
      kCmdPause, "actPause", "Pause",
      [this] {
        // Pause toggles: a paused player runs again, and any other state pauses.
        if (player_->State() == player::kStatePaused)
          player_->Run();
        else
          player_->Pause();
      },
      hasPlayer);
  // Mute and full screen have no enabled rule, so they always run; their checked rule reports the
  // flag.
  commands_.Register(kCmdMute, "actMute", "Mute", [this] { ToggleMute(); }, {}, [this] { return muted_; });
  // The volume commands have no rule either and work without a player; the level applies to the
  // next one.
  commands_.Register(kCmdVolumeUp, "actRemoteVolumeUp", "Volume Up", [this] { VolumeUp(); });
  commands_.Register(kCmdVolumeDown, "actRemoteVolumeDown", "Volume Down", [this] { VolumeDown(); });
  // Fast forward and rewind seek ten seconds either way.
  commands_.Register(kCmdFastForward, "actFastForward", "Fast Forward", [this] { Seek(+10); }, hasPlayer);
  commands_.Register(kCmdRewind, "actRewind", "Rewind", [this] { Seek(-10); }, hasPlayer);
  commands_.Register(kCmdFullscreen, "actFullscreen", "Full Screen", [this] { ToggleFullscreen(); }, {},
                     [this] { return fullscreen_; });
  // Not while a recording runs, nor while a switch is under way: the
  // window's own close button is refused by the same rule.
  commands_.Register(kCmdExit, "actExit", "E&xit", [this] { ports_.view.RequestClose(); },
                     [this] { return !busy_ && !ports_.recordings.RecordingRuns(); });
}

// --- Channel switch ---

bool TMainController::SwitchChannel(const channels::TBaseChannel* channel, bool remember) {
  // A null channel or a switch already under way returns false before anything changes.
  if (!channel || busy_) return false;
  busy_ = true;
  // A copy first: the channel may be the one being watched, which the
  // owner notices below may free.
  auto next = std::make_unique<channels::TBaseChannel>(*channel);
  const TNowNext nowNext = ports_.epg.NowNext(next->Rec);
  ports_.view.SetNowNext(nowNext.now, nowNext.next, nowNext.progress);

  // Allocate before release: when the new channel is on the device already
  // held, the owner is attached twice and the device stays open.
  const TDeviceHandle device = ports_.devices.Allocate(next->Rec, owner_);
  ports_.view.SetNoDevice(device == TDeviceHandle::None);
  if (device == TDeviceHandle::None) {
    // The notice says whether a running recording holds the devices or none was free; the current
    // playback is untouched, since nothing was released yet.
    const int message = ports_.recordings.RecordingRuns() ? kMsgRecordInProgress : kMsgNoFreeDevice;
    ports_.view.ShowNotice(GeneralText(message), kNoticeMs);
    busy_ = false;
    return false;
  }

  // The old device is given up only now that the new one is held.
  if (device_ != TDeviceHandle::None && current_) ports_.devices.LeaveChannel(device_, current_->Rec);
  ClearChannelFilters();
  if (device_ != TDeviceHandle::None) ports_.devices.Release(device_, owner_);
  player_.reset();
  device_ = device;
  remember_ = remember;
  // Only remembered switches store the channel being left in previous_; portal jumps pass false.
  if (remember && current_) previous_ = current_->IDString();
  current_ = std::move(next);
  mediaName_.clear();
  // A fresh filter set bound to the new device; ClearChannelFilters above closed the old one.
  playerFilters_ = std::make_shared<TPlayerFilters>(ports_.devices, device_);

  // The worker gets copies and the shared filter set, nothing of this object.
  const channels::TTuningRecord record = current_->Rec;
  IDevicePort& devices = ports_.devices;
  IPlayerFactory& players = ports_.players;
  std::shared_ptr<TPlayerFilters> filters = playerFilters_;
  core::TLog& log = ports_.log;
  std::weak_ptr<int> alive = alive_;
  // Set before the task starts, so any owner notice from here on is held back until FinishSwitch.
  taskInFlight_ = true;
  RunTask<TTaskResult>(
      ports_.runner,
      [record, device, &devices, &players, filters, &log]() {
        TTaskResult result;
        bool tuneAsked = false;
        // The callback records that it was called, so a factory that never tunes still gets the
        // tuner set afterwards.
        auto tune = [&] {
          tuneAsked = true;
          result.tuned = devices.SetTuner(device, record);
          return result.tuned;
        };
        try {
          // The player tunes once its filters are in, so it has the channel
          // from the first packet on.
          result.player = players.CreateDevicePlayer(
              record, [filters](const TPlayerPIDs& pids) { filters->Register(pids); }, tune);
          // Also reached when the factory returned no player, so the device is tuned either way.
          if (!tuneAsked) tune();
          if (result.player) result.player->Run();
        } catch (const std::exception& e) {
          // A throw leaves the result without a player; it is logged and the switch still
          // completes on the UI thread.
          log.LogText(0, kOwnerName, "SwitchChannel", e.what());
        }
        return result;
      },
      [this, alive](TTaskResult result) {
        // If the controller was destroyed, the result is dropped together with its player.
        if (alive.expired()) return;
        FinishSwitch(std::move(result));
      });
  return true;
}

void TMainController::FinishSwitch(TTaskResult result) {
  taskInFlight_ = false;
  player_ = std::move(result.player);
  // Outcome: the switch was done, tuned comes from the worker, and playing holds only when the
  // player built a graph.
  TSwitchOutcome outcome{true, result.tuned, player_ && player_->HasGraph()};
  // The channel setup runs only while a channel and a device are still set.
  if (current_ && device_ != TDeviceHandle::None) {
    ports_.view.SetAudioOnly(!player_ || !player_->HasVideo());
    StartPMTParser();
    // Clearing lastSignal_ makes the next status tick read the signal level at once.
    lastSignal_.reset();
    ports_.view.SetTitle(TitleOf(current_->Name()));
    ports_.view.ShowInfoBar(true);
    ApplyVolume();
  }
  // busy_ drops before the replay, so a held-back recording takeover can start its own switch.
  busy_ = false;
  ReplayHeldBack();
  // The observer hears of the outcome after any held-back notice was handled.
  if (observer_) observer_(outcome);
}

void TMainController::StartPMTParser() {
  // The parser listens on PID 0, the PAT, and on the channel's PMT PID when that is valid, all
  // within one BeginUpdate/EndUpdate bracket.
  ports_.devices.BeginUpdate(device_);
  parser_.Start(current_->Rec, current_->Name());
  ports_.devices.AddPIDFilter(device_, 0, 0, &parserFeed_);
  if (channels::IsValidPID(current_->Rec.PMTPID))
    ports_.devices.AddPIDFilter(device_, current_->Rec.PMTPID, 0, &parserFeed_);
  ports_.devices.EndUpdate(device_);
}

void TMainController::ClearChannelFilters() {
  // The set is closed before this reference goes, because the worker's registration callback holds
  // its own copy of it.
  if (playerFilters_) playerFilters_->Close();
  playerFilters_.reset();
  if (device_ != TDeviceHandle::None) {
    ports_.devices.BeginUpdate(device_);
    // kAllPIDs removes every filter the parser feed had on this device, both the PAT filter and
    // the PMT filter.
    ports_.devices.DelPIDFilter(device_, hardware::kAllPIDs, &parserFeed_);
    ports_.devices.EndUpdate(device_);
  }
  parser_.Reset();
}

void TMainController::StopPlayback(bool releaseDevice) {
  // During a task the stop is only recorded; release requests are ORed, so any request to release
  // wins.
  if (taskInFlight_) {
    heldBack_.stop = true;
    heldBack_.release |= releaseDevice;
    return;
  }
  ports_.view.SetTitle({});
  ports_.view.SetNoDevice(false);
  // The remembered channel becomes previous_ even on a stop, so LastChannel and the resume path
  // can come back to it.
  if (current_ && remember_) previous_ = current_->IDString();
  if (device_ != TDeviceHandle::None && current_) ports_.devices.LeaveChannel(device_, current_->Rec);
  ClearChannelFilters();
  // Without releaseDevice the device handle is kept.
  if (releaseDevice && device_ != TDeviceHandle::None) {
    ports_.devices.Release(device_, owner_);
    device_ = TDeviceHandle::None;
  }
  ports_.view.ShowInfoBar(false);
  player_.reset();
  current_.reset();
  mediaName_.clear();
}

void TMainController::ReplayHeldBack() {
  // The held state is moved out and cleared first, so a replay that starts a new task records its
  // own held-back state; the owner reaction runs before the stop.
  THeldBack held = std::move(heldBack_);
  heldBack_ = {};
  if (held.reason) ReactToOwner(*held.reason, held.takerIsOwn, held.takerKind, held.takerChannel.get());
  if (held.stop) StopPlayback(held.release);
}

// --- Files ---

void TMainController::OpenMedia(const std::string& name) {
  if (busy_) return;
  // Channel list files are imported, not played.
  if (IsChannelFile(name)) {
    ImportChannelFile(name);
    return;
  }
  busy_ = true;
  // taskInFlight_ is still false here, so the stop runs at once; mediaName_ is set after it
  // because StopPlayback clears it.
  StopPlayback(true);
  mediaName_ = name;
  IPlayerFactory& players = ports_.players;
  core::TLog& log = ports_.log;
  std::weak_ptr<int> alive = alive_;
  taskInFlight_ = true;
  RunTask<TTaskResult>(
      ports_.runner,
      [name, &players, &log]() {
        TTaskResult result;
        try {
          // Source pipeline files and other media get different players.
          result.player = IsSourcePipelineFile(name) ? players.CreateFilePlayer(name) : players.CreateMediaPlayer(name);
          if (result.player) {
            // Playback starts from position 0.
            result.player->SetPosition(0);
            result.player->Run();
          }
        } catch (const std::exception& e) {
          log.LogText(0, kOwnerName, "OpenMedia", e.what());
        }
        return result;
      },
      [this, alive, name](TTaskResult result) {
        if (alive.expired()) return;
        FinishOpen(std::move(result), name);
      });
}

void TMainController::FinishOpen(TTaskResult result, const std::string& name) {
  taskInFlight_ = false;
  player_ = std::move(result.player);
  const bool playing = player_ && player_->HasGraph();
  ports_.view.SetAudioOnly(!player_ || !player_->HasVideo());
  // The source pipeline's parser may know the PMT PID already.
  ports_.self.post(ts::kPMTParserMessage, ts::kPMTPIDMoved, 0);
  ports_.view.SetNowNext(FileLine(name), {}, 0);
  lastSignal_.reset();
  ApplyVolume();
  // A file that failed to play shows the no-free-device text.
  if (!playing) ports_.view.ShowNotice(GeneralText(kMsgNoFreeDevice), kNoticeMs);
  ports_.view.ShowInfoBar(true);
  ports_.view.SetDisplayAspect(DisplayAspect());
  busy_ = false;
  ReplayHeldBack();
  // For a file, tuned is always false.
  if (observer_) observer_(TSwitchOutcome{true, false, playing});
}

void TMainController::ImportChannelFile(const std::string& file) {
  if (busy_) return;
  channels::TBaseChannel* first = ports_.channels.ImportChannels(file);
  ports_.view.ChannelListChanged();
  // The first imported channel, if any, is switched to and remembered.
  if (first) SwitchChannel(first, true);
}

// --- Messages ---

void TMainController::HandleMessage(const core::Message& m) {
  if (m.msg == ts::kPMTParserMessage) {
    // Messages with lParam 0 or the address of this controller's parser count; those from other
    // parsers are ignored.
    const bool fromOurParser = m.lParam == 0 || m.lParam == reinterpret_cast<intptr_t>(&parser_);
    if (m.wParam == ts::kNewPMTParsed && fromOurParser)
      ApplyPMT();
    else if (m.wParam == ts::kPMTPIDMoved && fromOurParser)
      MovePMTFilter();
  } else if (m.msg == player::kMsgGraphEvent && m.lParam == player::kGraphEventData) {
    OnGraphEvent();
  } else if (m.msg == player::kMsgSourceNotice) {
    // Only the low 16 bits of wParam carry the notice code.
    OnSourceNotice(m.wParam & 0xFFFF);
  }
}

void TMainController::ApplyPMT() {
  // Ignored during a switch and when no named channel plays.
  if (busy_ || !current_ || current_->Name().empty()) return;
  // The list entry is found by equivalence, otherwise by stored index; an entry for another
  // service only ends the wait.
  channels::TBaseChannel* entry = ports_.channels.FindEquivalent(*current_);
  if (!entry) entry = ports_.channels.ChannelAt(current_->Index);
  if (!entry || entry->Rec.SID != current_->Rec.SID) {
    parser_.EndWaiting();
    return;
  }
  uint16_t mask = ApplyPMTToChannel(parser_, entry, &ports_.channels);
  // When the parser reported no change, a difference between the list entry and the playing copy
  // still counts.
  if (mask == 0) mask = CompareRecords(entry->Rec, current_->Rec);
  if (mask != 0) {
    if (mask & kAudioMenuBits) ports_.view.AudioChoicesChanged();
    if (mask & kRetuneBits) {
      // Retune bits restart a device player on the updated entry; with any other player the list
      // change is still broadcast.
      if (IsDevicePlayer()) SwitchChannel(entry, true);
      ports_.notifier.Broadcast(app::kNotifyChannels, app::kNotifyChannelListChanged, app::kNotifyNoExtra);
    } else {
      // PCR or language only: the stream plays on; the copy follows the list.
      current_->Rec = entry->Rec;
    }
  }
  // Without this the parser would take no further PMT version.
  parser_.EndWaiting();
}

void TMainController::MovePMTFilter() {
  const uint16_t pmtPid = parser_.PMTPID();
  // The filter moves only for a held device, outside a switch, when the parser found a valid PMT
  // PID that differs from the current one and it serves this SID.
  if (device_ != TDeviceHandle::None && current_ && !busy_ && channels::IsValidPID(pmtPid) &&
      pmtPid != current_->Rec.PMTPID && parser_.Serves(current_->Rec.SID)) {
    channels::TBaseChannel* entry = ports_.channels.FindEquivalent(*current_);
    ports_.devices.BeginUpdate(device_);
    if (channels::IsValidPID(current_->Rec.PMTPID))
      ports_.devices.DelPIDFilter(device_, current_->Rec.PMTPID, &parserFeed_);
    ports_.devices.AddPIDFilter(device_, pmtPid, 0, &parserFeed_);
    ports_.devices.EndUpdate(device_);
    current_->Rec.PMTPID = pmtPid;
    if (entry) {
      // The new PID is written on the main channel (the Owner of a variant) and pushed to its
      // subchannels, and the list is marked modified.
      channels::TBaseChannel* main = entry->Owner ? entry->Owner : entry;
      main->Rec.PMTPID = pmtPid;
      main->UpdateSubchannels();
      ports_.channels.Modified = true;
    }
  }
  // The wait ends in every case, moved or not.
  parser_.EndWaiting();
}

// The message only says that the player has events; which ones the player
// itself keeps (a player without events answers that it completed).
void TMainController::OnGraphEvent() {
  // A completed player is stopped; the channel, device and window state stay as they are.
  if (player_ && player_->TakeCompleted()) player_->Stop();
}

void TMainController::OnSourceNotice(uintptr_t code) {
  // Media players, and any player that is not running, ignore these notices.
  if (!player_ || player_->Kind() == player::TPlayerKind::Media) return;
  if (player_->State() != player::kStateRunning) return;
  // The demultiplexer's events: no free buffer, a time-stamp jump, a queue
  // overrun; each restarts the graph.
  if (code == ts::kEventNoBuffer) {
    player_->Restart();
    ports_.log.Log(2, "WMDVBSOURCE", "Run");
  } else if (code == ts::kEventTimestampJump || code == ts::kEventQueueOverrun) {
    player_->Restart();
    ports_.log.Log(2, "WMDVBSOURCE", "erPTSAbove, erPTSBelow");
  }
}

// --- Device owners and the hub ---

bool TMainController::OnOwnerNotify(uint8_t reason, hardware::TDeviceOwner* taker) {
  const bool own = taker == &owner_;
  // A null taker counts as kind 0.
  const uint8_t kind = taker ? taker->Kind : 0;
  if (taskInFlight_) {
    // The worker is tuning this device: act once it is done.
    heldBack_.reason = reason;
    heldBack_.takerIsOwn = own;
    heldBack_.takerKind = kind;
    heldBack_.takerChannel.reset();
    // Only a recording's takeover needs its channel; a copy is kept so the replay does not depend
    // on the recording's own object later.
    if (taker && reason == hardware::kNotifyTaken && kind == hardware::kOwnerRecording)
      if (const channels::TBaseChannel* c = ports_.recordings.ChannelOf(*taker))
        heldBack_.takerChannel = std::make_unique<channels::TBaseChannel>(*c);
    // The answer is always true, whether the notice is handled now or held back.
    return true;
  }
  const channels::TBaseChannel* takerChannel =
      taker && kind == hardware::kOwnerRecording ? ports_.recordings.ChannelOf(*taker) : nullptr;
  ReactToOwner(reason, own, kind, takerChannel);
  return true;
}

void TMainController::ReactToOwner(uint8_t reason, bool takerIsOwn, uint8_t takerKind,
                                   const channels::TBaseChannel* takerChannel) {
  // A going-away notice always stops playback and releases the device.
  if (reason == hardware::kNotifyGoingAway) {
    StopPlayback(true);
    return;
  }
  if (reason != hardware::kNotifyTaken) return;
  if (takerIsOwn) {
    // Our own new claim takes this device: give it up, the player stays.
    ClearChannelFilters();
    if (device_ != TDeviceHandle::None) {
      if (current_) ports_.devices.LeaveChannel(device_, current_->Rec);
      ports_.devices.Release(device_, owner_);
      device_ = TDeviceHandle::None;
    }
  } else if (takerKind == hardware::kOwnerScanner) {
    StopPlayback(true);
  } else if (takerKind == hardware::kOwnerRecording && IsDevicePlayer()) {
    // A recording takes the device: timeshift goes off and the player follows the recording's
    // channel; if that switch fails, for example with no channel, playback stops.
    player_->SetTimeshift(false);
    if (!SwitchChannel(takerChannel, true)) StopPlayback(true);
  }
}

void TMainController::Notify(uint8_t code, int32_t value, bool&, int32_t extra) {
  // Only device-release notices matter, and only while a device is held; extra names a device
  // entry index, or kNotifyNoExtra for every device.
  if (code != app::kNotifyDevices || value != app::kNotifyDevicesRelease || device_ == TDeviceHandle::None) return;
  if (extra == app::kNotifyNoExtra || ports_.devices.EntryIndexOf(device_) == extra) StopPlayback(true);
}

// --- Power ---

void TMainController::PowerEvent(int event) {
  // Query events already stop playback and release the device; an actual suspend also clears
  // resumed_, so only the first resume event after it acts.
  if (event == kPowerQuerySuspend || event == kPowerQueryStandby) {
    StopPlayback(true);
  } else if (event == kPowerSuspend || event == kPowerStandby) {
    StopPlayback(true);
    resumed_ = false;
  } else if (IsResume(event) && !resumed_) {
    resumed_ = true;
    // Run through the registry, so nothing happens when no previous channel is remembered.
    commands_.Execute(kCmdLastChannel);
  }
}

// --- Status ---

void TMainController::StatusTick() {
  if (!player_) return;
  RefreshDisplay();
  if (current_) {
    ShowNowNext();
  } else {
    const double duration = player_->Duration();
    const double position = player_->Position();
    // File progress is position over duration, and 1.0 when the duration is not positive.
    ports_.view.SetNowNext(FileLine(mediaName_), {}, duration > 0 ? position / duration : 1.0);
  }
  if (IsDevicePlayer()) {
    // The indicator code is 2 for timeshift, 1 when only a recording runs, and 0 otherwise.
    if (player_->TimeshiftEnabled())
      ports_.view.SetRecordingIndicator(2, kNoticeMs);
    else if (ports_.recordings.RecordingRuns())
      ports_.view.SetRecordingIndicator(1, kNoticeMs);
    else
      ports_.view.SetRecordingIndicator(0, 0);
  }
  ports_.view.SetScrambled(player_->Scrambled());
  ports_.view.SetPaused(player_->State() == player::kStatePaused);
  // tick_ counts from 0 to kStatusTickCount-1 and wraps.
  tick_ = (tick_ + 1) % kStatusTickCount;

  const auto now = ports_.clock.now();
  // The signal level is read at most once per kSignalInterval and divided by 100, so a level of 75
  // is shown as 0.75.
  if (device_ != TDeviceHandle::None && (!lastSignal_ || now - *lastSignal_ > kSignalInterval)) {
    lastSignal_ = now;
    ports_.view.SetSignalLevel(ports_.devices.SignalLevel(device_) / 100.0);
  }
  // Reception counts are refreshed on every tick while a device is held.
  if (device_ != TDeviceHandle::None) ports_.view.SetReceptionCounts(ports_.devices.ReceptionCounts(device_));
}

void TMainController::ShowNowNext() {
  if (!current_) return;
  const TNowNext n = ports_.epg.NowNext(current_->Rec);
  ports_.view.SetNowNext(n.now, n.next, n.progress);
}

void TMainController::RefreshDisplay() {
  if (!player_) return;
  // A live device stream that cannot seek shows the guide event's progress; anything else shows
  // position over duration, or the raw position when the duration is 0.
  if (IsDevicePlayer() && !player_->Seekable()) {
    ports_.view.SetPosition(current_ ? ports_.epg.NowNext(current_->Rec).progress : 0);
  } else {
    const double duration = player_->Duration();
    const double position = player_->Position();
    ports_.view.SetPosition(duration != 0 ? position / duration : position);
  }
  // The ratio always comes from the stream again.
  aspectMode_ = kAspectAuto;
  ports_.view.SetDisplayAspect(DisplayAspect());
}

double TMainController::DisplayAspect() const {
  if (!player_) return DisplayAspectRatio(aspectMode_, nullptr);
  const ts::TMpgInfo info = player_->Info();
  return DisplayAspectRatio(aspectMode_, &info);
}

std::vector<TMainController::TAudioChoice> TMainController::AudioChoices() const {
  std::vector<TAudioChoice> choices;
  if (!player_) return choices;
  if (IsDevicePlayer()) {
    if (!current_) return choices;
    // Device audio choices are the main channel's subchannels, tagged by APID and checked when the
    // APID matches the playing one.
    const channels::TBaseChannel* entry = ports_.channels.FindByIDString(current_->IDString());
    if (!entry) return choices;
    if (entry->Owner) entry = entry->Owner;  // the variants hang off the main channel
    for (size_t i = 0; i < entry->SubchannelCount(); ++i) {
      const channels::TBaseChannel* v = entry->Subchannel(i);
      choices.push_back({v->Name(), v->Rec.APID, v->Rec.APID == current_->Rec.APID});
    }
    return choices;
  }
  // File tracks are tagged by 1-based index, so track 0 gets tag 1.
  for (int i = 0; i < player_->AudioCount(); ++i)
    choices.push_back({player_->AudioName(i), i + 1, i == player_->CurrentAudio()});
  return choices;
}

void TMainController::ChooseAudio(int32_t tag) {
  if (!player_) return;
  if (!IsDevicePlayer()) {
    // Tags 1..AudioCount select track tag-1; any other tag, or the current track, is ignored.
    if (tag >= 1 && tag <= player_->AudioCount() && tag - 1 != player_->CurrentAudio()) player_->SelectAudio(tag - 1);
    return;
  }
  if (!current_ || tag == current_->Rec.APID) return;
  channels::TBaseChannel* entry = ports_.channels.FindByIDString(current_->IDString());
  if (!entry) return;
  if (entry->Owner) entry = entry->Owner;
  // Switches to the subchannel carrying that APID; an unknown APID does nothing.
  const int index = entry->IndexOfAPID(static_cast<uint16_t>(tag));
  if (index >= 0) SwitchChannel(entry->Subchannel(static_cast<size_t>(index)), true);
}

std::vector<TMainController::TPortalChoice> TMainController::PortalChoices() const {
  std::vector<TPortalChoice> choices;
  const auto watched = current_ ? std::optional(channels::TChannelKey::Of(current_->Rec)) : std::nullopt;
  for (const TPortalEntry& e : ports_.epg.PortalEntries()) {
    // A link is current when SID, TID, NID and kind all match the watched channel's key.
    const bool current = watched && watched->SID == e.target.SID && watched->TID == e.target.TID &&
                         watched->NID == e.target.NID && watched->Kind == e.target.Kind;
    choices.push_back({e.caption, e.target, current});
  }
  return choices;
}

void TMainController::ChoosePortal(const TPortalChoice& choice) {
  // Portal jumps pass remember false, so the channel being left is not stored as previous_.
  if (channels::TBaseChannel* c = ports_.channels.FindByKey(choice.target, choice.caption)) SwitchChannel(c, false);
}

void TMainController::SetAspectMode(int mode) {
  if (mode < 0 || mode >= kAspectModeCount) return;
  aspectMode_ = mode;
  ports_.view.SetDisplayAspect(DisplayAspect());
  RefreshDisplay();
}

// --- Commands ---

bool TMainController::ChannelStep(int step) {
  if (!current_) return false;
  const int count = static_cast<int>(ports_.channels.Count());
  const int from = current_->Index;
  int to;
  // While a recording runs, only channels the held device is tuned to or a device can still
  // receive are stepped to; otherwise the step is purely by position.
  if (ports_.recordings.RecordingRuns()) {
    to = StepReceivable(from, step, count, [this](int i) {
      const channels::TBaseChannel* c = ports_.channels.ChannelAt(i);
      return c && ((device_ != TDeviceHandle::None && ports_.devices.IsTunedTo(device_, c->Rec)) ||
                   ports_.devices.CanReceive(c->Rec, owner_));
    });
  } else {
    to = StepPosition(from, step, count);
  }
  // A negative target or the same index means there is nowhere to go.
  if (to < 0 || to == from) return false;
  return SwitchChannel(ports_.channels.ChannelAt(to), true);
}

bool TMainController::LastChannel() {
  if (previous_.empty()) return false;
  return SwitchChannel(ports_.channels.FindByIDString(previous_), true);
}

bool TMainController::TuneStartChannel() {
  // The start channel is the remembered one, else the first in the list; an empty list gives
  // false.
  const channels::TBaseChannel* channel = previous_.empty() ? nullptr : ports_.channels.FindByIDString(previous_);
  if (!channel && ports_.channels.Count() > 0) channel = ports_.channels.ChannelAt(0);
  return channel && SwitchChannel(channel, true);
}

void TMainController::SetVolume(double percent) {
  // While muted, setting a volume only unmutes; the requested level is dropped.
  if (muted_) {
    ToggleMute();
    return;
  }
  volume_ = ClampVolume(percent);
  ports_.view.SetVolumeBar(volume_);
  // The player takes a fraction, so 50 percent becomes 0.5.
  if (player_) player_->SetVolume(volume_ / 100.0f);
}

void TMainController::VolumeUp() { SetVolume(volume_ + kVolumeStep); }
void TMainController::VolumeDown() { SetVolume(volume_ - kVolumeStep); }

void TMainController::ToggleMute() {
  muted_ = !muted_;
  ports_.view.SetMuted(muted_);
  ApplyVolume();
}

void TMainController::ApplyVolume() {
  // Muting sets the player to 0 but keeps volume_; unmuted, the stored level is reapplied through
  // SetVolume.
  if (muted_) {
    if (player_) player_->SetVolume(0);
  } else {
    SetVolume(volume_);
  }
}

void TMainController::PlayPause() {
  if (!player_) return;
  if (player_->State() == player::kStateRunning)
    player_->Pause();
  else
    player_->Run();
}

void TMainController::StopCommand() {
  if (!player_) return;
  // A device player that can seek goes back to live, and a live-only one stops; a file player
  // stops and the last channel is tuned.
  if (IsDevicePlayer()) {
    if (player_->Seekable())
      player_->SetTimeshift(false);  // back to live
    else
      StopPlayback(true);
  } else {
    player_->Stop();
    commands_.Execute(kCmdLastChannel);
  }
}

void TMainController::SetTimeshift(bool on) {
  if (IsDevicePlayer()) player_->SetTimeshift(on);
}

void TMainController::Seek(double seconds) {
  if (!player_) return;
  if (IsDevicePlayer()) {
    double length = 0, position = 0;
    // The device player reports its length and position, and the seek is relative to that
    // position.
    player_->Times(length, position);
    player_->SeekToSeconds(position + seconds);
  } else {
    player_->SetPosition(player_->Position() + seconds);
  }
}

void TMainController::ToggleFullscreen() {
  fullscreen_ = !fullscreen_;
  ports_.view.SetFullscreen(fullscreen_);
}

std::string TMainController::ScreenshotFileName(const std::string& folder, const std::tm& localTime) const {
  std::string name;
  if (current_)
    name = current_->Name();
  else {
    // A file's screenshot name uses the text after the last '/'.
    const size_t slash = mediaName_.find_last_of('/');
    name = slash == std::string::npos ? mediaName_ : mediaName_.substr(slash + 1);
  }
  return controller::ScreenshotFileName(folder, localTime, name);
}

// --- Parameters ---

bool TMainController::IsHidden() const { return ports_.view.IsHidden(); }
void TMainController::ShowWindow() { ports_.view.ShowWindow(); }
void TMainController::BringToFront() { ports_.view.BringToFront(); }
void TMainController::MinimizeWindow() { ports_.view.Minimize(); }

void TMainController::EnterFullscreen() {
  // Already full screen: nothing changes.
  if (fullscreen_) return;
  fullscreen_ = true;
  ports_.view.SetFullscreen(true);
}

void TMainController::SwitchChannelById(const std::string& idText) {
  SwitchChannel(ports_.channels.FindByIDString(idText), true);
}

void TMainController::SwitchChannelByIndex(int32_t index) {
  // An index outside the list is ignored.
  if (index < 0 || static_cast<size_t>(index) >= ports_.channels.Count()) return;
  SwitchChannel(ports_.channels.ChannelAt(index), true);
}

// False for an unknown number; a disabled command does nothing.
bool TMainController::ExecuteCommand(int32_t number) { return commands_.Execute(number); }

}  // namespace vantoro::controller

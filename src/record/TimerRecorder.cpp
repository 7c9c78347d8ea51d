#include "record/TimerRecorder.h"

#include <algorithm>

namespace vantoro::record {

namespace {

constexpr uint16_t kPATPID = 0;
constexpr uint16_t kSDTPID = 0x11;

bool IsAudio(uint8_t type) {
  return (type >= kPidMPEGAudio && type <= kPidAACAudio) || type == kPidOtherAudio;
}

}  // namespace

void SelectRecordPIDs(std::vector<TPidInfo>& pids, const TRecordOptions& o) {
  bool audioSeen = false;
  std::erase_if(pids, [&](const TPidInfo& p) {
    if (p.Type == kPidTeletext) return !o.teletext;
    if (p.Type == kPidSubtitles) return !o.subtitles;
    if (IsAudio(p.Type)) {
      const bool drop = audioSeen && !o.allAudio;
      audioSeen = true;
      return drop;
    }
    return false;
  });
}

TTimerRecorder::TTimerRecorder(hardware::TDVBDevice& devices)
    : devices_(devices), owner_("TRecording", hardware::kOwnerRecording) {
  owner_.OnNotify = [this](uint8_t, hardware::TDeviceOwner* taker) {
    // The device must be given up at once; the manager sees the loss at its
    // next check and reports it.
    lost_ = true;
    lostBy_ = taker && taker != &owner_ ? taker->Name : std::string();
    if (!tuneInFlight_) {
      ReleaseDevice();
    } else if (device_) {
      // The worker still tunes this device, so it stays attached (and
      // alive) until EndTuning; the packets stop at once.
      device_->DelPIDFilter(hardware::kAllPIDs, this, 0);
    }
    return true;
  };
}

TTimerRecorder::~TTimerRecorder() { Stop(); }

core::Status TTimerRecorder::Acquire(const channels::TTuningRecord& tuning, const std::filesystem::path& file,
                                     const TRecordOptions& options) {
  if (device_) return core::Status::Error("already recording");
  tuning_ = tuning;
  lost_ = false;
  owner_.SID = (tuning.Flags & channels::kFlagEncrypted) ? tuning.SID : 0;
  device_ = devices_.AllocateHardware(tuning, owner_);
  if (!device_) return core::Status::Error("no device can receive the channel now");
  service_ = std::make_unique<TServiceRecording>(
      tuning.SID, recorder_, [file](const TServiceRecording::TStartInfo&) { return file; },
      [this, options](std::vector<TPidInfo>& pids) {
        SelectRecordPIDs(pids, options);
        for (const TPidInfo& p : pids) AddFilter(p.PID);
      });
  // Filtered before the device is tuned, so the recording has the stream
  // from its first packet on.
  device_->BeginUpdate();
  AddFilter(kPATPID);
  AddFilter(kSDTPID);
  if (channels::IsValidPID(tuning.PMTPID)) AddFilter(tuning.PMTPID);
  device_->EndUpdate();
  tuneInFlight_ = true;
  return core::Status::Ok();
}

core::Status TTimerRecorder::Tune() {
  if (!device_) return core::Status::Error("no device");
  if (lost_) return core::Status::Ok();  // EndTuning tells
  if (!device_->IsTunedTo(tuning_) && !device_->SetTuner(tuning_, false))
    return core::Status::Error("the device " + device_->Name() + " could not tune to the channel");
  return core::Status::Ok();
}

void TTimerRecorder::EndTuning() {
  tuneInFlight_ = false;
  if (lost_) ReleaseDevice();
}

void TTimerRecorder::AddFilter(uint16_t pid) {
  if (!device_) return;
  {
    // Not held while the device is called: the data thread holds the
    // device's lock when it comes here.
    std::lock_guard lock(filteredMutex_);
    if (pid >= filtered_.size() || filtered_[pid]) return;
    filtered_[pid] = true;
  }
  device_->AddPIDFilter(pid, 0, this, 0);
}

void TTimerRecorder::OnPacket(const uint8_t* packet, uintptr_t) {
  if (service_) service_->PushPacket(packet);
}

void TTimerRecorder::ReleaseDevice() {
  if (!device_) return;
  // After this no packet reaches OnPacket any more.
  device_->DelPIDFilter(hardware::kAllPIDs, this, 0);
  device_->LeaveChannel(tuning_);
  devices_.ReleaseHardware(device_, owner_);
  std::lock_guard lock(filteredMutex_);
  std::fill(filtered_.begin(), filtered_.end(), false);
}

void TTimerRecorder::Detach() {
  tuneInFlight_ = false;
  ReleaseDevice();
}

TTimerRecorder::TOutcome TTimerRecorder::Finish() {
  TOutcome o;
  o.clean = recorder_.Stop() && !Failed();
  o.nothing = NothingRecorded();
  o.error = Error();
  o.stats = recorder_.Stats();
  return o;
}

bool TTimerRecorder::Stop() {
  Detach();
  return Finish().clean;
}

bool TTimerRecorder::Failed() const {
  return recorder_.Failed() || (service_ && service_->State() == TServiceRecording::TState::Failed);
}

std::string TTimerRecorder::Error() const {
  if (recorder_.Failed()) return recorder_.Error();
  if (service_ && service_->State() == TServiceRecording::TState::Failed) return service_->Error();
  if (lost_) return lostBy_.empty() ? "the device went away" : "the device was taken by " + lostBy_;
  return {};
}

bool TTimerRecorder::NothingRecorded() const {
  return !service_ || service_->State() == TServiceRecording::TState::Waiting;
}

}  // namespace vantoro::record

#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "channels/TuningRecord.h"
#include "core/Status.h"
#include "hardware/DVBHardware.h"
#include "hardware/DeviceList.h"
#include "hardware/DeviceOwner.h"
#include "record/Recorder.h"
#include "record/ServiceRecording.h"

// The device side of one running timer recording: it holds a device through
// the arbitration (as an owner of the recording kind, so it shares a device
// already tuned to the multiplex and outranks live viewing), tunes it when
// needed, filters the service's PIDs and hands the packets to the recorder.
//
// A start is two steps, a stop too, so the slow halves run on a worker:
// Acquire (controlling thread) then Tune (worker) then EndTuning
// (controlling thread); Detach (controlling thread) then Finish (worker).
//
// Threads: Acquire, EndTuning, Detach and the questions on the controlling
// thread (the timer manager's, where the arbitration runs); Tune and Finish
// on one other thread at a time, between those steps; OnPacket on the
// device's data thread.

namespace vantoro::record {

// What a recording includes ("RecAllAudio", "RecTeletext", "RecDVBSub").
struct TRecordOptions {
  bool allAudio = true;
  bool teletext = true;
  bool subtitles = true;
};

// Keeps only what the options ask for: the first audio stream without
// allAudio, no teletext or subtitles when they are off.
void SelectRecordPIDs(std::vector<TPidInfo>& pids, const TRecordOptions& options);

class TTimerRecorder final : public hardware::IPacketHandler {
 public:
  explicit TTimerRecorder(hardware::TDVBDevice& devices);
  ~TTimerRecorder() override;
  TTimerRecorder(const TTimerRecorder&) = delete;
  TTimerRecorder& operator=(const TTimerRecorder&) = delete;

  // How a recording ended.
  struct TOutcome {
    bool clean = true;    // no write error, no failed start in the stream
    bool nothing = true;  // the service's tables were never seen
    std::string error;
    TRecorderStats stats;
  };

  // Takes a device for the tuning and sets the service's filters; the file
  // is made once the service's tables arrive.
  core::Status Acquire(const channels::TTuningRecord& tuning, const std::filesystem::path& file,
                       const TRecordOptions& options);
  // Tunes the device unless it is on the multiplex already. The device stays
  // held until EndTuning, even when a higher-ranking client takes it meanwhile.
  core::Status Tune();
  // After Tune: a device taken meanwhile goes now.
  void EndTuning();
  // Removes the filters and gives the device back; no packet arrives after.
  void Detach();
  // After Detach: closes the file, waiting for its writer.
  TOutcome Finish();
  // Detach and Finish at once; false when the recording had an error.
  bool Stop();

  bool Running() const { return device_ != nullptr; }
  // The device was taken by a higher-ranking client or went away.
  bool DeviceLost() const { return lost_; }
  // A write error, or a start that failed in the stream (the service's
  // tables were unusable).
  bool Failed() const;
  std::string Error() const;
  // The service's tables were never seen: nothing was written.
  bool NothingRecorded() const;
  TRecorderStats Stats() const { return recorder_.Stats(); }
  const hardware::TDVBHardware* Device() const { return device_; }
  hardware::TDeviceOwner& Owner() { return owner_; }
  const hardware::TDeviceOwner& Owner() const { return owner_; }

  void OnPacket(const uint8_t* packet, uintptr_t data) override;

 private:
  void ReleaseDevice();
  void AddFilter(uint16_t pid);

  hardware::TDVBDevice& devices_;
  hardware::TDeviceOwner owner_;
  hardware::TDVBHardware* device_ = nullptr;
  channels::TTuningRecord tuning_;
  TRecorder recorder_;
  std::unique_ptr<TServiceRecording> service_;
  // The PIDs filtered for this recording: the controlling thread adds the
  // first ones while the data thread may already add those of the PMT.
  std::mutex filteredMutex_;
  std::vector<bool> filtered_ = std::vector<bool>(8192, false);
  std::atomic<bool> lost_{false};
  // Tune runs on the device: it is not given back before EndTuning.
  bool tuneInFlight_ = false;
  std::string lostBy_;
};

}  // namespace vantoro::record

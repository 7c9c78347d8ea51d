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
// Threads: everything but OnPacket on the controlling thread (the timer
// manager's); OnPacket on the device's data thread.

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

  // Acquires, tunes and starts recording the tuning's service into the file.
  core::Status Start(const channels::TTuningRecord& tuning, const std::filesystem::path& file,
                     const TRecordOptions& options);
  // Ends the recording and lets the device go; false when it had an error.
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
  bool lost_ = false;
  std::string lostBy_;
};

}  // namespace vantoro::record

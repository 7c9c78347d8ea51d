#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "channels/TuningRecord.h"
#include "core/Clock.h"
#include "core/Sleeper.h"
#include "hardware/DeviceEntry.h"
#include "hardware/DiSEqC.h"
#include "hardware/ReceptionCounts.h"
#include "ts/PacketRealigner.h"

// The base of every source of transport packets: a tuner, a network stream,
// a file. It holds the configuration of its entry, tunes through the
// device class, sends DiSEqC and Unicable commands, and carries raw bytes
// from the device's data thread to the handlers registered on PIDs.
//
// Threads: the data thread calls ProcessData; every other member may be
// called from any thread. PID filters change synchronously under the device
// lock, so a filter removed from another thread never runs again once the
// call returns; a handler may add or remove filters (also itself) while it
// is being called.

namespace vantoro::epg {
class TEPGBuffer;
class TPremierePortal;
}
namespace vantoro::channels {
class TChannelList;
}

namespace vantoro::hardware {

using ts::TPacketRealigner;

class TDeviceOwner;

// Receives the packets of the PIDs it is registered on, on the data thread
// with the device lock held: it must not wait for another thread that might
// be waiting for the device.
class IPacketHandler {
 public:
  virtual ~IPacketHandler() = default;
  virtual void OnPacket(const uint8_t* packet, uintptr_t data) = 0;
};

// Receives every packet of the device.
class IStreamReceiver {
 public:
  virtual ~IStreamReceiver() = default;
  virtual void OnStreamPacket(const uint8_t* packet, size_t size) = 0;
};

// The common-interface module of a device; its work is done by the CAM layer.
class TDVBCIModule {
 public:
  virtual ~TDVBCIModule() = default;
  virtual void SetChannel(const channels::TTuningRecord& tuning) = 0;
  virtual void LeaveChannel(const channels::TTuningRecord& tuning) = 0;
  virtual void ClearChannel() = 0;
};

// Owner kinds, ranked: a higher kind outranks a lower one.
inline constexpr uint8_t kOwnerUnspecified = 0;
inline constexpr uint8_t kOwnerPreview = 1;
inline constexpr uint8_t kOwnerLive = 2;
inline constexpr uint8_t kOwnerScanner = 3;
inline constexpr uint8_t kOwnerRecording = 4;
inline constexpr size_t kOwnerKindCount = 8;

inline constexpr uint16_t kAllPIDs = 8191;
inline constexpr uint8_t kPATCountTuning = 255;

// Counters of the data path.
struct TDataStats {
  uint64_t matchedPackets = 0;  // packets that matched a PID filter
  uint64_t skippedBytes = 0;    // dropped while looking for packets
  uint64_t errorPackets = 0;    // dropped for the transport_error_indicator
};

class TDVBHardware {
 public:
  struct TEnvironment {
    const core::MonotonicClock* clock = &core::SystemMonotonic();
    core::Sleeper* sleeper = nullptr;                  // pauses between commands; none: no pauses
    const IDiSEqCSettings* diseqcSettings = nullptr;   // sequences and motor angles; none: not sent
    // Where the guide of a tuned multiplex goes; none: no guide is collected.
    epg::TEPGBuffer* guide = nullptr;
    // The channels ATSC guide events are matched to (by source_id).
    const channels::TChannelList* guideChannels = nullptr;
    // Where portal links of the tuned multiplex's events go; none: not collected.
    epg::TPremierePortal* portal = nullptr;
  };

  TDVBHardware(const TDeviceConfig& entry, TEnvironment environment);
  virtual ~TDVBHardware();
  TDVBHardware(const TDVBHardware&) = delete;
  TDVBHardware& operator=(const TDVBHardware&) = delete;

  // --- What clients call ---
  bool Open();
  void Close();
  // Tunes to the channel; false when the device is closed, of another tuner
  // type or the tune failed (then the device counts as not tuned).
  bool SetTuner(const channels::TTuningRecord& tuning, bool noEPG);
  bool IsTunedTo(const channels::TTuningRecord& tuning) const;
  void LeaveChannel(const channels::TTuningRecord& tuning);

  // Registers a handler on a PID; false for PID > 8191, no handler, or a new
  // PID beyond MaxPIDs. The same (handler, data) twice counts twice.
  bool AddPIDFilter(uint16_t pid, uint8_t priority, IPacketHandler* handler, uintptr_t data);
  // Removes one registration (a null handler matches any with the data);
  // PID 8191 removes the handler's registrations on every PID.
  bool DelPIDFilter(uint16_t pid, IPacketHandler* handler, uintptr_t data);
  void ClearPids();
  // Defers the programming of the PID set until the matching EndUpdate.
  void BeginUpdate();
  void EndUpdate();
  // The filtered PIDs in the order they were added.
  std::vector<uint16_t> FilteredPIDs() const;

  bool AddStreamReceiver(IStreamReceiver* receiver);
  bool RemoveStreamReceiver(IStreamReceiver* receiver);
  // A receiver of every packet: a device that filters PIDs at its source
  // must then deliver them all.
  bool HasStreamReceivers() const;

  // Raw bytes from the device's data thread, in blocks of any size.
  void ProcessData(const uint8_t* data, size_t size);

  bool HasData() const;
  // Clears the data flag and waits until a packet arrives or the time passes.
  bool WaitForData(std::chrono::milliseconds timeout);
  uint8_t PATCount() const { return patCount_.load(); }
  TDataStats Stats() const;

  bool IsOpen() const { return open_; }
  bool IsStreaming() const { return streaming_; }
  bool HasOption(THardwareOption o) const { return (options_.load() & OptionBit(o)) != 0; }
  void SetOption(THardwareOption o, bool on);
  uint32_t Options() const { return options_.load(); }
  uint8_t TunerType() const { return tunerType_; }
  uint8_t DeviceType() const { return deviceType_; }
  const std::string& Name() const { return name_; }
  const std::string& Key() const { return key_; }
  int32_t DeviceNr() const { return deviceNr_; }
  int32_t MaxPIDs() const { return maxPIDs_; }
  int32_t RetuneIntervalMs() const { return retuneIntervalMs_; }
  channels::TTuningRecord CurrentTuning() const;
  TDVBCIModule* CIModule() const { return ciModule_.get(); }

  // --- Owners, kept by the device list ---
  void AttachOwner(TDeviceOwner* owner);
  // False when the owner was not attached.
  bool DetachOwner(TDeviceOwner* owner);
  const std::vector<TDeviceOwner*>& Owners() const { return owners_; }
  bool HasOwnerKind(uint8_t kind) const;

  // --- What device classes implement ---
  virtual bool UpdatePIDs() { return true; }
  virtual bool OpenExtensions() { return true; }
  virtual void LNBShutdown();
  virtual void CloseDevice() = 0;
  virtual bool SwitchLNBOff() { return RetuneLNB(0); }
  virtual bool SendDiSEqC(const TDiSEqCCommand&) { return false; }
  virtual bool IsReady() { return true; }
  virtual void OwnerReleased() {}
  virtual bool OpenDevice() = 0;
  virtual bool StartStreaming() = 0;
  virtual bool Tune(const channels::TTuningRecord& tuning, bool sendDiSEqC) = 0;
  virtual bool ChangeService(const channels::TTuningRecord&) { return true; }
  virtual void StopStreaming() = 0;
  virtual bool IsSignalLocked() { return true; }
  virtual int32_t GetSignalLevel() { return 0; }
  // A source with an end (a file) that has delivered all it has.
  virtual bool SourceEnded() const { return false; }
  // Waits up to timeout for such an end; answers SourceEnded(). A source
  // without an end just lets the time pass.
  virtual bool WaitForSourceEnd(std::chrono::milliseconds timeout);
  // A class that sends Unicable commands itself.
  virtual bool UnicableAware() const { return false; }
  // What a device receiving over a network counted since it was opened;
  // none for a device without such counts. Any thread.
  virtual std::optional<TReceptionCounts> ReceptionCounts() const { return std::nullopt; }
  // Why the last open or tune failed, in words for the user; empty when
  // the class has nothing to add to the log.
  std::string LastProblem() const;

 protected:
  // For device classes.
  bool NeedsDiSEqC(const channels::TTuningRecord& tuning) const;
  bool SendTuningDiSEqC(const channels::TTuningRecord& tuning);
  bool SendDiSEqCRepeated(TDiSEqCCommand command);
  void SendODUPowerOff();
  bool RetuneLNB(uint8_t polarity);
  bool RunStream();
  void HaltStream();
  // Packets handed over already aligned (a file reader): no realignment.
  void DispatchPackets(const uint8_t* packets, size_t count);
  void SetCIModule(std::unique_ptr<TDVBCIModule> module) { ciModule_ = std::move(module); }
  bool UsesUnicable() const { return slotFrequency_ != 0; }
  const TEnvironment& Environment() const { return env_; }
  // For LastProblem; any thread.
  void SetProblem(std::string text);

 private:
  struct TFilterNode;
  class TPATWatch;

  bool TuneCore(const channels::TTuningRecord& tuning, bool sendDiSEqC);
  void Pause(std::chrono::milliseconds d);
  void DispatchLocked(const uint8_t* packet);
  void PushLocked();
  void UnlinkLocked(uint16_t pid, TFilterNode* previous, TFilterNode* node);
  void FreeNodeLocked(TFilterNode* node);
  void FreeRetiredLocked();
  bool InDispatchOnThisThread() const;

  TEnvironment env_;
  // The guide parser of the current tuning and the handler it reads through.
  class TGuideCollector;
  std::unique_ptr<TGuideCollector> guide_;
  void AttachGuide(const channels::TTuningRecord& tuning);
  void DetachGuide();
  // Configuration from the entry.
  const uint8_t deviceType_;
  const std::string name_;
  const std::string key_;
  const int32_t deviceNr_;
  std::atomic<uint32_t> options_;
  const uint8_t tunerType_;
  const int32_t priority_;
  const int32_t retune_;
  const int32_t maxCIChannels_;
  const int32_t diseqcCount_;
  const int32_t slotFrequency_;
  const uint8_t slot_;
  const uint8_t unicablePIN_;
  const int32_t maxPIDs_;

  mutable std::recursive_mutex lock_;  // filter table, receivers, dispatch, tuning state
  channels::TTuningRecord current_;
  bool tuned_ = false;  // the current tuning was reached
  std::atomic<bool> open_{false};
  std::atomic<bool> streaming_{false};
  std::atomic<bool> threadPrepared_{false};
  int updateLock_ = 0;
  bool pidsChanged_ = false;

  std::array<TFilterNode*, 8192> chains_{};
  std::vector<uint16_t> pids_;
  std::vector<std::unique_ptr<TFilterNode>> nodes_;    // every linked node; chains_ borrow them
  std::vector<std::unique_ptr<TFilterNode>> retired_;  // unlinked during a dispatch, freed after it
  std::atomic<std::thread::id> dispatchThread_{};

  std::vector<IStreamReceiver*> receivers_;
  TPacketRealigner realigner_;
  std::unique_ptr<TPATWatch> patWatch_;
  std::atomic<uint8_t> patCount_{0};
  std::atomic<bool> dataSeen_{false};
  TDataStats stats_;

  std::unique_ptr<TDVBCIModule> ciModule_;
  mutable std::mutex problemMutex_;
  std::string problem_;
  std::vector<TDeviceOwner*> owners_;
  std::array<int, kOwnerKindCount> kindCount_{};
  core::MonotonicClock::time_point lastTune_{};
  int32_t retuneIntervalMs_ = 0;
};

}  // namespace vantoro::hardware

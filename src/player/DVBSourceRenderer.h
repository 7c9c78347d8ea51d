#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hardware/DVBHardware.h"
#include "player/DVBBaseRenderer.h"
#include "player/TimeshiftFile.h"
#include "record/AsyncFileStream.h"
#include "ts/AsyncFileReader.h"

// The device player: plays the packets a tuned device hands to it, lists
// the service's audio tracks from its PMT, and pauses live TV into a
// timeshift file that it then plays back from, until it is told to return
// to live.
//
// Threads: OnPacket on the device's data thread; the reader's thread plays
// the timeshift file; everything else on the owner's thread.

namespace vantoro::player {

struct TAudioTrack {
  std::string name;  // for menus
  std::string code;  // ISO 639-2, lower case; empty when unknown
  uint16_t pid = 0;
  uint8_t type = 0;  // 0 MPEG, 1 AC-3, 2 AAC
};

// How the player reaches its owner's device: the owner registers the
// player's packet handler on its PIDs, removes one PID, and tunes the
// device. The player tunes once its filters are in and its graph keeps what
// arrives, so the first packets of the channel (a device sends its first
// moments at once, and a file may begin with its only key picture for a
// while) are played, not lost; without a tune the device was tuned already.
// The tune is called once, while the player is made, and then let go.
struct TDeviceHooks {
  std::function<void(class TDVBSourceRenderer&)> registerPIDs;
  std::function<void(uint16_t pid)> removePID;
  std::function<bool()> tune;
};

class TDVBSourceRenderer final : public TDVBBaseRenderer, public hardware::IPacketHandler {
 public:
  // Sets the graph up; HasGraph() tells whether that worked.
  TDVBSourceRenderer(const TPlayerEnvironment& env, const channels::TTuningRecord& record, TDeviceHooks hooks);
  ~TDVBSourceRenderer() override;

  TPlayerKind Kind() const override { return TPlayerKind::Device; }

  // The PIDs the owner registers the packet handler on.
  std::vector<uint16_t> PIDs() const;

  void Pause() override;
  void Run() override;
  void Stop() override;

  double Position() const override;
  void SetPosition(double fraction) override;
  double Duration() const override { return 1.0; }
  bool Seekable() const override;
  void Times(double& length, double& position) const override;
  void SeekToSeconds(double seconds) override;

  int AudioCount() const override;
  std::string AudioName(int index) const override;
  int CurrentAudio() const override;
  void SelectAudio(int index) override;
  std::vector<TAudioTrack> AudioTracks() const;

  void SetTimeshift(bool on) override;
  void SetTimeshiftWriting(bool on);
  bool TimeshiftEnabled() const override;
  bool PlayingFromFile() const { return fromFile_.load(); }
  std::filesystem::path TimeshiftPath() const;
  // Why timeshift could not start; empty when it did.
  std::string TimeshiftError() const;

  hardware::IPacketHandler* PacketHandler() override { return this; }
  void OnPacket(const uint8_t* packet, uintptr_t data) override;

 protected:
  bool Configure() override;
  void OnPMT(const ts::TPMTInfo& info) override;
  void SubtitleChoiceChanged() override {
    if (hooks_.registerPIDs) hooks_.registerPIDs(*this);
  }

 private:
  void StartDelivery();
  void StopDelivery();
  void GoLive();
  int64_t NowMs() const;

  TDeviceHooks hooks_;
  mutable std::mutex tracksMutex_;
  std::vector<TAudioTrack> tracks_;
  int currentAudio_ = -1;
  bool announced_ = false;

  // Timeshift. The writer and the flag are read on the data thread.
  mutable std::mutex timeshiftMutex_;
  bool timeshift_ = false;
  std::atomic<bool> writing_{false};
  std::atomic<bool> fromFile_{false};
  int64_t startMs_ = 0;
  int64_t stopMs_ = 0;
  TTimeshiftFile file_;
  std::string timeshiftError_;
  std::unique_ptr<record::TAsyncFileStream> writer_;
  std::unique_ptr<ts::TAsyncFileReader> reader_;
};

}  // namespace vantoro::player

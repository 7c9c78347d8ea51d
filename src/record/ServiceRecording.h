#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "record/Recorder.h"
#include "ts/PATSection.h"
#include "ts/PMTSection.h"
#include "ts/SDTSection.h"

// Records one service of a multiplex. It follows the service's entry in the
// PAT, its PMT and (for the name) the SDT in the packets it is given, starts
// the recorder from the first PMT and hands it every packet in the order the
// device delivered them, those that came before the PMT included. Those wait
// in a bounded pre-roll; what does not fit is counted, never lost silently.
//
// Threads: PushPacket on the device's data thread (the recorder is started
// there, inside the PMT's arrival); the rest from any thread.

namespace vantoro::record {

class TServiceRecording {
 public:
  // Packets kept until the PMT is known.
  static constexpr size_t kMaxPrerollPackets = 16 * 1024 * 1024 / 188;

  struct TStartInfo {
    std::vector<TPidInfo> pids;
    std::string serviceName;  // from the SDT, empty when none was seen yet
  };
  // The file to record into; an empty path refuses the start.
  using TFileChooser = std::function<std::filesystem::path(const TStartInfo&)>;

  enum class TState { Waiting, Recording, Failed };

  // Sees (and may trim) the PIDs taken from each PMT before they are used;
  // called on the data thread.
  using TPidHook = std::function<void(std::vector<TPidInfo>&)>;

  TServiceRecording(uint16_t sid, TRecorder& recorder, TFileChooser chooseFile, TPidHook pidHook = {});
  TServiceRecording(const TServiceRecording&) = delete;
  TServiceRecording& operator=(const TServiceRecording&) = delete;

  void PushPacket(const uint8_t* packet);

  TState State() const;
  // Why the recording could not start.
  std::string Error() const;
  // Packets of the pre-roll that did not fit.
  uint64_t PrerollDropped() const;

 private:
  bool OnPAT(const ts::TSISection& pat);
  void OnPMT(const ts::TPMTSection& pmt);
  void OnSDT(const ts::TSDTSection& sdt);

  const uint16_t sid_;
  TRecorder& recorder_;
  const TFileChooser chooseFile_;
  const TPidHook pidHook_;
  mutable std::mutex mutex_;
  ts::TPATSection pat_;
  std::unique_ptr<ts::TPMTSection> pmt_;
  ts::TSDTSection sdt_;
  std::string serviceName_;
  std::vector<uint8_t> preroll_;
  uint64_t prerollDropped_ = 0;
  TState state_ = TState::Waiting;
  std::string error_;
};

}  // namespace vantoro::record

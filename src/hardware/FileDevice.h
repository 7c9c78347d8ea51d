#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Sleeper.h"
#include "core/Status.h"
#include "hardware/DeviceClass.h"
#include "hardware/DVBHardware.h"

// The file device: plays transport-stream files as if a tuner received
// them. "Filedevice.dat" in the configuration folder maps a frequency to a
// file; tuning to that frequency plays the file, paced by its PCR so that it
// arrives as fast as it was broadcast, or as fast as the disk reads it when
// the tuning's symbol rate is not 0 and nobody watches or records (a scan,
// a dump); a symbol rate of exactly 1 asks for that always. A channel that
// a scan found carries the transponder's symbol rate and still plays in
// real time.

namespace vantoro::hardware {

inline constexpr const char* kFileDeviceMapFile = "Filedevice.dat";
// The symbol rate that asks the file device to read at disk speed.
inline constexpr int32_t kFastSymbolRate = 1;

// One line of the mapping file: "number;path".
struct TFileMapping {
  uint32_t frequency = 0;
  std::filesystem::path path;
};
// Reads the mapping file; paths without a folder are taken from the
// configuration folder. A missing file gives no mappings.
std::vector<TFileMapping> ReadFileMappings(const std::filesystem::path& configFolder);
// Writes the mapping file atomically; a file in the configuration folder is
// written without its folder. A path or URL that would break the line format
// (a line break in it) is refused with the whole write.
core::Status WriteFileMappings(const std::filesystem::path& configFolder, const std::vector<TFileMapping>& mappings);

class TDVBDevice;
struct TDeviceEntry;
// The list's file device, added (in use, with the identity the list file
// needs to keep it) when there is none; nullptr when the list has no file
// device class.
TDeviceEntry* EnsureFileDevice(TDVBDevice& devices);

// Turns the PCRs of a stream into milliseconds that run on across the 33-bit
// wrap and across jumps of the broadcast clock.
class TPCRTimeline {
 public:
  static constexpr int64_t kWrapMs = 95443717;  // 2^33 / 90 kHz
  static constexpr int64_t kMaxStepMs = 4000;

  // base and extension as in the adaptation field; answers the stream time.
  int64_t Next(uint64_t pcrBase, uint16_t pcrExtension);
  bool Started() const { return started_; }

 private:
  bool started_ = false;
  int64_t previous_ = 0;
  int64_t offset_ = 0;
};

class TDVBStream final : public TDVBHardware {
 public:
  TDVBStream(const TDeviceConfig& entry, TEnvironment environment, std::filesystem::path configFolder);
  ~TDVBStream() override;

  bool OpenDevice() override { return true; }
  void CloseDevice() override { StopReader(); }
  bool StartStreaming() override { return true; }
  void StopStreaming() override { StopReader(); }
  bool Tune(const channels::TTuningRecord& tuning, bool sendDiSEqC) override;

  // Waits until the file of the last tune has been delivered to its end (or
  // the reader was stopped); false when the time ran out first.
  bool WaitUntilFinished(std::chrono::milliseconds timeout);
  bool Finished() const;
  bool SourceEnded() const override { return Finished(); }
  bool WaitForSourceEnd(std::chrono::milliseconds timeout) override { return WaitUntilFinished(timeout); }

 private:
  bool ReadsFast(const channels::TTuningRecord& tuning) const;
  void StopReader();
  // Waits for the stream time of a PCR; false when the reader is to stop.
  bool PaceUntil(core::MonotonicClock::time_point until);
  void Run(std::FILE* file, size_t stride, bool paced);

  const std::filesystem::path configFolder_;
  std::vector<TFileMapping> mappings_;
  core::SystemSleeper ownSleeper_;
  core::Sleeper& sleeper_;

  std::thread reader_;
  std::atomic<bool> stop_{false};
  mutable std::mutex stateMutex_;
  std::condition_variable finishedChanged_;
  bool finished_ = true;

  // Pacing, on the reader thread only: each PCR of the clock PID waits until
  // its moment has come.
  int clockPID_ = -1;
  TPCRTimeline timeline_;
  int64_t firstStreamMs_ = 0;
  core::MonotonicClock::time_point firstWall_{};
  std::vector<uint8_t> batch_;
};

class TFileDeviceClass final : public TDeviceClass {
 public:
  explicit TFileDeviceClass(std::filesystem::path configFolder)
      : TDeviceClass(kDeviceTypeFile), configFolder_(std::move(configFolder)) {}
  void InitEntry(TDeviceConfig& entry) const override;
  std::unique_ptr<TDVBHardware> CreateDevice(const TDeviceConfig& entry,
                                             TDVBHardware::TEnvironment environment) const override;

 private:
  std::filesystem::path configFolder_;
};

}  // namespace vantoro::hardware

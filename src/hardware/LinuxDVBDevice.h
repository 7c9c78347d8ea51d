#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/Sleeper.h"
#include "hardware/DVBKernel.h"
#include "hardware/DeviceClass.h"
#include "hardware/DVBHardware.h"
#include "hardware/LinuxDVBTuning.h"

// A tuner of the Linux DVB API v5: /dev/dvb/adapterA/frontendF with its
// demuxF and dvrF. It tunes through DTV properties, drives the LNB and sends
// DiSEqC and Unicable commands through the frontend, filters PIDs on the
// demux (all packets of the chosen PIDs go to the one dvr reader), and reads
// the signal statistics. Every kernel call goes through an IDVBKernel.
//
// Threads: a reader thread per streaming device hands the dvr's bytes to
// ProcessData; the other members may be called from any thread.

namespace vantoro::hardware {

// The whole transport stream on the demux.
inline constexpr uint16_t kWholeStreamPID = 0x2000;

// Which frontend an entry means: its `InstID` is the kernel's name of the
// frontend ("dvb0.frontend0").
struct TFrontendAddress {
  int adapter = 0;
  int frontend = 0;
  std::string InstID() const;
  static std::optional<TFrontendAddress> Parse(const std::string& instID);
};

class TLinuxDVBDevice final : public TDVBHardware {
 public:
  TLinuxDVBDevice(const TDeviceConfig& entry, TEnvironment environment, IDVBKernel& kernel);
  ~TLinuxDVBDevice() override;

  bool OpenDevice() override;
  void CloseDevice() override;
  bool StartStreaming() override;
  void StopStreaming() override;
  bool Tune(const channels::TTuningRecord& tuning, bool sendDiSEqC) override;
  bool UpdatePIDs() override;
  bool SendDiSEqC(const TDiSEqCCommand& command) override;
  bool SwitchLNBOff() override;
  void LNBShutdown() override;
  bool IsReady() override { return !gone_; }
  bool IsSignalLocked() override;
  int32_t GetSignalLevel() override;
  bool UnicableAware() const override { return true; }

  // The statistics now, as the kernel reports them and converted.
  TSignalFigures ReadSignal();
  // Times the dvr buffer ran over (the packets lost then are skipped).
  uint64_t Overflows() const { return overflows_.load(); }
  // The adapter went away (unplugged): nothing works until it is opened anew.
  bool Gone() const { return gone_.load(); }
  // The PIDs programmed on the demux (kWholeStreamPID for all).
  std::vector<uint16_t> DemuxPIDs() const;
  const TFrontendInfo& FrontendInfo() const { return info_; }

  // How long a tune waits for the lock.
  static constexpr auto kLockTimeout = std::chrono::milliseconds(3000);
  static constexpr auto kLockPoll = std::chrono::milliseconds(50);
  // The dvr's buffer: about a second of a 80 Mbit/s transponder.
  static constexpr int kDvrBufferSize = 10 * 1024 * 1024;

 private:
  void Problem(const std::string& label, const std::string& text);
  // Turns a failed call into a message; ENODEV marks the device gone.
  std::string Explain(int error, const std::string& what);
  bool SetVoltage(fe_sec_voltage voltage);
  bool SetTone(fe_sec_tone_mode tone);
  void Pause(std::chrono::milliseconds d);
  bool WaitForLock();
  bool ProgramDemux(const std::vector<uint16_t>& wanted);
  void Run();
  void StopReader();

  IDVBKernel& kernel_;
  const std::optional<TFrontendAddress> address_;
  TFrontendInfo info_;
  TTuneOptions tuneOptions_;
  core::SystemSleeper ownSleeper_;
  core::Sleeper& sleeper_;

  TKernelFile frontend_;
  TKernelFile demux_;
  TKernelFile dvr_;
  mutable std::mutex demuxMutex_;
  std::vector<uint16_t> demuxPIDs_;

  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> discard_{false};  // until a tune is sent, the old transponder's bytes go
  std::atomic<bool> gone_{false};
  std::atomic<uint64_t> overflows_{0};

};

class TLinuxDVBDeviceClass final : public TDeviceClass {
 public:
  explicit TLinuxDVBDeviceClass(IDVBKernel& kernel = SystemDVBKernel());
  void InitEntry(TDeviceConfig& entry) const override;
  std::unique_ptr<TDVBHardware> CreateDevice(const TDeviceConfig& entry,
                                             TDVBHardware::TEnvironment environment) const override;
  // One entry per frontend and tuner type it serves.
  void ScanDevices(std::vector<TDeviceConfig>& found) const override;

  // Where the adapters are looked for: adapters 0..kMaxAdapters-1 with up to
  // kMaxFrontends frontends each.
  static constexpr int kMaxAdapters = 16;
  static constexpr int kMaxFrontends = 4;

 private:
  IDVBKernel& kernel_;
};

// What a frontend says of itself; false with the reason when it cannot be asked.
bool ReadFrontendInfo(IDVBKernel& kernel, int fd, TFrontendInfo& info, std::string& error);

}  // namespace vantoro::hardware

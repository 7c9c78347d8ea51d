#pragma once

#include <linux/dvb/frontend.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hardware/DVBKernel.h"

// A simulated DVB adapter behind the kernel seam, behaving as the kernel
// does where the tuner class relies on it: exclusive read-write frontend
// and dvr opens (EBUSY), a lock some time after DTV_TUNE on a frequency that
// has a transmitter and never on others, the LNB and DiSEqC calls recorded,
// demux PID filters that choose the packets the dvr delivers, injected dvr
// errors (EOVERFLOW), statistics in the kernel's units, and an adapter that
// disappears (ENODEV).
//
// Used by the unit tests directly and by the preloadable library that
// makes the built programs see it in place of /dev/dvb.

namespace vantoro::test {

struct FakeFrontend {
  std::string name = "Vantoro Simulated Frontend";
  std::vector<uint8_t> systems = {SYS_DVBT, SYS_DVBT2, SYS_DVBC_ANNEX_A};
  uint32_t caps = FE_CAN_INVERSION_AUTO | FE_CAN_FEC_AUTO | FE_CAN_QAM_AUTO | FE_CAN_2G_MODULATION;
  bool enumDelsys = true;       // an old driver cannot list its systems
  bool firmwareMissing = false;  // every tune fails as without firmware
  bool statsAPI = true;          // false: only the legacy FE_READ_* calls answer
  int64_t lockDelayMs = 200;
  int maxPIDs = 32;              // hardware filters of the demux
  int64_t unplugAfterMs = 0;     // pulled out this long after the first tune; 0 never
  int64_t bitrate = 0;           // bits/s the transponder carries; 0 delivers at once
  // DTV_FREQUENCY value (Hz, or kHz for satellite) -> transport stream bytes.
  std::map<uint32_t, std::shared_ptr<const std::vector<uint8_t>>> transmitters;
  // Statistics while locked.
  int64_t strengthMilliDBm = -45000;
  int64_t cnrMilliDB = 18000;
  uint64_t postErrorBits = 12, postTotalBits = 1000000000;
  uint64_t uncorrected = 3;
  uint16_t legacyStrength = 0xC000, legacySNR = 0x8000;
};

class FakeDVBKernel final : public hardware::IDVBKernel {
 public:
  // nowMs gives the time the lock delay counts in.
  explicit FakeDVBKernel(std::function<int64_t()> nowMs);
  ~FakeDVBKernel() override;

  // Descriptor numbers: by default from 1000 up; the preload library takes
  // real ones so that they never collide with the program's own.
  std::function<int()> allocateFd;
  std::function<void(int)> releaseFd;

  void AddFrontend(int adapter, int frontend, FakeFrontend description);
  // The adapter is pulled out: open descriptors answer ENODEV, opens ENOENT.
  void Unplug(int adapter);
  // The next dvr read of the adapter answers this error (EOVERFLOW, …).
  void InjectDvrError(int adapter, int error);
  // Another program holds the frontend (read-write opens answer EBUSY).
  void SetBusy(int adapter, bool busy);

  // What happened at a frontend.
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> Tunes(int adapter) const;
  // "voltage 18", "tone on", "diseqc e0 10 38 f0", "burst B", "tune", in order.
  std::vector<std::string> Events(int adapter) const;
  void ClearEvents(int adapter);
  std::set<uint16_t> DemuxPIDs(int adapter) const;
  bool DemuxStarted(int adapter) const;
  int OpenCount() const;
  bool IsFake(int fd) const;

  // The seam.
  int Open(const std::string& path, int flags) override;
  void Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  int Poll(pollfd* fds, nfds_t count, int timeoutMs) override;
  ssize_t Read(int fd, void* buffer, size_t size) override;
  std::string ReadSysfs(const std::string& path) override;
  std::string ResolveSysfs(const std::string& path) override;

  // sysfs answers for the vendor ids: path -> text.
  std::map<std::string, std::string> sysfs;
  std::map<std::string, std::string> sysfsLinks;

 private:
  enum class Node { Frontend, Demux, Dvr };
  struct Adapter {
    int number = 0;
    int frontendNumber = 0;
    FakeFrontend description;
    bool present = true;
    bool busy = false;
    bool frontendWriter = false;
    bool dvrReader = false;
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> tunes;
    std::vector<std::pair<uint32_t, uint32_t>> pending;  // properties before DTV_TUNE
    std::vector<std::string> events;
    std::shared_ptr<const std::vector<uint8_t>> signal;  // the tuned transmitter
    int64_t lockAt = 0;
    size_t cursor = 0;
    std::set<uint16_t> pids;
    bool demuxStarted = false;
    int dvrError = 0;
    int64_t unplugAt = 0;
  };
  struct Open_ {
    Adapter* adapter;
    Node node;
    bool writable;
  };

  bool Locked(const Adapter& a) const;
  // Applies a planned unplug whose time has come.
  void Age(Adapter& a) const;
  int FrontendIoctl(Adapter& a, const Open_& o, unsigned long request, void* arg);
  int DemuxIoctl(Adapter& a, unsigned long request, void* arg);
  size_t Available(const Adapter& a) const;
  // How far into the stream the transponder has come.
  size_t Sent(const Adapter& a) const;

  std::function<int64_t()> nowMs_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Adapter>> adapters_;
  std::map<int, Open_> open_;
  int nextFd_ = 1000;
};

}  // namespace vantoro::test

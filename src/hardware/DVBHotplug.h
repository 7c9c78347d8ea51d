#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "hardware/DeviceList.h"

// Tuners plugged in or pulled out while the program runs: the device nodes
// under /dev/dvb come and go, which inotify reports. The watch calls its
// handler on its own thread once a burst of changes has settled; the
// handler hands the work to the thread that owns the device list, which
// then refreshes the list with RefreshDevices.

namespace vantoro::hardware {

class TDVBHotplugWatch {
 public:
  // How long the nodes of an adapter take to appear one after the other.
  static constexpr auto kSettle = std::chrono::milliseconds(300);

  // Watches folder (and its parent until it exists, as /dev/dvb appears
  // with the first adapter). False from Running() when inotify is not there.
  TDVBHotplugWatch(std::filesystem::path folder, std::function<void()> onChange);
  ~TDVBHotplugWatch();
  TDVBHotplugWatch(const TDVBHotplugWatch&) = delete;
  TDVBHotplugWatch& operator=(const TDVBHotplugWatch&) = delete;

  bool Running() const { return fd_ >= 0; }

 private:
  void Run();
  void WatchTree();

  const std::filesystem::path folder_;
  std::function<void()> onChange_;
  int fd_ = -1;
  int parentWatch_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;
};

// Scans the system's tuners into the list (a gone tuner's owners are told
// and its entry removed; a new one is added) and saves the list file.
// Call on the thread that owns the list. True when the file was written.
bool RefreshDevices(TDVBDevice& list, const std::filesystem::path& file);

}  // namespace vantoro::hardware

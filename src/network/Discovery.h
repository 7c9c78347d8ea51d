#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "network/SSDP.h"

// The discovery of SAT>IP servers on the local networks: a thread that
// searches with SSDP, listens for answers and announcements, reads each new
// server's description and hands a copy of the list on whenever it changes;
// and the one-shot search for one known server.

namespace vantoro::network {

// Runs a task on the thread that owns the manager (the UI thread in the
// program); the default runs it at once on the discovery thread.
using TPoster = std::function<void(std::function<void()>)>;

class TDeviceManager {
 public:
  explicit TDeviceManager(TPoster post = {});
  ~TDeviceManager();
  TDeviceManager(const TDeviceManager&) = delete;
  TDeviceManager& operator=(const TDeviceManager&) = delete;

  // Starts a fresh search on one local address, or on every interface for
  // "0.0.0.0".
  void Start(const std::string& bindAddress);
  void Stop();
  // A copy of the list as last handed over.
  TServerList Servers() const;
  // Called (through the poster) after the list was replaced.
  std::function<void()> OnChange;

 private:
  void Run(std::string bindAddress);
  void Assign(TServerList servers);

  TPoster post_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  TServerList servers_;
  // Tasks posted to the owner's thread check this before they touch the manager.
  std::shared_ptr<std::atomic<bool>> alive_;
};

// Searches for the server whose answer contains `searchText` (its UDN, or
// the SAT>IP search target for any) for up to 5 seconds; on success the
// answering address and the description's RTSP port (554 when absent).
bool FindServer(uint16_t& port, const std::string& searchText, std::string& address);

}  // namespace vantoro::network

#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hardware/DVBHardware.h"
#include "support/Subprocess.h"

// The SAT>IP test server (satip_server.py) as a child process, and a packet
// counter to register on a device.

namespace vantoro::test {

inline const std::string kSatIPServerScript = VANTORO_NETWORK_TEST_DIR "/satip_server.py";
inline const std::string kBroadcastDir = VANTORO_TEST_DATA_DIR "/broadcast";

class SatIPTestServer {
 public:
  // args are added to the server's command line; port 0 takes a free one.
  explicit SatIPTestServer(std::vector<std::string> args, int port = 0) {
    std::vector<std::string> argv = {"/usr/bin/env", "python3", kSatIPServerScript, "--port", std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = std::make_unique<Subprocess>(argv);
    const auto ready = process_->readLine(std::chrono::seconds(20));
    if (ready && ready->rfind("READY ", 0) == 0) port_ = std::stoi(ready->substr(6));
  }
  ~SatIPTestServer() { Stop(); }
  void Stop() {
    if (process_) {
      process_->kill(9);
      process_->wait();
      process_.reset();
    }
  }
  int port() const { return port_; }
  // Reads the server's request lines until one contains `text`; every line
  // read on the way is kept.
  std::optional<std::string> WaitForRequest(const std::string& text,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const auto line = process_->readLine(left);
      if (!line) return std::nullopt;
      seen_.push_back(*line);
      if (line->find(text) != std::string::npos) return line;
    }
    return std::nullopt;
  }
  const std::vector<std::string>& Seen() const { return seen_; }

 private:
  std::unique_ptr<Subprocess> process_;
  int port_ = 0;
  std::vector<std::string> seen_;
};

// Counts the packets per PID a device delivers and keeps the first few.
class PacketCounter final : public hardware::IPacketHandler {
 public:
  void OnPacket(const uint8_t* p, uintptr_t) override {
    std::lock_guard lock(mutex_);
    const int pid = (p[1] & 0x1F) << 8 | p[2];
    ++counts_[pid];
    ++total_;
    if (packets_.size() < 64 * 188) packets_.append(reinterpret_cast<const char*>(p), 188);
    changed_.notify_all();
  }
  // Waits until `pid` has `count` more packets than `since`.
  bool WaitFor(int pid, uint64_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return counts_[pid] >= count; });
  }
  uint64_t Count(int pid) {
    std::lock_guard lock(mutex_);
    return counts_[pid];
  }
  std::string First() {
    std::lock_guard lock(mutex_);
    return packets_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, uint64_t> counts_;
  uint64_t total_ = 0;
  std::string packets_;
};

// Client ports of their own for each test process, so tests may run side by side.
inline int ClientBasePort() { return 40000 + static_cast<int>(getpid() % 1000) * 20; }

}  // namespace vantoro::test

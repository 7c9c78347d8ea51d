#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hardware/DVBHardware.h"
#include "network/RTPReorder.h"
#include "network/Socket.h"

// The base of the devices that receive transport streams as UDP datagrams
// (RTP or bare TS): a receive thread per device that reads datagrams in
// batches, puts RTP back into sequence order, and hands each batch's
// transport packets to ProcessData in one call.
//
// Threads: the receive thread is the device's data thread; the other members
// may be called from any thread.

namespace vantoro::network {

inline constexpr int kDefaultRecvBufferKiB = 13560;
inline constexpr int kDefaultReorderTimeoutMs = 100;

// What the receive path has seen since the device was opened.
struct TNetworkStats {
  uint64_t datagrams = 0;
  uint64_t bytes = 0;        // transport packets delivered
  uint64_t lost = 0;         // RTP sequence numbers that never came
  uint64_t reordered = 0;    // out of order, put right
  uint64_t dropped = 0;      // late or repeated RTP packets
  uint64_t resyncs = 0;      // RTP sequence started afresh
  uint64_t invalid = 0;      // neither RTP nor transport packets
  uint64_t truncated = 0;    // larger than the datagram buffer
  uint64_t foreign = 0;      // from a sender other than the server
  int receiveBuffer = 0;     // bytes the system granted
};

// Reads the integer class key of an entry, with a default.
int ClassKeyInt(const hardware::TDeviceConfig& entry, const std::string& key, int def);
std::string ClassKeyText(const hardware::TDeviceConfig& entry, const std::string& key, const std::string& def);

class TNetworkStream : public hardware::TDVBHardware {
 public:
  TNetworkStream(const hardware::TDeviceConfig& entry, TEnvironment environment);
  ~TNetworkStream() override;

  TNetworkStats NetworkStats() const;
  std::optional<hardware::TReceptionCounts> ReceptionCounts() const override;
  // When a datagram last arrived; the epoch before the first.
  std::chrono::steady_clock::time_point LastDatagram() const;

 protected:
  // Receives on the bound socket until StopReceiver; with `from`, only that
  // sender's datagrams count. `datagramSize` is the first buffer size.
  void StartReceiver(TSocket socket, std::optional<in_addr> from, size_t datagramSize, const std::string& name);
  // Receives the stream a server pushes over TCP: accepts its connection on
  // the listening socket (only from `from`), and a later one in its place
  // (a server that started again).
  void StartTCPReceiver(TSocket listener, std::optional<in_addr> from, const std::string& name);
  void StopReceiver();
  bool HasReceiver() const { return receiver_.joinable(); }
  // Whether received packets go to ProcessData; when this returns false,
  // no delivery runs any more.
  void SetDelivering(bool on);
  // The next datagram starts a new RTP sequence (after a tune).
  void ResetSequence() { resetSequence_ = true; }
  int RecvBufferBytes() const { return recvBufferKiB_ * 1024; }

 private:
  class TBlockSink;
  class TPushSink;
  void Launch(std::function<void()> body, const std::string& name);
  void Run(TSocket socket, std::optional<in_addr> from, size_t datagramSize);
  void RunTCP(TSocket listener, std::optional<in_addr> from);
  void Publish(const TNetworkStats& counted, const TRTPCounters& rtp);
  void Flush(std::vector<uint8_t>& block);

  const int recvBufferKiB_;
  const int reorderTimeoutMs_;
  std::thread receiver_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> resetSequence_{false};
  std::mutex deliveryMutex_;
  bool delivering_ = false;

  mutable std::mutex statsMutex_;
  TNetworkStats stats_;
  std::atomic<int64_t> lastDatagramNs_{0};
};

}  // namespace vantoro::network

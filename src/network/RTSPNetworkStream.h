#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hardware/DeviceClass.h"
#include "network/NetworkStream.h"
#include "network/RTSPSend.h"
#include "network/SatIPQuery.h"

// A SAT>IP server (or a server of the same protocol) as a tuner: tuned over
// RTSP with the delivery parameters in the query string, the stream coming
// back as RTP over UDP, signal level and lock in the server's RTCP reports.
//
// Threads: the RTP receive thread delivers; the RTCP thread keeps the signal;
// the session thread sends PID changes and keep-alives and sets a session
// up again after the server lost it (a restart). Tune runs on the caller's
// thread; PID changes are only noted under the device lock and sent by the
// session thread, so no handler waits for the network.

namespace vantoro::network {

inline constexpr uint16_t kDefaultRTSPBasePort = 52000;
inline constexpr int kDefaultRTSPPortRange = 100;
inline constexpr int kDefaultMaxPIDsRTSP = 31;
inline constexpr const char* kRecordingServiceServer = "Vantoro Recording Service";

// Finds a server again by its UDN; answers its address and RTSP port.
using TServerFinder = std::function<bool(const std::string& udn, std::string& address, uint16_t& port)>;
// Told when a device found its server at a new address, so that the entry
// (by its `Key`) keeps it.
using TServerMoved = std::function<void(const std::string& key, const std::string& address, uint16_t port)>;

class TRTSPNetworkStream final : public TNetworkStream {
 public:
  TRTSPNetworkStream(const hardware::TDeviceConfig& entry, TEnvironment environment, TServerFinder finder,
                     TServerMoved moved = {});
  ~TRTSPNetworkStream() override;

  bool OpenDevice() override;
  void CloseDevice() override;
  bool StartStreaming() override;
  void StopStreaming() override;
  bool Tune(const channels::TTuningRecord& tuning, bool sendDiSEqC) override;
  bool UpdatePIDs() override;
  bool ChangeService(const channels::TTuningRecord& tuning) override;
  bool IsReady() override { return locked_.load(); }
  bool IsSignalLocked() override { return locked_.load(); }
  int32_t GetSignalLevel() override;

  int ServerKind() const { return serverKind_; }
  std::string BaseURL() const;
  // The address and port the server was found at (they change when it is
  // found again elsewhere).
  std::string ServerAddress() const;
  uint16_t ServerPort() const;
  uint16_t ClientPort() const { return clientPort_; }
  int KeepAliveIntervalMs() const;

 private:
  struct TSentPIDs {
    bool all = false;
    std::vector<uint16_t> pids;
  };
  TSentPIDs WantedPIDs() const;
  static std::string PIDsQuery(const TSentPIDs& p);
  TQueryContext Context(bool hasSession) const;
  bool Play(const std::string& query);
  bool Setup(const std::string& query);
  bool BindPorts();
  bool ReceivesOverTCP() const;
  void RunRTCP(TSocket socket, in_addr from);
  void RunSession();
  void SendPIDUpdate();
  bool KeepAlive();
  bool Reestablish();
  void LogFailure(const std::string& method, const TRTSPResult& r);
  void StopThreads();

  // Configuration.
  std::string serverIP_;
  uint16_t serverPort_;
  const uint16_t basePort_;
  const int portRange_;
  const int rtpUseTCP_;  // kind 1: TCP reception; kind 2: the CAM assignment
  int serverKind_;
  const std::string serverUUID_;
  const int waitMs_;
  const int frontEnd_;
  TServerFinder finder_;
  TServerMoved moved_;

  std::unique_ptr<TRTSPSend> rtsp_;
  uint16_t clientPort_ = 0;
  TSocket rtpSocket_;
  TSocket rtcpSocket_;
  std::thread rtcpThread_;
  std::thread sessionThread_;
  std::atomic<bool> stopThreads_{false};

  // Held across each exchange of requests that belongs together (a tune, a
  // PID update, a keep-alive, setting up again).
  std::mutex controlMutex_;
  // Guards what follows; never held across the network.
  mutable std::mutex stateMutex_;
  std::condition_variable wake_;
  std::string streamID_;
  bool playing_ = false;
  bool pidsDirty_ = false;
  std::string tuningQuery_;  // the last tune's query without PIDs
  channels::TTuningRecord tuning_;
  TSentPIDs sent_;
  std::string pendingExtra_;

  std::atomic<int> level_{0};
  std::atomic<bool> locked_{false};
  std::atomic<int> ciState_{0};
};

class TRTSPDeviceClass final : public hardware::TDeviceClass {
 public:
  explicit TRTSPDeviceClass(TServerFinder finder = {}, TServerMoved moved = {});
  void InitEntry(hardware::TDeviceConfig& entry) const override;
  void EntryRead(hardware::TDeviceConfig& entry) const override;
  std::unique_ptr<hardware::TDVBHardware> CreateDevice(const hardware::TDeviceConfig& entry,
                                                       hardware::TDVBHardware::TEnvironment environment) const override;

 private:
  TServerFinder finder_;
  TServerMoved moved_;
};

}  // namespace vantoro::network

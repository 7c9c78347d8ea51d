#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "network/RTSPResponse.h"
#include "network/Socket.h"

// An RTSP/1.0 client over one TCP connection. Each request carries the next
// CSeq and the session once there is one; an answer whose CSeq belongs to an
// earlier request (a keep-alive answered late) is skipped. A connection the
// server closed is opened again before the next request.
//
// Threads: requests from several threads are taken one at a time.

namespace vantoro::network {

struct TRTSPResult {
  bool ok = false;  // a 200 answer
  TRTSPResponse response;
  std::string error;  // why not, for the log and the user
};

class TRTSPSend {
 public:
  static constexpr uint16_t kDefaultPort = 554;
  static constexpr int kDefaultSessionTimeout = 60;

  TRTSPSend(std::string host, uint16_t port);
  ~TRTSPSend();

  // method, URL and extra header lines (without line ends).
  TRTSPResult Execute(const std::string& method, const std::string& url,
                      const std::vector<std::string>& headers = {});
  void SetReceiveTimeout(std::chrono::milliseconds t);
  std::chrono::milliseconds ReceiveTimeout() const;
  void SetWait(std::chrono::milliseconds w);
  void SetUserAgent(std::string agent);

  std::string Session() const;
  void ForgetSession();
  // Seconds, as the server last gave them (the default until then).
  int SessionTimeout() const;
  void Disconnect();
  const std::string& Host() const { return host_; }
  uint16_t Port() const { return port_; }
  // The server's address once connected.
  in_addr PeerAddress() const;

 private:
  bool Connect(std::string& error);
  bool SendAll(const std::string& text, std::string& error);
  // Reads until the buffer holds `what` or the time is up.
  bool ReadHead(std::string& head, std::string& error);
  bool ReadBody(size_t length, std::string& body, std::string& error);
  bool Fill(std::chrono::steady_clock::time_point deadline, std::string& error);

  const std::string host_;
  const uint16_t port_;
  mutable std::mutex mutex_;
  TSocket socket_;
  in_addr peer_{};
  std::string buffer_;
  int cseq_ = 0;
  std::string session_;
  int sessionTimeout_ = kDefaultSessionTimeout;
  std::chrono::milliseconds receiveTimeout_{20000};
  std::chrono::milliseconds wait_{0};
  std::string userAgent_;
};

}  // namespace vantoro::network

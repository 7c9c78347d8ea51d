#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

// Plain POSIX sockets in an RAII holder, and the few address helpers the
// network sources share.

namespace vantoro::network {

class TSocket {
 public:
  TSocket() = default;
  explicit TSocket(int fd) : fd_(fd) {}
  ~TSocket() { Close(); }
  TSocket(TSocket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  TSocket& operator=(TSocket&& o) noexcept {
    if (this != &o) {
      Close();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Close();

 private:
  int fd_ = -1;
};

// "a.b.c.d" as an address; none for anything else.
std::optional<in_addr> ParseIPv4(const std::string& text);
std::string IPv4Text(in_addr address);
// A numeric address, or the first IPv4 address of a host name.
std::optional<in_addr> ResolveIPv4(const std::string& host);

// A UDP socket bound to (address, port); invalid with errno set on failure.
TSocket BindUDP(in_addr address, uint16_t port, bool reuseAddress);
// A TCP socket listening on (address, port); invalid with errno set on failure.
TSocket ListenTCP(in_addr address, uint16_t port);
// Asks for a receive buffer and answers what the system granted (it caps
// the size it gives without saying so).
int SetReceiveBuffer(int fd, int bytes);

}  // namespace vantoro::network

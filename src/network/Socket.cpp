/*
 * Wraps POSIX socket calls: address text conversion and lookup, and UDP or TCP sockets bound to an
 * IPv4 address, each held in a TSocket that closes its descriptor.
 */
#include "network/Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vantoro::network {

void TSocket::Close() {
  // Setting -1 afterwards makes a second Close, or the destructor after one, do nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<in_addr> ParseIPv4(const std::string& text) {
  in_addr a{};
  // inet_pton stops at a NUL: "239.0.0.1\0junk" is not an address.
  if (text.find('\0') != std::string::npos || inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return a;
}

std::string IPv4Text(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  // The zeroed buffer makes a failed conversion return an empty string.
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

std::optional<in_addr> ResolveIPv4(const std::string& host) {
  // Numeric text skips getaddrinfo. Otherwise the first result's address is copied out before the
  // list is freed.
  if (auto a = ParseIPv4(host)) return a;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return std::nullopt;
  const in_addr a = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr;
  freeaddrinfo(list);
  return a;
}

TSocket BindUDP(in_addr address, uint16_t port, bool reuseAddress) {
  TSocket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return s;
  const int on = 1;
  if (reuseAddress) setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = address;
  local.sin_port = htons(port);
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    // Close may change errno, so the bind error is saved and restored for the caller.
    const int e = errno;
    s.Close();
    errno = e;
  }
  return s;
}

TSocket ListenTCP(in_addr address, uint16_t port) {
  TSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return s;
  // A port of the range left in TIME_WAIT by the last connection is free.
  const int on = 1;
  setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = address;
  local.sin_port = htons(port);
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || ::listen(s.fd(), 2) != 0) {
    const int e = errno;
    s.Close();
    errno = e;
  }
  return s;
}

int SetReceiveBuffer(int fd, int bytes) {
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  int granted = 0;
  socklen_t size = sizeof granted;
  // If getsockopt fails, granted stays 0 and 0 is returned.
  getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &size);
  return granted;
}

}  // namespace vantoro::network

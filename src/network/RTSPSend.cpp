/*
 * Carries RTSP requests over one non-blocking TCP connection and reads their answers. Execute
 * holds the mutex for a whole exchange. It drops a connection that reads as closed, connects when
 * needed, builds the request with the next CSeq and the stored session, and sends it through
 * SendAll. It then reads heads and bodies through ReadHead and ReadBody, which both pull bytes
 * from the socket into buffer_ through Fill. Bytes left in buffer_ after one answer stay there for
 * the next read, and the session id and time-out of a good answer are kept for later requests.
 */
#include "network/RTSPSend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

namespace vantoro::network {

namespace {
constexpr int kSocketBuffer = 65536;
constexpr std::chrono::milliseconds kConnectTimeout{5000};

// Clamped at 0 so that a passed deadline makes poll return at once; a negative poll timeout would
// wait without end.
int MsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}
}  // namespace

// A port of 0 means the RTSP default, 554.
TRTSPSend::TRTSPSend(std::string host, uint16_t port) : host_(std::move(host)), port_(port ? port : kDefaultPort) {}
TRTSPSend::~TRTSPSend() = default;

void TRTSPSend::SetReceiveTimeout(std::chrono::milliseconds t) {
  std::lock_guard lock(mutex_);
  receiveTimeout_ = t;
}
std::chrono::milliseconds TRTSPSend::ReceiveTimeout() const {
  std::lock_guard lock(mutex_);
  return receiveTimeout_;
}
void TRTSPSend::SetWait(std::chrono::milliseconds w) {
  std::lock_guard lock(mutex_);
  wait_ = w;
}
void TRTSPSend::SetUserAgent(std::string agent) {
  std::lock_guard lock(mutex_);
  userAgent_ = std::move(agent);
}
std::string TRTSPSend::Session() const {
  std::lock_guard lock(mutex_);
  return session_;
}
// The time-out goes back to 60 seconds as well, so a new session uses the default until its server
// names its own.
void TRTSPSend::ForgetSession() {
  std::lock_guard lock(mutex_);
  session_.clear();
  sessionTimeout_ = kDefaultSessionTimeout;
}
int TRTSPSend::SessionTimeout() const {
  std::lock_guard lock(mutex_);
  return sessionTimeout_;
}
in_addr TRTSPSend::PeerAddress() const {
  std::lock_guard lock(mutex_);
  return peer_;
}
// The buffer is cleared with the socket, so bytes from an old connection are never read as an
// answer on a new one.
void TRTSPSend::Disconnect() {
  std::lock_guard lock(mutex_);
  socket_.Close();
  buffer_.clear();
}

// Runs under mutex_ from Execute; any earlier connection and its buffered bytes are dropped first.
bool TRTSPSend::Connect(std::string& error) {
  socket_.Close();
  buffer_.clear();
  const auto address = ResolveIPv4(host_);
  if (!address) {
    error = "unknown host " + host_;
    return false;
  }
  TSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s.valid()) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  setsockopt(s.fd(), SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
  setsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = *address;
  to.sin_port = htons(port_);
  // EINPROGRESS is the usual result of a non-blocking connect; whether it succeeded is read
  // through SO_ERROR after poll reports the socket writable.
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
    error = "cannot connect to " + host_ + ":" + std::to_string(port_) + ": " + std::strerror(errno);
    return false;
  }
  pollfd p{s.fd(), POLLOUT, 0};
  if (::poll(&p, 1, static_cast<int>(kConnectTimeout.count())) != 1) {
    error = "no connection to " + host_ + ":" + std::to_string(port_) + " within 5000 ms";
    return false;
  }
  int soError = 0;
  socklen_t size = sizeof soError;
  getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &soError, &size);
  if (soError != 0) {
    error = "cannot connect to " + host_ + ":" + std::to_string(port_) + ": " + std::strerror(soError);
    return false;
  }
  // socket_ and peer_ are set only once the connection is proven, so a failed attempt leaves
  // socket_ invalid and the next Execute tries again.
  peer_ = *address;
  socket_ = std::move(s);
  return true;
}

bool TRTSPSend::SendAll(const std::string& text, std::string& error) {
  size_t sent = 0;
  // One deadline covers the whole request, not each chunk sent.
  const auto deadline = std::chrono::steady_clock::now() + receiveTimeout_;
  while (sent < text.size()) {
    const ssize_t n = ::send(socket_.fd(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{socket_.fd(), POLLOUT, 0};
      if (::poll(&p, 1, MsLeft(deadline)) == 1) continue;
      error = "the server takes no more data";
      return false;
    }
    error = std::string("send: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Does one poll and at most one recv of up to 4096 bytes into buffer_. On an interruption it
// returns true with nothing added, so callers loop and check again against the same deadline.
bool TRTSPSend::Fill(std::chrono::steady_clock::time_point deadline, std::string& error) {
  pollfd p{socket_.fd(), POLLIN, 0};
  const int ready = ::poll(&p, 1, MsLeft(deadline));
  if (ready == 0) {
    error = "no answer within " + std::to_string(receiveTimeout_.count()) + " ms";
    return false;
  }
  if (ready < 0) {
    if (errno == EINTR) return true;
    error = std::string("poll: ") + std::strerror(errno);
    return false;
  }
  char chunk[4096];
  const ssize_t n = ::recv(socket_.fd(), chunk, sizeof chunk, 0);
  if (n == 0) {
    error = "the server closed the connection";
    return false;
  }
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return true;
    error = std::string("recv: ") + std::strerror(errno);
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

bool TRTSPSend::ReadHead(std::string& head, std::string& error) {
  const auto deadline = std::chrono::steady_clock::now() + receiveTimeout_;
  for (;;) {
    // Empty lines before a status line are skipped.
    while (buffer_.starts_with("\r\n") || buffer_.starts_with("\n")) buffer_.erase(0, buffer_[0] == '\r' ? 2 : 1);
    // Both "\r\n\r\n" and a bare "\n\n" end a head, whichever comes first. For "RTSP/1.0 200
    // OK\r\nCSeq: 3\r\n\r\nxyz" the head stops before the empty line, 4 bytes are skipped, and
    // "xyz" stays buffered for the body.
    size_t end = buffer_.find("\r\n\r\n");
    size_t skip = 4;
    if (const size_t bare = buffer_.find("\n\n"); bare != std::string::npos && (end == std::string::npos || bare < end)) {
      end = bare;
      skip = 2;
    }
    if (end != std::string::npos) {
      if (end > kMaxRTSPHead) break;
      head = buffer_.substr(0, end);
      buffer_.erase(0, end + skip);
      return true;
    }
    // A buffer that is still growing past the limit without a head end is given up on, as is a
    // found head that is too long.
    if (buffer_.size() > kMaxRTSPHead) break;
    if (!Fill(deadline, error)) return false;
  }
  error = "the answer's header is longer than " + std::to_string(kMaxRTSPHead) + " bytes";
  return false;
}

bool TRTSPSend::ReadBody(size_t length, std::string& body, std::string& error) {
  const auto deadline = std::chrono::steady_clock::now() + receiveTimeout_;
  while (buffer_.size() < length)
    if (!Fill(deadline, error)) return false;
  body = buffer_.substr(0, length);
  buffer_.erase(0, length);
  return true;
}

TRTSPResult TRTSPSend::Execute(const std::string& method, const std::string& url,
                               const std::vector<std::string>& headers) {
  std::lock_guard lock(mutex_);
  TRTSPResult result;
  // A connection the server has closed (or that holds a stray answer) reads
  // as ready before a request: start afresh.
  if (socket_.valid()) {
    pollfd p{socket_.fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) == 1) {
      char probe;
      // MSG_PEEK leaves a stray answer in the socket to be skipped later by its CSeq; only a
      // closed or failing socket is dropped.
      if (::recv(socket_.fd(), &probe, 1, MSG_PEEK) <= 0) socket_.Close();
    }
  }
  if (!socket_.valid() && !Connect(result.error)) return result;

  // Every Execute takes a new CSeq, even when it later fails, so a number is never reused on a
  // connection.
  const int cseq = ++cseq_;
  std::string request;
  for (char c : method) request += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  request += " " + url + " RTSP/1.0\r\n";
  request += "CSeq: " + std::to_string(cseq) + "\r\n";
  if (!session_.empty()) request += "Session: " + session_ + "\r\n";
  if (!userAgent_.empty()) request += "User-Agent: " + userAgent_ + "\r\n";
  for (const auto& h : headers) request += h + "\r\n";
  request += "\r\n";

  bool ok = SendAll(request, result.error);
  while (ok) {
    std::string head;
    if (!ReadHead(head, result.error)) {
      ok = false;
      break;
    }
    auto parsed = ParseRTSPResponseHead(head);
    if (!parsed) {
      result.error = "the server's answer is not RTSP";
      ok = false;
      break;
    }
    // 204 and 304 carry no body even with a Content-Length. The body is read before the CSeq
    // check, so a skipped late answer leaves none of its bytes behind.
    if (parsed->contentLength > 0 && parsed->code != 204 && parsed->code != 304 &&
        !ReadBody(parsed->contentLength, parsed->body, result.error)) {
      ok = false;
      break;
    }
    // A 100 interim answer is followed by the real one, so reading goes on.
    if (parsed->code == 100) continue;
    // The late answer to an earlier request.
    if (parsed->cseq && *parsed->cseq != cseq) continue;
    result.response = std::move(*parsed);
    break;
  }
  if (!ok) {
    // What is left on this connection cannot be matched to anything.
    socket_.Close();
    buffer_.clear();
  } else {
    const TRTSPResponse& r = result.response;
    // An answer without a Session header keeps the session already held.
    if (!r.session.empty()) session_ = r.session;
    // A time-out of 0 or less would keep the session alive without pause.
    if (r.timeout && *r.timeout > 0) sessionTimeout_ = *r.timeout;
    // Any code other than 200 still returns the parsed response, so callers can look at it.
    result.ok = r.code == 200;
    if (!result.ok) result.error = "the server answered " + std::to_string(r.code) + " " + r.reason;
  }
  // The pause follows every request, failed ones too, while the mutex is still held, so a request
  // from another thread waits out the pause as well.
  if (wait_.count() > 0) std::this_thread::sleep_for(wait_);
  return result;
}

}  // namespace vantoro::network

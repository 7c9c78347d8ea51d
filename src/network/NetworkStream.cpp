/*
 * Receive side shared by the network tuners. A subclass hands a bound UDP socket to StartReceiver,
 * or a TCP listener to StartTCPReceiver. Each starts one receiver thread, Run or RunTCP, which
 * gathers transport packet payloads into a block, passes it to ProcessData through Flush while
 * delivery is on, and publishes counters to stats_ under statsMutex_. RTP packets pass through a
 * TRTPReorderBuffer on their way into the block.
 */
#include "network/NetworkStream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "core/Log.h"
#include "core/Status.h"
#include "core/Text.h"
#include "core/Thread.h"
#include "network/RTPPacket.h"
#include "network/TCPPushFramer.h"

namespace vantoro::network {

namespace {
constexpr size_t kBatch = 64;
constexpr int kPollMs = 20;
constexpr size_t kMaxDatagram = 65535;
constexpr size_t kTSPacket = 188;
constexpr size_t kTCPRead = 65536;
}  // namespace

// The key is matched ignoring case and the first match wins; a key whose value does not parse also
// yields def.
int ClassKeyInt(const hardware::TDeviceConfig& entry, const std::string& key, int def) {
  for (const auto& [k, v] : entry.ClassKeys)
    if (core::EqualsIgnoreCase(k, key)) return core::ParseInt32(core::Trim(v)).value_or(def);
  return def;
}

std::string ClassKeyText(const hardware::TDeviceConfig& entry, const std::string& key, const std::string& def) {
  for (const auto& [k, v] : entry.ClassKeys)
    if (core::EqualsIgnoreCase(k, key)) return std::string(core::Trim(v));
  return def;
}

// Collects the payloads of a batch of datagrams.
class TNetworkStream::TBlockSink final : public TRTPReorderBuffer::ISink {
 public:
  explicit TBlockSink(std::vector<uint8_t>& block) : block_(block) {}
  void Deliver(std::span<const uint8_t> payload) override { block_.insert(block_.end(), payload.begin(), payload.end()); }

 private:
  std::vector<uint8_t>& block_;
};

// Puts the RTP packets of a pushed stream in sequence (over TCP only to
// count what the server lost) and collects the transport packets.
class TNetworkStream::TPushSink final : public TTCPPushFramer::ISink {
 public:
  TPushSink(TRTPReorderBuffer& reorder, TBlockSink& block, uint64_t& packets)
      : reorder_(reorder), block_(block), packets_(packets) {}
  // Every framed packet counts as one datagram; packets without a sequence number go straight to
  // the block.
  void Packets(std::optional<uint16_t> sequence, std::span<const uint8_t> packets) override {
    ++packets_;
    if (sequence) reorder_.Push(*sequence, packets, now, block_);
    else block_.Deliver(packets);
  }
  // RunTCP sets this before each Feed, and Push takes it as the arrival time.
  core::MonotonicClock::time_point now{};

 private:
  TRTPReorderBuffer& reorder_;
  TBlockSink& block_;
  uint64_t& packets_;
};

TNetworkStream::TNetworkStream(const hardware::TDeviceConfig& entry, TEnvironment environment)
    : TDVBHardware(entry, environment),
      recvBufferKiB_(std::clamp(ClassKeyInt(entry, "RecvBuffer", kDefaultRecvBufferKiB), 64, 1 << 20)),
      reorderTimeoutMs_(std::clamp(ClassKeyInt(entry, "ReorderTimeout", kDefaultReorderTimeoutMs), 0, 2000)) {}

TNetworkStream::~TNetworkStream() { StopReceiver(); }

TNetworkStats TNetworkStream::NetworkStats() const {
  std::lock_guard lock(statsMutex_);
  return stats_;
}

std::optional<hardware::TReceptionCounts> TNetworkStream::ReceptionCounts() const {
  std::lock_guard lock(statsMutex_);
  return hardware::TReceptionCounts{stats_.lost, stats_.reordered};
}

std::chrono::steady_clock::time_point TNetworkStream::LastDatagram() const {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(lastDatagramNs_.load()));
}

void TNetworkStream::StartReceiver(TSocket socket, std::optional<in_addr> from, size_t datagramSize,
                                   const std::string& name) {
  StopReceiver();
  stop_ = false;
  // Tells the receiver to reset its sequence state at the top of its next loop.
  resetSequence_ = true;
  // The kernel may grant less than asked; the granted size is logged and kept in stats_.
  const int granted = SetReceiveBuffer(socket.fd(), RecvBufferBytes());
  if (granted < RecvBufferBytes())
    core::AppLog().LogText(1, Name(), "Receive", "receive buffer " + std::to_string(granted) + " bytes of " +
                                                      std::to_string(RecvBufferBytes()) + " asked for");
  {
    std::lock_guard lock(statsMutex_);
    stats_.receiveBuffer = granted;
  }
  // std::function needs a copyable callable, so the socket travels in a shared_ptr and is moved
  // out when the thread begins.
  auto shared = std::make_shared<TSocket>(std::move(socket));
  Launch([this, shared, from, datagramSize] { Run(std::move(*shared), from, datagramSize); }, name);
}

void TNetworkStream::StartTCPReceiver(TSocket listener, std::optional<in_addr> from, const std::string& name) {
  StopReceiver();
  stop_ = false;
  resetSequence_ = true;
  auto shared = std::make_shared<TSocket>(std::move(listener));
  Launch([this, shared, from] { RunTCP(std::move(*shared), from); }, name);
}

void TNetworkStream::Launch(std::function<void()> body, const std::string& name) {
  // Assigning to a joinable std::thread calls std::terminate, so both callers stop the previous
  // receiver first.
  receiver_ = std::thread([body = std::move(body), name] {
    core::NameThisThread(name);
    body();
  });
}

void TNetworkStream::Publish(const TNetworkStats& counted, const TRTPCounters& rtp) {
  std::lock_guard lock(statsMutex_);
  const int buffer = stats_.receiveBuffer;
  // counted holds this thread's running totals, so it replaces the old figures. receiveBuffer is
  // set outside the thread and kept, and the reorder buffer's counters are added on top.
  stats_ = counted;
  stats_.receiveBuffer = buffer;
  stats_.lost += rtp.lost;
  stats_.reordered += rtp.reordered;
  stats_.dropped += rtp.dropped;
  stats_.resyncs += rtp.resyncs;
}

void TNetworkStream::RunTCP(TSocket listener, std::optional<in_addr> from) {
  // TCP keeps the order: the sequence numbers only tell what the server lost.
  TRTPReorderBuffer reorder{std::chrono::milliseconds(0)};
  std::vector<uint8_t> block;
  block.reserve(kTCPRead + kTSPacket);
  TBlockSink sink(block);
  TNetworkStats counted;
  TPushSink push(reorder, sink, counted.datagrams);
  TTCPPushFramer framer;
  std::vector<uint8_t> buffer(kTCPRead);
  TSocket connection;
  const auto clock = [] { return core::MonotonicClock::time_point(std::chrono::steady_clock::now().time_since_epoch()); };
  while (!stop_) {
    if (resetSequence_.exchange(false)) reorder.Reset();
    std::array<pollfd, 2> p{pollfd{listener.fd(), POLLIN, 0}, pollfd{connection.fd(), POLLIN, 0}};
    // While there is no connection, only the listener is polled.
    if (::poll(p.data(), connection.valid() ? 2 : 1, kPollMs) <= 0) continue;
    if (p[0].revents & POLLIN) {
      sockaddr_in peer{};
      socklen_t size = sizeof peer;
      TSocket accepted(::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC));
      // With from set, only that address may push. Other connections are counted as foreign and
      // closed when accepted goes out of scope.
      if (accepted.valid() && (!from || peer.sin_addr.s_addr == from->s_addr)) {
        const int granted = SetReceiveBuffer(accepted.fd(), RecvBufferBytes());
        {
          std::lock_guard lock(statsMutex_);
          stats_.receiveBuffer = granted;
        }
        if (connection.valid())
          core::AppLog().LogText(0, Name(), "Receive", "the server connected again; the new connection is used");
        connection = std::move(accepted);
        // A new connection does not continue the old byte stream, so framing and sequence state
        // start empty.
        framer.Reset();
        reorder.Reset();
      } else if (accepted.valid()) {
        ++counted.foreign;
      }
    }
    if (!connection.valid() || !(p[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = ::recv(connection.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    // A return of 0 means the server closed the connection, and EAGAIN and EINTR are retried. The
    // loop keeps running and waits for the server to connect again.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      core::AppLog().LogText(0, Name(), "Receive",
                             n == 0 ? "the server closed the stream's connection"
                                    : core::ErrnoText("recv", errno));
      connection.Close();
      continue;
    }
    if (n < 0) continue;
    lastDatagramNs_ = std::chrono::steady_clock::now().time_since_epoch().count();
    push.now = clock();
    const uint64_t skippedBefore = framer.Skipped();
    framer.Feed(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)), push);
    // invalid grows by one per read in which the framer skipped bytes, not per skipped byte.
    if (framer.Skipped() != skippedBefore) ++counted.invalid;
    // The block is counted before Flush clears it, whether or not delivery is on.
    counted.bytes += block.size();
    Flush(block);
    Publish(counted, reorder.Counters());
  }
}

void TNetworkStream::StopReceiver() {
  stop_ = true;
  // Joining from the receiver thread itself would fail, so a call from there only sets stop_.
  if (receiver_.joinable() && receiver_.get_id() != std::this_thread::get_id()) receiver_.join();
}

void TNetworkStream::SetDelivering(bool on) {
  std::lock_guard lock(deliveryMutex_);
  delivering_ = on;
}

void TNetworkStream::Flush(std::vector<uint8_t>& block) {
  if (block.empty()) return;
  {
    std::lock_guard lock(deliveryMutex_);
    // ProcessData runs under deliveryMutex_, so SetDelivering(false) returns only after a delivery
    // in progress has ended.
    if (delivering_) ProcessData(block.data(), block.size());
  }
  // The block is emptied even when delivery is off, so data received meanwhile is dropped.
  block.clear();
}

void TNetworkStream::Run(TSocket socket, std::optional<in_addr> from, size_t datagramSize) {
  TRTPReorderBuffer reorder{std::chrono::milliseconds(reorderTimeoutMs_)};
  std::vector<uint8_t> block;
  block.reserve(kBatch * datagramSize);
  TBlockSink sink(block);
  std::vector<uint8_t> buffers;
  std::array<mmsghdr, kBatch> messages{};
  std::array<iovec, kBatch> vectors{};
  std::array<sockaddr_in, kBatch> senders{};
  // Lays out kBatch slots of datagramSize bytes side by side in one vector; slot i receives
  // datagram i of a recvmmsg call.
  auto layout = [&] {
    buffers.assign(kBatch * datagramSize, 0);
    for (size_t i = 0; i < kBatch; ++i) vectors[i] = {buffers.data() + i * datagramSize, datagramSize};
  };
  layout();
  const auto clock = [] { return core::MonotonicClock::time_point(std::chrono::steady_clock::now().time_since_epoch()); };
  TNetworkStats counted;

  while (!stop_) {
    if (resetSequence_.exchange(false)) reorder.Reset();
    pollfd p{socket.fd(), POLLIN, 0};
    const int ready = ::poll(&p, 1, kPollMs);
    if (ready <= 0) {
      // When nothing arrives, held packets are still expired and flushed rather than waiting for
      // the next datagram.
      if (reorder.Held() > 0) {
        reorder.Expire(clock(), sink);
        Flush(block);
      }
      continue;
    }
    for (size_t i = 0; i < kBatch; ++i) {
      // recvmmsg writes msg_namelen, msg_flags and msg_len, so every header is rebuilt before each
      // call.
      messages[i].msg_hdr = {};
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_name = &senders[i];
      messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
      messages[i].msg_len = 0;
    }
    const int got = ::recvmmsg(socket.fd(), messages.data(), kBatch, MSG_DONTWAIT, nullptr);
    if (got <= 0) continue;
    const auto now = clock();
    lastDatagramNs_ = std::chrono::steady_clock::now().time_since_epoch().count();
    bool grow = false;
    for (int i = 0; i < got; ++i) {
      ++counted.datagrams;
      // A truncated datagram is dropped whole.
      if (messages[i].msg_hdr.msg_flags & MSG_TRUNC) {
        ++counted.truncated;
        grow = true;
        continue;
      }
      if (from && senders[i].sin_addr.s_addr != from->s_addr) {
        ++counted.foreign;
        continue;
      }
      const std::span<const uint8_t> d(buffers.data() + static_cast<size_t>(i) * datagramSize, messages[i].msg_len);
      const TRTPDatagram parsed = ParseDatagram(d);
      if (parsed.kind == TDatagramKind::Invalid) {
        ++counted.invalid;
      } else if (parsed.kind == TDatagramKind::RawTS) {
        sink.Deliver(parsed.Payload(d));
      } else {
        reorder.Push(parsed.sequence, parsed.Payload(d), now, sink);
      }
    }
    counted.bytes += block.size();
    Flush(block);
    Publish(counted, reorder.Counters());
    // Each batch that saw truncation adds one 188-byte packet, up to 65535, so 1356 becomes 1544.
    // layout() reallocates only after the batch was handled, when no span into the old buffers
    // remains.
    if (grow && datagramSize < kMaxDatagram) {
      // The sender's datagrams are larger than expected: room for one more
      // transport packet from now on.
      datagramSize = std::min(kMaxDatagram, datagramSize + kTSPacket);
      layout();
    }
  }
}

}  // namespace vantoro::network

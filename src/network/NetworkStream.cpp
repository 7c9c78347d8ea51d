#include "network/NetworkStream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "core/Log.h"
#include "core/Text.h"
#include "core/Thread.h"
#include "network/RTPPacket.h"

namespace vantoro::network {

namespace {
constexpr size_t kBatch = 64;
constexpr int kPollMs = 20;
constexpr size_t kMaxDatagram = 65535;
constexpr size_t kTSPacket = 188;
}  // namespace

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

TNetworkStream::TNetworkStream(const hardware::TDeviceConfig& entry, TEnvironment environment)
    : TDVBHardware(entry, environment),
      recvBufferKiB_(std::clamp(ClassKeyInt(entry, "RecvBuffer", kDefaultRecvBufferKiB), 64, 1 << 20)),
      reorderTimeoutMs_(std::clamp(ClassKeyInt(entry, "ReorderTimeout", kDefaultReorderTimeoutMs), 0, 2000)) {}

TNetworkStream::~TNetworkStream() { StopReceiver(); }

TNetworkStats TNetworkStream::NetworkStats() const {
  std::lock_guard lock(statsMutex_);
  return stats_;
}

std::chrono::steady_clock::time_point TNetworkStream::LastDatagram() const {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(lastDatagramNs_.load()));
}

void TNetworkStream::StartReceiver(TSocket socket, std::optional<in_addr> from, size_t datagramSize,
                                   const std::string& name) {
  StopReceiver();
  stop_ = false;
  resetSequence_ = true;
  const int granted = SetReceiveBuffer(socket.fd(), RecvBufferBytes());
  if (granted < RecvBufferBytes())
    core::AppLog().LogText(1, Name(), "Receive", "receive buffer " + std::to_string(granted) + " bytes of " +
                                                      std::to_string(RecvBufferBytes()) + " asked for");
  {
    std::lock_guard lock(statsMutex_);
    stats_.receiveBuffer = granted;
  }
  receiver_ = std::thread([this, s = std::move(socket), from, datagramSize, name]() mutable {
    core::NameThisThread(name);
    Run(std::move(s), from, datagramSize);
  });
}

void TNetworkStream::StopReceiver() {
  stop_ = true;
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
    if (delivering_) ProcessData(block.data(), block.size());
  }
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
      if (reorder.Held() > 0) {
        reorder.Expire(clock(), sink);
        Flush(block);
      }
      continue;
    }
    for (size_t i = 0; i < kBatch; ++i) {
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
    {
      const TRTPCounters& c = reorder.Counters();
      std::lock_guard lock(statsMutex_);
      const int buffer = stats_.receiveBuffer;
      stats_ = counted;
      stats_.receiveBuffer = buffer;
      stats_.lost += c.lost;
      stats_.reordered += c.reordered;
      stats_.dropped += c.dropped;
      stats_.resyncs += c.resyncs;
    }
    if (grow && datagramSize < kMaxDatagram) {
      // The sender's datagrams are larger than expected: room for one more
      // transport packet from now on.
      datagramSize = std::min(kMaxDatagram, datagramSize + kTSPacket);
      layout();
    }
  }
}

}  // namespace vantoro::network

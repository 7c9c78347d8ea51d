#include <span>

#include "fuzz/FuzzTarget.h"
#include "network/RTPPacket.h"
#include "network/RTPReorder.h"

// Reads fuzzer-made datagrams as RTP or bare TS: a payload lies inside the
// datagram and holds whole transport packets; the reorder buffer takes the
// sequence of every datagram of the input (split at every 1328 bytes).

namespace {
struct Sink : vantoro::network::TRTPReorderBuffer::ISink {
  void Deliver(std::span<const uint8_t> p) override {
    if (p.size() % 188 != 0) __builtin_trap();
    delivered += p.size();
  }
  size_t delivered = 0;
};
}  // namespace

VANTORO_FUZZ_TARGET(rtp_datagram)(const uint8_t* data, size_t size) {
  using namespace vantoro::network;
  TRTPReorderBuffer reorder{std::chrono::milliseconds(100)};
  Sink sink;
  vantoro::core::MonotonicClock::time_point now{};
  const std::span<const uint8_t> all(data, size);
  for (size_t at = 0; at < size; at += 1328) {
    const auto d = all.subspan(at, std::min<size_t>(1328, size - at));
    const TRTPDatagram parsed = ParseDatagram(d);
    if (parsed.kind == TDatagramKind::Invalid) continue;
    if (parsed.payloadOffset + parsed.payloadSize > d.size() || parsed.payloadSize % 188 != 0) __builtin_trap();
    if (parsed.kind == TDatagramKind::RTP) reorder.Push(parsed.sequence, parsed.Payload(d), now, sink);
    now += std::chrono::milliseconds(7);
  }
  reorder.Expire(now + std::chrono::seconds(1), sink);
  if (reorder.Held() != 0) __builtin_trap();
  return 0;
}

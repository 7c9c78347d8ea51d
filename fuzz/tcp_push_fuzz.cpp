#include <span>

#include "fuzz/FuzzTarget.h"
#include "network/TCPPushFramer.h"

// Cuts a fuzzer-made byte stream, fed in pieces whose sizes the input's
// first byte sets, into RTP and bare transport packets: every piece the
// framer gives is whole transport packets, and it never holds back more
// than one RTP packet.

namespace {
struct Sink : vantoro::network::TTCPPushFramer::ISink {
  void Packets(std::optional<uint16_t>, std::span<const uint8_t> p) override {
    if (p.empty() || p.size() % 188 != 0) __builtin_trap();
    for (size_t at = 0; at < p.size(); at += 188)
      if (p[at] != 0x47) __builtin_trap();
  }
};
}  // namespace

VANTORO_FUZZ_TARGET(tcp_push)(const uint8_t* data, size_t size) {
  using vantoro::network::TTCPPushFramer;
  if (size == 0) return 0;
  const size_t piece = size_t{data[0]} * 7 + 1;
  const std::span<const uint8_t> all(data + 1, size - 1);
  TTCPPushFramer framer;
  Sink sink;
  for (size_t at = 0; at < all.size(); at += piece) {
    framer.Feed(all.subspan(at, std::min(piece, all.size() - at)), sink);
    if (framer.Pending() > TTCPPushFramer::kMaxHeader + TTCPPushFramer::kPacketsPerRTP * 188) __builtin_trap();
  }
  return 0;
}

#include "network/TCPPushFramer.h"

#include "core/ByteReader.h"
#include "network/RTPPacket.h"

namespace vantoro::network {

namespace {
constexpr size_t kTSPacket = 188;
constexpr uint8_t kSyncByte = 0x47;

// Whether a packet (a transport packet or an RTP header) may begin with b.
bool Begins(uint8_t b) { return b == kSyncByte || b >> 6 == kRTPVersion; }

// Whole transport packets from the start of data, at most `most`; `open`
// tells whether data ended while another one might still follow.
size_t CountPackets(std::span<const uint8_t> data, size_t most, bool& open) {
  size_t n = 0;
  open = false;
  while (n < most) {
    const size_t at = n * kTSPacket;
    if (at >= data.size() || (data[at] == kSyncByte && at + kTSPacket > data.size())) {
      open = true;
      break;
    }
    if (data[at] != kSyncByte) break;
    ++n;
  }
  return n;
}
}  // namespace

std::optional<size_t> TTCPPushFramer::Cut(std::span<const uint8_t> data, ISink& sink) const {
  if (data[0] == kSyncByte) {
    // A run of bare transport packets, each one followed by the start of
    // another packet (a lone 0x47 among other bytes is no packet).
    bool open = false;
    size_t n = CountPackets(data, data.size() / kTSPacket + 1, open);
    if (n == 0) return size_t{0};  // the first one is not all here yet
    const size_t after = n * kTSPacket;
    if (after >= data.size()) {
      if (--n == 0) return size_t{0};  // its follower is not here yet
    } else if (!Begins(data[after])) {
      if (--n == 0) return std::nullopt;  // followed by no packet: none itself
    }
    sink.Packets(std::nullopt, data.first(n * kTSPacket));
    return n * kTSPacket;
  }
  if (data[0] >> 6 != kRTPVersion) return std::nullopt;
  core::ByteReader r(data);
  const uint8_t first = r.u8();
  r.skip(1);
  const uint16_t sequence = r.u16be();
  r.skip(8 + size_t{4} * (first & 0x0F));
  if (first & 0x10) {
    r.skip(2);
    r.skip(size_t{4} * r.u16be());
  }
  if (!r.ok()) {
    // The header is not all here yet; past the largest header it is none.
    return data.size() >= kMaxHeader ? std::nullopt : std::optional<size_t>(0);
  }
  const size_t header = r.position();
  if (header > kMaxHeader) return std::nullopt;
  bool open = false;
  const size_t n = CountPackets(data.subspan(header), kPacketsPerRTP, open);
  if (open) return size_t{0};
  if (n == 0) return std::nullopt;
  sink.Packets(sequence, data.subspan(header, n * kTSPacket));
  return header + n * kTSPacket;
}

void TTCPPushFramer::Feed(std::span<const uint8_t> bytes, ISink& sink) {
  std::span<const uint8_t> data = bytes;
  if (!pending_.empty()) {
    joined_.assign(pending_.begin(), pending_.end());
    joined_.insert(joined_.end(), bytes.begin(), bytes.end());
    data = joined_;
  }
  size_t at = 0;
  while (at < data.size()) {
    const auto used = Cut(data.subspan(at), sink);
    if (!used) {
      ++skipped_;
      ++at;
    } else if (*used == 0) {
      break;
    } else {
      at += *used;
    }
  }
  // What is left is shorter than one RTP packet: Cut waits for more only
  // then.
  pending_.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
}

}  // namespace vantoro::network
